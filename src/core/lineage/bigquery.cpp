/*
 * Turns BigQuery resources from a template into lineage graph nodes and edges.
 * resolve_bigquery_resource picks a handler by resource type: datasets, tables, table schema
 * resources, routines, or a registry fallback for every other type. Each local handler gets a
 * ResourceSite that bundles the resource, its logical name, the static variable scope and its
 * source file. Everything is recorded through the LineageBuilder, which carries the diagnostics,
 * the default project, the options and the text byte budget. When a dataset or table identity
 * cannot be worked out statically, a warning is pushed and no node is added.
 */
#include "core/lineage/bigquery.h"

#include <utility>

#include "core/limits.h"
#include "core/lineage/properties.h"
#include "core/lineage/routines.h"
#include "core/lineage/sql_analysis.h"

namespace zelkor::core {

namespace {

// Attributes for edges that follow from how resources are declared rather than from SQL analysis;
// the three trailing members are left empty.
LineageEdgeAttributes structural() {
    return {LineageResolution::Structural, {}, {}, {}};
}

// Facts every handler needs about the resource being resolved.
struct ResourceSite {
    // The resource, logical_name and variables are held by reference or view, so a ResourceSite
    // must not outlive the values it was built from.
    const TemplateResource& resource;
    std::string_view logical_name;
    const StaticScope& variables;
    std::optional<std::string> source_file;  // of the resource's own mapping key
};

void add_dataset(LineageBuilder& builder, const ResourceSite& site) {
    auto project = first_static_string(site.resource, site.variables, {"project", "gcpProject"});
    // Neither "project" nor "gcpProject" resolved statically, so the builder's default project is
    // used; the dataset id has no such fallback.
    if (!project) project = builder.default_project;
    const auto dataset =
        first_static_string(site.resource, site.variables, {"datasetId", "dataset"});
    if (!project || !dataset) {
        push_lineage_warning(
            builder.diagnostics,
            "dataset '" + std::string(site.logical_name) + "' identity not statically resolvable",
            "project or datasetId is dynamic; lineage node omitted");
        return;
    }
    // When this returns true, the handler stops before any node or edge is added.
    if (refuse_long_lineage_names(builder.diagnostics, "dataset", site.logical_name,
                                  {*project, *dataset}))
        return;
    // Only the project and dataset parts of this ref are used below; if no ref can be made, the
    // dataset is dropped with no warning.
    const auto ref = make_table_ref(*project, *dataset, "_");
    if (!ref) return;
    // Null when the builder knows no URN for this logical name; then defined_by_urn stays unset
    // and no DefinedBy edge is added.
    const std::string* urn = lineage_urn_of(builder, site.logical_name);

    LineageNode node;
    node.id = dataset_node_id(*ref);
    node.kind = LineageNodeKind::Dataset;
    node.name = ref->dataset;
    node.bq_project = ref->project;
    node.dataset = ref->dataset;
    node.description = first_static_string(site.resource, site.variables, {"description"});
    if (urn) node.defined_by_urn = *urn;
    node.source_file = site.source_file;
    insert_lineage_node(builder, std::move(node));

    // A project node is built for every dataset, so two datasets in the same project produce the
    // same project id.
    LineageNode project_node;
    project_node.id = project_node_id(*ref);
    project_node.kind = LineageNodeKind::Project;
    project_node.name = ref->project;
    project_node.bq_project = ref->project;
    insert_lineage_node(builder, std::move(project_node));

    insert_lineage_edge(builder, project_node_id(*ref), dataset_node_id(*ref),
                        LineageRelationship::Contains, structural());
    if (urn) {
        insert_lineage_edge(builder, dataset_node_id(*ref), *urn, LineageRelationship::DefinedBy,
                            structural());
    }
}

void add_table_schema_text(LineageBuilder& builder, const ResourceSite& site,
                           const BigQueryTableRef& ref, const Expr& schema) {
    const std::string label = std::string(site.logical_name) + ".schema";
    // Reads the schema text using the project directory and the builder's remaining text byte
    // budget; a null result ends this step with no columns added.
    const auto text = resolve_sql_text(schema, site.variables, builder.options.project_dir, label,
                                       builder.diagnostics, builder.text_bytes_left);
    if (!text) return;
    auto fields = read_schema_fields(text->text);
    // Alternative 0 of the result holds the parsed field list; any other alternative means the
    // text was not a JSON column array.
    if (fields.index() != 0) {
        push_lineage_warning(
            builder.diagnostics,
            "table '" + std::string(site.logical_name) + "' schema is not a JSON column array",
            "columns omitted from lineage");
        return;
    }
    std::vector<ColumnSpec> columns;
    // This budget is shared across all top-level fields, and if it runs out, none of the columns
    // are added, including those already parsed.
    size_t name_bytes_left = kMaxSchemaColumnNameBytes;
    for (const SchemaField& field : std::get<0>(fields)) {
        if (!parse_schema_fields(field, {}, columns, name_bytes_left)) {
            push_lineage_warning(
                builder.diagnostics,
                "table '" + std::string(site.logical_name) + "' schema is too large",
                "columns omitted from lineage; their names exceed " +
                    std::to_string(kMaxSchemaColumnNameBytes) + " bytes in all");
            return;
        }
    }
    add_column_nodes(builder, ref, columns);
}

void add_table(LineageBuilder& builder, const ResourceSite& site) {
    const ResourceTableRef identity = table_ref_of_resource(
        site.resource, site.variables, builder, {"tableId", "table"}, "table", site.logical_name);
    const auto& ref = identity.ref;
    if (!ref) {
        if (identity.too_long) return;
        push_lineage_warning(
            builder.diagnostics,
            "table '" + std::string(site.logical_name) + "' identity not statically resolvable",
            "project/dataset/table is dynamic; lineage limited");
        return;
    }
    const ResourceProperties& properties = site.resource.properties;
    const Expr* view_query = property_at_path(properties, "view.query");
    const Expr* materialized_query = property_at_path(properties, "materializedView.query");
    // If both queries are present, the materialized view kind wins, yet both queries are still
    // analyzed below.
    const LineageNodeKind kind = materialized_query ? LineageNodeKind::MaterializedView
                                 : view_query       ? LineageNodeKind::View
                                                    : LineageNodeKind::Table;
    // The table node is ensured first, so schema columns and query edges have a node to attach to.
    ensure_table_node(builder, *ref, kind, std::string(site.logical_name), site.source_file);
    if (const Expr* schema = property_at_path(properties, "schema"))
        add_table_schema_text(builder, site, *ref, *schema);
    if (view_query) {
        analyze_query_property(builder, *view_query, site.variables, *ref, SqlRole::View,
                               site.logical_name, "view.query");
    }
    if (materialized_query) {
        analyze_query_property(builder, *materialized_query, site.variables, *ref,
                               SqlRole::MaterializedView, site.logical_name,
                               "materializedView.query");
    }
}

// Static string value of one key in an object literal, or nullopt when it is missing or dynamic.
std::optional<std::string> entry_text(const expr::Object& object, const StaticScope& variables,
                                      std::string_view key) {
    return object_field_string(object.entries, variables, key);
}

// The columns of a list literal of column mappings; mappings without a static name are skipped.
std::vector<ColumnSpec> column_list(const Expr* value, const StaticScope& variables) {
    std::vector<ColumnSpec> columns;
    // A null value or a non-list value gives an empty column list.
    const auto* list = value ? value->as<expr::List>() : nullptr;
    if (!list) return columns;
    for (const Expr& item : list->items) {
        const auto* object = item.as<expr::Object>();
        if (!object) continue;
        auto name = entry_text(*object, variables, "name");
        if (!name) continue;
        ColumnSpec column;
        column.name = std::move(*name);
        column.type = entry_text(*object, variables, "type");
        column.mode = entry_text(*object, variables, "mode");
        column.description = entry_text(*object, variables, "description");
        // previous_name is set only for renames: {name: "b", alter: "rename", alterFrom: "a"}
        // gives column b with previous name a.
        if (entry_text(*object, variables, "alter") == "rename")
            column.previous_name = entry_text(*object, variables, "alterFrom");
        columns.push_back(std::move(column));
    }
    return columns;
}

void add_table_schema_resource(LineageBuilder& builder, const ResourceSite& site) {
    // Unlike add_table, the too_long flag is ignored here, and an unresolved identity returns
    // without a warning.
    const auto ref = table_ref_of_resource(site.resource, site.variables, builder,
                                           {"tableId", "table"}, "table", site.logical_name)
                         .ref;
    if (!ref) return;
    ensure_table_node(builder, *ref, LineageNodeKind::Table, std::string(site.logical_name),
                      site.source_file);
    // "schema" is tried first, and "columns" only when "schema" yields no named columns; at most
    // one list is added.
    for (std::string_view path : {"schema", "columns"}) {
        const std::vector<ColumnSpec> columns =
            column_list(property_at_path(site.resource.properties, path), site.variables);
        if (columns.empty()) continue;
        add_column_nodes(builder, *ref, columns);
        return;
    }
}

}  // namespace

void resolve_bigquery_resource(LineageBuilder& builder, const TemplateResource& resource,
                               std::string_view logical_name, const StaticScope& variables,
                               const DbtCollection& dbt) {
    // The source file is looked up by the resource's own logical_name field, not by the
    // logical_name argument.
    const ResourceSite site{resource, logical_name, variables,
                            lineage_source_file_of(builder, resource.logical_name)};
    const std::string_view type = resource.type;
    // Datasets and tables accept both the gcp and vexa type names, while TableSchema matches only
    // the vexa name and Routine only the gcp name.
    if (resource_type_matches(type, "gcp:bigquery:Dataset") ||
        resource_type_matches(type, "vexa:bigquery:Dataset")) {
        add_dataset(builder, site);
    } else if (resource_type_matches(type, "gcp:bigquery:Table") ||
               resource_type_matches(type, "vexa:bigquery:Table")) {
        add_table(builder, site);
    } else if (resource_type_matches(type, "vexa:bigquery:TableSchema")) {
        add_table_schema_resource(builder, site);
    } else if (resource_type_matches(type, "gcp:bigquery:Routine")) {
        add_routine_lineage(builder, resource, logical_name, variables, site.source_file);
    } else {
        // Every other type goes to the registry handler, the only one that receives the dbt
        // collection.
        add_registry_lineage(builder, resource, logical_name, variables, dbt);
    }
}

}  // namespace zelkor::core
