/*
 * Reads resource properties without evaluating them. property_at_path walks a dotted path, first
 * through the property map, then through lists by index and objects by string key.
 * first_static_string, table_ref_of_resource and object_field_string build on it to take the first
 * value that resolves statically. resolve_sql_text turns an expression into SQL text, written
 * inline or read from a file under the project directory. Every text it returns is charged to the
 * export's shared byte budget through pay_lineage_text, which spends the whole budget on the first
 * text that does not fit, so every later text fails too.
 */
#include "core/lineage/properties.h"

#include <utility>

#include "base/files.h"
#include "core/jinja/read_file.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

// A list index as a path piece: ASCII digits after at most one "+". Returns none for any other
// text or for an index at or past `size`, so no piece can overflow the count.
std::optional<size_t> list_index(std::string_view piece, size_t size) {
    // "+2" with size 3 gives 2; a lone "+" is empty after the strip and gives none, and "++1"
    // fails on the second "+" as a non-digit.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    size_t index = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<size_t>(c - '0');
        // Checking inside the loop keeps index below size before each multiply, so it cannot
        // overflow. Leading zeros pass: "007" with size 8 gives 7.
        if (index >= size) return std::nullopt;
    }
    return index;
}

// The first entry with that string key wins; entries whose key is not a string literal are
// skipped.
const Expr* object_value(const expr::Object& object, std::string_view key) {
    for (const expr::ObjectEntry& entry : object.entries) {
        const auto* text = entry.key.as<expr::String>();
        if (text && text->value == key) return &entry.value;
    }
    return nullptr;
}

// A scalar, or any other expression, cannot be stepped into, so the walk ends with null.
const Expr* step_into(const Expr& current, std::string_view piece) {
    if (const auto* list = current.as<expr::List>()) {
        std::optional<size_t> index = list_index(piece, list->items.size());
        return index ? &list->items[*index] : nullptr;
    }
    if (const auto* object = current.as<expr::Object>()) return object_value(*object, piece);
    return nullptr;
}

std::optional<std::string> static_text(const Expr& expression, const StaticScope& variables) {
    return resolve_static_string(expression, variables);
}

}  // namespace

const Expr* property_at_path(const ResourceProperties& properties, std::string_view path) {
    const std::vector<NamedExpr>* map = properties.map();
    if (map == nullptr) return nullptr;
    // Without a dot, substr(0, npos) is the whole path and the loop below never runs.
    size_t dot = path.find('.');
    std::string_view first = path.substr(0, dot);
    const Expr* current = nullptr;
    // The first property with that name wins; none leaves current null.
    for (const NamedExpr& property : *map) {
        if (property.name == first) {
            current = &property.value;
            break;
        }
    }
    // For "tags.0": first is "tags", then the remaining "0" has no dot, step_into indexes the
    // list, and the loop ends.
    while (current != nullptr && dot != std::string_view::npos) {
        path.remove_prefix(dot + 1);
        dot = path.find('.');
        current = step_into(*current, path.substr(0, dot));
    }
    return current;
}

std::optional<std::string> first_static_string(const TemplateResource& resource,
                                               const StaticScope& variables,
                                               std::initializer_list<std::string_view> paths) {
    for (std::string_view path : paths) {
        const Expr* found = property_at_path(resource.properties, path);
        if (found == nullptr) continue;
        if (std::optional<std::string> text = static_text(*found, variables)) return text;
    }
    return std::nullopt;
}

ResourceTableRef table_ref_of_resource(const TemplateResource& resource,
                                       const StaticScope& variables, LineageBuilder& builder,
                                       std::initializer_list<std::string_view> table_paths,
                                       std::string_view what, std::string_view logical_name) {
    std::optional<std::string> project =
        first_static_string(resource, variables, {"project", "gcpProject"});
    // The builder's default is used only when neither property resolves, not when one is absent.
    if (!project) project = builder.default_project;
    if (!project) return {};
    std::optional<std::string> dataset =
        first_static_string(resource, variables, {"datasetId", "dataset"});
    if (!dataset) return {};
    std::optional<std::string> table = first_static_string(resource, variables, table_paths);
    if (!table) return {};
    // Lengths are checked before make_table_ref, so an overlong part gets a warning naming the
    // resource and too_long set, rather than a plain none.
    if (refuse_long_lineage_names(builder.diagnostics, what, logical_name,
                                  {*project, *dataset, *table}))
        return {std::nullopt, true};
    // make_table_ref can still refuse the parts, giving a none ref with too_long false.
    return {make_table_ref(*project, *dataset, *table), false};
}

