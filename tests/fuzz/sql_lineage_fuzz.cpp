// SQL as the module reads it for lineage: a script (a job's or routine's SQL) cut into pieces and
// scanned on the parser thread, and a query (a view's SQL) traced to its columns there, each
// falling back to the textual scan when the parser refuses the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lineage/model.h"
#include "core/lineage/sql_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::optional<std::string> kProject = "proj";
    static const std::optional<std::string> kDataset = "ds";
    static const std::optional<zelkor::core::BigQueryTableRef> kView =
        zelkor::core::make_table_ref("proj", "ds", "view");

    zelkor::core::LineageBuilder builder(zelkor::core::LineageOptions{}, kProject);
    zelkor::core::analyze_sql_script(builder, text, "bq-job://org/proj/dev/job", kProject,
                                     kDataset, zelkor::core::SqlRole::JobQuery, std::nullopt,
                                     "job.query.query");
    zelkor::core::analyze_query_columns(builder, text, *kView, zelkor::core::SqlRole::View,
                                        std::nullopt, "view.view.query");
    return 0;
}
