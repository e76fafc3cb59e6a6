/*
 * Turns template resources that carry SQL into lineage nodes and edges. add_routine_lineage builds
 * a routine node from a statically resolved project, dataset and routine id, then hands its
 * definition body to analyze_sql_script. add_registry_lineage finds the registry entries that
 * match the resource's type. For each entry whose property path is present, job, scheduled query
 * and SQL script roles go to add_job_lineage, and dbt model roles go to add_dbt_model_lineage. Job
 * lineage adds the job node and its write edge, then analyses the SQL, and only then copies the
 * job's derives_from edges onto the destination, so that copy must come after the analysis.
 */
#include "core/lineage/routines.h"

#include <utility>

#include "base/unicode.h"
#include "core/lineage/properties.h"
#include "core/lineage/sql_analysis.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

// Attributes for edges known from the template's structure alone, with the role, provenance and
// via-owner fields left empty.
LineageEdgeAttributes structural() {
    return {LineageResolution::Structural, {}, {}, {}};
}

// Where a job writes, and the default dataset its SQL is read with.
struct JobTarget {
    // Stays empty when any name part is dynamic or refused as too long, and then no table-level
    // write edge or derives_from copy is made.
    std::optional<BigQueryTableRef> destination;
    std::optional<std::string> default_dataset;
};

// Reads the three destinationTable parts. A destination is set only when all three resolve
// statically and pass the length check; the default dataset is read on its own, so it can be
// present without a destination.
JobTarget job_query_target(LineageBuilder& builder, const TemplateResource& resource,
                           std::string_view logical_name, const StaticScope& variables) {
    JobTarget target;
    auto project = first_static_string(resource, variables, {"query.destinationTable.projectId"});
    // A projectId that is missing or dynamic falls back to the export's default project, which may
    // itself be empty.
    if (!project) project = builder.default_project;
    const auto dataset =
        first_static_string(resource, variables, {"query.destinationTable.datasetId"});
    const auto table = first_static_string(resource, variables, {"query.destinationTable.tableId"});
    if (project && dataset && table &&
        !refuse_long_lineage_names(builder.diagnostics, "job", logical_name,
                                   {*project, *dataset, *table}))
        target.destination = make_table_ref(*project, *dataset, *table);
    target.default_dataset =
        first_static_string(resource, variables, {"query.defaultDataset.datasetId"});
    return target;
}

// A scheduled query writes into the export's default project. A table name that is a template
// ("events_{run_date}") is only known at run time, so the write is recorded on the dataset.
JobTarget scheduled_query_target(LineageBuilder& builder, const TemplateResource& resource,
                                 std::string_view logical_name, std::string_view job_id,
                                 const StaticScope& variables) {
    JobTarget target;
    const auto& project = builder.default_project;
    const auto dataset = first_static_string(resource, variables, {"destinationDatasetId"});
    const auto table =
        first_static_string(resource, variables, {"params.destination_table_name_template"});
    // Set before the early returns, so unqualified names in the query still resolve against
    // destinationDatasetId when no destination is found.
    target.default_dataset = dataset;
    // The project is never read from the resource; without a default project there is no
    // destination at all.
    if (!project || !dataset || !table) return target;
    if (refuse_long_lineage_names(builder.diagnostics, "job", logical_name,
                                  {*project, *dataset, *table}))
        return target;
    // Any '{' counts as a template: "events" passes this test, "events_{run_date}" does not.
    if (table->find('{') == std::string::npos) {
        target.destination = make_table_ref(*project, *dataset, *table);
        return target;
    }
    // "_" is a placeholder table name, used only to build a ref that dataset_node_id can take. If
    // make_table_ref rejects it, no edge is emitted.
    const auto dataset_ref = make_table_ref(*project, *dataset, "_");
    if (!dataset_ref) return target;
    push_lineage_warning(builder.diagnostics,
                         std::string(logical_name) + ": templated destination table",
                         "dataset-level writes_to edge emitted instead of table-level");
    insert_lineage_edge(builder, std::string(job_id), dataset_node_id(*dataset_ref),
                        LineageRelationship::WritesTo,
                        {LineageResolution::Structural, SqlRole::ScheduledQuery, {}, {}});
    return target;
}

