#include "core/lineage/declared.h"

#include <string>
#include <utility>

#include "core/limits.h"
#include "core/lineage/properties.h"

namespace zelkor::core {

namespace {

LineageEdgeAttributes declared_attributes() {
    return LineageEdgeAttributes{LineageResolution::Declared, std::nullopt, std::nullopt,
                                 std::nullopt};
}

std::optional<BigQueryTableRef> entity_table(const LineageBuilder& builder,
                                             const DeclaredEntity& entity) {
    const std::optional<std::string>& project =
        entity.project ? entity.project : builder.default_project;
    if (!project) return std::nullopt;
    return make_table_ref(*project, entity.dataset, entity.table);
}

std::vector<BigQueryTableRef> add_entities(LineageBuilder& builder,
                                           const std::vector<DeclaredEntity>& entities,
                                           bool with_columns) {
    std::vector<BigQueryTableRef> tables;
    for (const DeclaredEntity& entity : entities) {
        std::optional<BigQueryTableRef> ref = entity_table(builder, entity);
        if (!ref) continue;
        ensure_table_node(builder, *ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
        if (with_columns && !entity.columns.empty()) {
            std::vector<ColumnSpec> columns;
            columns.reserve(entity.columns.size());
            for (const DeclaredColumn& column : entity.columns) {
                ColumnSpec spec;
                spec.name = column.name;
                spec.type = column.type;
                spec.description = column.description;
                columns.push_back(std::move(spec));
            }
            add_column_nodes(builder, *ref, columns);
        }
        tables.push_back(std::move(*ref));
    }
    return tables;
}

struct ColumnRef {
    BigQueryTableRef table;
    std::string_view column;
};

// "project.dataset.table.column" (or "dataset.table.column" with a default project): the
// table before the last ".", the column after it.
std::optional<ColumnRef> parse_column_ref(const LineageBuilder& builder, std::string_view text) {
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::optional<BigQueryTableRef> table =
        parse_table_name(text.substr(0, dot), builder.default_project, std::nullopt);
    if (!table) return std::nullopt;
    return ColumnRef{std::move(*table), text.substr(dot + 1)};
}

void add_column_lineage(LineageBuilder& builder, const DeclaredColumnLineage& entry) {
    std::optional<ColumnRef> output = parse_column_ref(builder, entry.output);
    if (!output) {
        push_lineage_warning(builder.diagnostics,
                             "declared columnLineage output '" + entry.output + "' unparseable",
                             "use project.dataset.table.column");
        return;
    }
    const std::string output_id = column_node_id(output->table, output->column);
    for (const std::string& from : entry.from) {
        std::optional<ColumnRef> source = parse_column_ref(builder, from);
        if (!source) continue;
        insert_lineage_edge(builder, output_id, column_node_id(source->table, source->column),
                            LineageRelationship::ColumnDerivesFrom, declared_attributes());
    }
}

}  // namespace

bool is_declared_lineage_output(std::string_view name) {
    return name == "lineage" || name.ends_with("Lineage");
}

void read_declared_lineage(LineageBuilder& builder, const NamedExpr& output,
                           const StaticScope& variables) {
    std::optional<std::string> text = resolve_static_string(output.value, variables);
    if (!text) {
        push_lineage_warning(
            builder.diagnostics,
            "output '" + output.name + "' is not a literal; declared lineage skipped",
            "runtime hooks can publish dynamic lineage post-deploy using the same ids");
        return;
    }
    if (!pay_lineage_text(builder.text_bytes_left, text->size())) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' declared lineage skipped",
                             lineage_text_budget_detail());
        return;
    }
    auto parsed = parse_declared_lineage(*text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' is not valid declared-lineage JSON",
                             std::move(*error));
        return;
    }
    const DeclaredLineage& lineage = std::get<DeclaredLineage>(parsed);
    std::vector<BigQueryTableRef> produced = add_entities(builder, lineage.produces, true);
    std::vector<BigQueryTableRef> consumed = add_entities(builder, lineage.consumes, false);
    if (!produced.empty() && consumed.size() > kMaxDeclaredTableEdges / produced.size()) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' declares too many table pairs",
                             "table-level edges omitted; at most " +
                                 std::to_string(kMaxDeclaredTableEdges) + " are kept");
        produced.clear();
    }
    for (const BigQueryTableRef& product : produced) {
        const std::string product_id = table_node_id(product);
        for (const BigQueryTableRef& source : consumed) {
            insert_lineage_edge(builder, product_id, table_node_id(source),
                                LineageRelationship::DerivesFrom, declared_attributes());
        }
    }
    for (const DeclaredColumnLineage& entry : lineage.column_lineage) {
        add_column_lineage(builder, entry);
    }
}

}  // namespace zelkor::core
