// SQL as the module reads it for lineage: a script (a job's or routine's SQL) cut into pieces and
// scanned on the parser thread, and a query (a view's SQL) traced to its columns there, each
// falling back to the textual scan when the parser refuses the text.
//
// Whatever the parser or the scan makes of the text, every project, dataset, table and source
// column that the lineage names comes from the text itself (or is one of the defaults given
// here), and every edge joins nodes that the lineage holds, or the job and view nodes that the
// callers of the analysis add themselves (a called routine is named by its id alone). Datasets,
// tables and columns are kept as written; projects are lower-cased, so they are compared without
// case. Texts with a backslash are left out of the name check: an escape may spell a name that
// the text does not hold as it stands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lineage/model.h"
#include "core/lineage/sql_analysis.h"

namespace {

using zelkor::core::LineageBuilder;
using zelkor::core::LineageNodeField;

constexpr std::string_view kOwnerId = "bq-job://org/proj/dev/job";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool names_come_from_text(const LineageBuilder& builder, std::string_view text) {
    if (text.find('\\') != std::string_view::npos) return true;
    // Full lower-casing takes some non-ASCII letters to ASCII ones (the Kelvin sign to "k"), so
    // projects are compared only in ASCII texts.
    const bool ascii_text = is_ascii(text);
    const std::string lowered = ascii_lower(text);
    const auto held = [&](const std::string* name, std::string_view fallback) {
        return !name || *name == fallback || text.find(*name) != std::string_view::npos;
    };
    for (const auto& [id, node] : builder.nodes) {
        const std::string* project = node.field(LineageNodeField::BqProject);
        if (ascii_text && project && *project != "proj" &&
            lowered.find(*project) == std::string::npos) {
            return false;
        }
        // The view's own columns may be named by the query rather than written in it (a
        // pivot's output columns join an alias and a value), so only source columns count.
        const std::string* table = node.field(LineageNodeField::Table);
        const bool view_column = table && *table == "view";
        if (!held(node.field(LineageNodeField::Dataset), "ds") || !held(table, "view") ||
            (!view_column && !held(node.field(LineageNodeField::Column), ""))) {
            return false;
        }
    }
    return true;
}

// A called routine is named by id only: its node comes from the routine's own resource, if any.
bool edges_join_known_nodes(const LineageBuilder& builder, std::string_view view_id) {
    const auto known = [&](std::string_view id) {
        return id == kOwnerId || id == view_id || builder.nodes.contains(id);
    };
    for (const auto& [key, attributes] : builder.edges) {
        const bool routine = key.relationship == zelkor::core::LineageRelationship::Calls &&
                             key.target_id.starts_with("bq-routine://");
        if (!known(key.source_id) || !(routine || known(key.target_id))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::optional<std::string> kProject = "proj";
    static const std::optional<std::string> kDataset = "ds";
    static const std::optional<zelkor::core::BigQueryTableRef> kView =
        zelkor::core::make_table_ref("proj", "ds", "view");

    LineageBuilder builder(zelkor::core::LineageOptions{}, kProject);
    zelkor::core::analyze_sql_script(builder, text, kOwnerId, kProject, kDataset,
                                     zelkor::core::SqlRole::JobQuery, std::nullopt,
                                     "job.query.query");
    zelkor::core::analyze_query_columns(builder, text, *kView, zelkor::core::SqlRole::View,
                                        std::nullopt, "view.view.query");
    if (!names_come_from_text(builder, text) ||
        !edges_join_known_nodes(builder, zelkor::core::table_node_id(*kView))) {
        __builtin_trap();
    }
    return 0;
}