void add_job_lineage(LineageBuilder& builder, const TemplateResource& resource,
                     std::string_view logical_name, const StaticScope& variables,
                     const SqlSource& entry, const Expr& sql) {
    const std::string job_id = job_node_id(builder, logical_name);
    const std::string* urn = lineage_urn_of(builder, logical_name);
    LineageNode node;
    node.id = job_id;
    node.kind = LineageNodeKind::Job;
    node.name = std::string(logical_name);
    if (urn) node.defined_by_urn = *urn;
    node.source_file = lineage_source_file_of(builder, resource.logical_name);
    insert_lineage_node(builder, std::move(node));
    if (urn)
        insert_lineage_edge(builder, job_id, *urn, LineageRelationship::DefinedBy, structural());

    // A SqlScript entry leaves the target empty, so its SQL has no destination and no default
    // dataset.
    JobTarget target;
    if (entry.role == SqlRole::JobQuery) {
        target = job_query_target(builder, resource, logical_name, variables);
    } else if (entry.role == SqlRole::ScheduledQuery) {
        target = scheduled_query_target(builder, resource, logical_name, job_id, variables);
    }
    const std::optional<BigQueryTableRef>& destination = target.destination;
    if (destination) {
        ensure_table_node(builder, *destination, LineageNodeKind::Table, std::nullopt,
                          std::nullopt);
        insert_lineage_edge(builder, job_id, table_node_id(*destination),
                            LineageRelationship::WritesTo,
                            {LineageResolution::Structural, entry.role, {}, {}});
    }

    const std::string label = std::string(logical_name) + ".sql";
    // Text resolution draws on text_bytes_left. When it fails, the job node and any write edge
    // stay, but there is no SQL lineage.
    const auto text = resolve_sql_text(sql, variables, builder.options.project_dir, label,
                                       builder.diagnostics, builder.text_bytes_left);
    if (!text) return;
    const std::optional<std::string>& default_project = builder.default_project;
    // A default dataset is passed only together with a default project, since a dataset alone
    // cannot qualify a table name.
    analyze_sql_script(builder, text->text, job_id, default_project,
                       default_project ? target.default_dataset : std::nullopt, entry.role,
                       text->provenance, label);
    if (!destination) return;
    const std::string destination_id = table_node_id(*destination);
    // Collects every derives_from edge the job node has so far, including any left by another
    // registry entry of the same resource, since both share the job id. Each read then becomes a
    // derives_from edge of the destination table.
    for (std::string& read : derives_from_targets(builder, job_id)) {
        insert_lineage_edge(builder, destination_id, std::move(read),
                            LineageRelationship::DerivesFrom,
                            {LineageResolution::Parsed, entry.role, text->provenance, {}});
    }
}

// Does nothing unless the model is known and has a table. The model's table is the query's target,
// and it is named after the logical name and tied to its source file.
void add_dbt_model_lineage(LineageBuilder& builder, const TemplateResource& resource,
                           std::string_view logical_name, const StaticScope& variables,
                           const DbtCollection& dbt, const SqlSource& entry, const Expr& sql) {
    const auto found = dbt.models.find(resource.logical_name);
    if (found == dbt.models.end() || !found->second.table) return;
    const DbtModel& model = found->second;
    ensure_table_node(builder, *model.table, LineageNodeKind::Table, std::string(logical_name),
                      lineage_source_file_of(builder, resource.logical_name));
    std::string label(logical_name);
    // The label is "<logical name>.<entry path>", used in warnings about this SQL.
    label.append(".").append(entry.path);
    const auto text = resolve_sql_text(sql, variables, builder.options.project_dir, label,
                                       builder.diagnostics, builder.text_bytes_left);
    if (!text) return;
    // Rendering draws on the export's dbt byte budget and the call allowance; only the rendered
    // SQL is analysed.
    const std::string rendered =
        render_dbt_sql(dbt, model, text->text, label, builder.diagnostics,
                       builder.dbt_rendered_bytes_left, builder.call_allowance());
    analyze_query_columns(builder, rendered, *model.table, SqlRole::DbtModel, text->provenance,
                          label);
}

}  // namespace