std::optional<std::string> object_field_string(const std::vector<expr::ObjectEntry>& entries,
                                               const StaticScope& variables, std::string_view key) {
    for (const expr::ObjectEntry& entry : entries) {
        const auto* text = entry.key.as<expr::String>();
        if (text && text->value == key) return static_text(entry.value, variables);
    }
    return std::nullopt;
}

std::optional<ResolvedSql> resolve_sql_text(const Expr& expression, const StaticScope& variables,
                                            std::string_view project_dir, std::string_view label,
                                            LineageWarnings& diagnostics, size_t& text_bytes_left) {
    // An expression that resolves statically is taken as inline SQL; fn::readFile is tried only
    // when it does not.
    if (std::optional<std::string> text = static_text(expression, variables)) {
        if (!pay_lineage_text(text_bytes_left, text->size())) {
            push_lineage_warning(diagnostics, std::string(label) + ": SQL text skipped",
                                 lineage_text_budget_detail());
            return std::nullopt;
        }
        return ResolvedSql{std::move(*text), SqlProvenance::Inline};
    }
    const auto* read_file = expression.as<expr::ReadFile>();
    if (read_file == nullptr) {
        push_lineage_warning(diagnostics, std::string(label) + ": SQL is not statically resolvable",
                             "dynamic expressions (config, resource outputs, invokes) are skipped "
                             "by static lineage");
        return std::nullopt;
    }
    // A missing argument or a path that does not resolve returns none with no warning.
    if (!read_file->argument) return std::nullopt;
    std::optional<std::string> path = static_text(*read_file->argument, variables);
    if (!path) return std::nullopt;
    // Confines the path to the project directory before any read is attempted.
    ReadOutcome resolved = resolve_project_path(project_dir, *path);
    if (!resolved.ok) {
        push_lineage_warning(diagnostics, std::string(label) + ": fn::readFile rejected",
                             std::move(resolved.error));
        return std::nullopt;
    }
    const std::string failed = std::string(label) + ": failed to read '" + *path + "'";
    // A spent budget is not worth a read.
    if (text_bytes_left == 0) {
        push_lineage_warning(diagnostics, failed, lineage_text_budget_detail());
        return std::nullopt;
    }
    // The read is capped per file, and the budget is paid only after it, so a file within the cap
    // but over the remaining budget is read and then dropped.
    base::FileResult contents = base::read_file_utf8(resolved.value, kMaxLineageSqlFileBytes);
    if (!contents.ok) {
        push_lineage_warning(diagnostics, failed, std::move(contents.error));
        return std::nullopt;
    }
    if (!pay_lineage_text(text_bytes_left, contents.value.size())) {
        push_lineage_warning(diagnostics, failed, lineage_text_budget_detail());
        return std::nullopt;
    }
    return ResolvedSql{std::move(contents.value), SqlProvenance::File};
}

bool pay_lineage_text(size_t& text_bytes_left, size_t size) {
    // With 100 bytes left, 150 spends the budget and fails, while 100 succeeds and leaves 0. Once
    // the budget is at 0, only a size of 0 still passes.
    if (size > text_bytes_left) {
        text_bytes_left = 0;
        return false;
    }
    text_bytes_left -= size;
    return true;
}

std::string lineage_text_budget_detail() {
    return "the texts that one lineage export analyses are limited to " +
           std::to_string(kMaxLineageTextTotalBytes) + " bytes in all";
}

}  // namespace zelkor::core