// Only the literal is canonicalized, so a token matches only when written exactly as the literal
// or already in its canonical form.
bool resource_type_matches(std::string_view token, std::string_view literal) {
    return token == literal || token == canonicalize_type_token(literal);
}

// Returns copies of the entries; the result is empty when no entry matches.
std::vector<SqlSource> sql_sources_for_type(const std::vector<SqlSource>& registry,
                                            std::string_view type) {
    std::vector<SqlSource> sources;
    for (const SqlSource& entry : registry) {
        if (resource_type_matches(type, entry.type)) sources.push_back(entry);
    }
    return sources;
}

void add_routine_lineage(LineageBuilder& builder, const TemplateResource& resource,
                         std::string_view logical_name, const StaticScope& variables,
                         const std::optional<std::string>& source_file) {
    // Keys are tried in order, so a static "project" wins over "gcpProject".
    auto project = first_static_string(resource, variables, {"project", "gcpProject"});
    if (!project) project = builder.default_project;
    const auto dataset = first_static_string(resource, variables, {"datasetId", "dataset"});
    // "routineId" is tried first, then "routine", then "name".
    const auto routine = first_static_string(resource, variables, {"routineId", "routine", "name"});
    // Any unresolved part drops the whole node, with only a warning recorded.
    if (!project || !dataset || !routine) {
        push_lineage_warning(
            builder.diagnostics,
            "routine '" + std::string(logical_name) + "' identity not statically resolvable",
            "project/dataset/routineId is dynamic; lineage node omitted");
        return;
    }
    if (refuse_long_lineage_names(builder.diagnostics, "routine", logical_name,
                                  {*project, *dataset, *routine}))
        return;
    // routine_node_id may reject the parts; then nothing is added and no warning is pushed here.
    const auto id = routine_node_id(*project, *dataset, *routine);
    if (!id) return;
    const std::string* urn = lineage_urn_of(builder, logical_name);
    LineageNode node;
    node.id = *id;
    node.kind = LineageNodeKind::Routine;
    node.name = *routine;
    // Only the node's project field is lowercased; the id was built from the project as written.
    node.bq_project = base::to_lower_full(*project);
    node.dataset = *dataset;
    node.description = first_static_string(resource, variables, {"description"});
    if (urn) node.defined_by_urn = *urn;
    node.source_file = source_file;
    insert_lineage_node(builder, std::move(node));
    if (urn) insert_lineage_edge(builder, *id, *urn, LineageRelationship::DefinedBy, structural());

    // A routine without definitionBody keeps its node and DefinedBy edge but gets no SQL edges.
    const Expr* body = property_at_path(resource.properties, "definitionBody");
    if (!body) return;
    const std::string label = std::string(logical_name) + ".definitionBody";
    const auto text = resolve_sql_text(*body, variables, builder.options.project_dir, label,
                                       builder.diagnostics, builder.text_bytes_left);
    if (!text) return;
    // The routine's own project and dataset serve as defaults for unqualified names in its body.
    analyze_sql_script(builder, text->text, *id, project, dataset, SqlRole::RoutineBody,
                       text->provenance, label);
}

void add_registry_lineage(LineageBuilder& builder, const TemplateResource& resource,
                          std::string_view logical_name, const StaticScope& variables,
                          const DbtCollection& dbt) {
    // Every matching entry is processed, so one resource can yield several job analyses under the
    // same job id.
    for (const SqlSource& entry : sql_sources_for_type(builder.registry, resource.type)) {
        const Expr* sql = property_at_path(resource.properties, entry.path);
        if (!sql) continue;
        switch (entry.role) {
            case SqlRole::JobQuery:
            case SqlRole::ScheduledQuery:
            case SqlRole::SqlScript:
                add_job_lineage(builder, resource, logical_name, variables, entry, *sql);
                break;
            case SqlRole::DbtModel:
                add_dbt_model_lineage(builder, resource, logical_name, variables, dbt, entry, *sql);
                break;
            default:
                // Views and routine bodies are handled by their own resource types.
                break;
        }
    }
}

}  // namespace zelkor::core
