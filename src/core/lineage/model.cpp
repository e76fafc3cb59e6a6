#include "core/lineage/model.h"

#include <utility>

#include "base/unicode.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kNodeKindWords[] = {
    "project", "dataset", "table", "view", "materialized_view", "column", "routine", "job",
};
constexpr std::string_view kRelationshipWords[] = {
    "contains", "derives_from", "column_derives_from", "writes_to",
    "calls",    "defined_by",   "renamed_from",
};
constexpr std::string_view kResolutionWords[] = {"declared", "parsed", "structural", "heuristic"};
constexpr std::string_view kSqlRoleWords[] = {
    "view",       "materialized_view", "routine_body", "job_query", "scheduled_query",
    "sql_script", "dbt_model",
};
constexpr std::string_view kProvenanceWords[] = {"inline", "file"};

// A part that would break the "/"-separated id or the "#" column suffix, or that still holds
// a backquote the name parser should have removed, cannot be an identity.
bool is_valid_identity_part(std::string_view part) {
    return !part.empty() && part.find_first_of("/#`") == std::string_view::npos;
}

// Names that stand where a dataset would but hold no table of the warehouse's data.
// INFORMATION_SCHEMA follows a dataset, a region or a project and region: its views describe
// the warehouse, and the qualifier before it is no project. _SESSION holds the temporary
// tables of a session, which live in no dataset.
bool holds_no_data_tables(std::string_view dataset) {
    return base::keyword_equals(dataset, "information_schema") || dataset == "_SESSION";
}

// Fills what the stored node lacks; never replaces a stored value.
void complete_field(std::optional<std::string>& stored, std::optional<std::string>& incoming) {
    if (!stored && incoming) stored = std::move(incoming);
}

LineageEdgeAttributes structural() {
    return LineageEdgeAttributes{LineageResolution::Structural, std::nullopt, std::nullopt,
                                 std::nullopt};
}

}  // namespace

std::string_view lineage_word(LineageNodeKind kind) {
    return kNodeKindWords[static_cast<size_t>(kind)];
}
std::string_view lineage_word(LineageRelationship relationship) {
    return kRelationshipWords[static_cast<size_t>(relationship)];
}
std::string_view lineage_word(LineageResolution resolution) {
    return kResolutionWords[static_cast<size_t>(resolution)];
}
std::string_view lineage_word(SqlRole role) {
    return kSqlRoleWords[static_cast<size_t>(role)];
}
std::string_view lineage_word(SqlProvenance provenance) {
    return kProvenanceWords[static_cast<size_t>(provenance)];
}

LineageBuilder::LineageBuilder(LineageOptions opts, std::optional<std::string> default_bq_project)
    : registry(std::begin(BUILTIN_SQL_SOURCES), std::end(BUILTIN_SQL_SOURCES)),
      options(std::move(opts)),
      organization(options.organization.empty() ? std::string(ORGANIZATION_PLACEHOLDER)
                                                : options.organization),
      default_project(std::move(default_bq_project)) {}

std::optional<BigQueryTableRef> make_table_ref(std::string_view project, std::string_view dataset,
                                               std::string_view table) {
    // A partition decorator ("t$20240101") names the same table.
    std::string_view cut_table = table.substr(0, table.find('$'));
    if (!is_valid_identity_part(project) || !is_valid_identity_part(dataset) ||
        !is_valid_identity_part(cut_table)) {
        return std::nullopt;
    }
    return BigQueryTableRef{base::to_lower_full(project), std::string(dataset),
                            std::string(cut_table)};
}

std::optional<BigQueryTableRef> parse_table_name(
    std::string_view name, const std::optional<std::string>& default_project,
    const std::optional<std::string>& default_dataset) {
    std::string unquoted;
    unquoted.reserve(name.size());
    for (char c : name) {
        if (c != '`') unquoted.push_back(c);
    }
    std::vector<std::string_view> parts;
    std::string_view rest = unquoted;
    for (;;) {
        size_t dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
        // Four parts are already too many; stop before a long dotted run is split further.
        if (parts.size() > 3) return std::nullopt;
    }
    std::string_view project, dataset;
    switch (parts.size()) {
        case 1:
            if (!default_project || !default_dataset) return std::nullopt;
            project = *default_project;
            dataset = *default_dataset;
            break;
        case 2:
            if (!default_project) return std::nullopt;
            project = *default_project;
            dataset = parts[0];
            break;
        case 3:
            project = parts[0];
            dataset = parts[1];
            break;
        default:
            return std::nullopt;
    }
    if (holds_no_data_tables(dataset)) return std::nullopt;
    return make_table_ref(project, dataset, parts.back());
}

std::optional<std::string> routine_node_id(std::string_view project, std::string_view dataset,
                                           std::string_view routine) {
    if (!is_valid_identity_part(project) || !is_valid_identity_part(dataset) ||
        !is_valid_identity_part(routine)) {
        return std::nullopt;
    }
    std::string id = "bq-routine://";
    id += base::to_lower_full(project);
    id += '/';
    id += dataset;
    id += '/';
    id += routine;
    return id;
}

std::string project_node_id(const BigQueryTableRef& ref) {
    return "bq://" + ref.project;
}

std::string dataset_node_id(const BigQueryTableRef& ref) {
    return project_node_id(ref) + "/" + ref.dataset;
}

std::string table_node_id(const BigQueryTableRef& ref) {
    return dataset_node_id(ref) + "/" + ref.table;
}

std::string column_node_id(const BigQueryTableRef& ref, std::string_view column) {
    return table_node_id(ref) + "#" + base::to_lower_full(column);
}

std::string job_node_id(const LineageBuilder& builder, std::string_view logical_name) {
    std::string id = "bq-job://";
    id += builder.organization;
    id += '/';
    id += builder.options.project;
    id += '/';
    id += builder.options.stack;
    id += '/';
    id += logical_name;
    return id;
}

void insert_lineage_node(LineageBuilder& builder, LineageNode node) {
    auto found = builder.nodes.find(node.id);
    if (found == builder.nodes.end()) {
        node.organization = builder.organization;
        node.project = builder.options.project;
        node.stack = builder.options.stack;
        std::string id = node.id;
        builder.nodes.emplace(std::move(id), std::move(node));
        return;
    }
    // The first producer fixes kind and name; later ones only complete what is missing.
    LineageNode& stored = found->second;
    complete_field(stored.bq_project, node.bq_project);
    complete_field(stored.dataset, node.dataset);
    complete_field(stored.table, node.table);
    complete_field(stored.column, node.column);
    complete_field(stored.data_type, node.data_type);
    complete_field(stored.mode, node.mode);
    complete_field(stored.description, node.description);
    complete_field(stored.defined_by_urn, node.defined_by_urn);
    complete_field(stored.source_file, node.source_file);
}

void insert_lineage_edge(LineageBuilder& builder, std::string source_id, std::string target_id,
                         LineageRelationship relationship, LineageEdgeAttributes attributes) {
    LineageEdgeKey key{std::move(source_id), std::move(target_id), relationship};
    auto [slot, inserted] = builder.edges.try_emplace(std::move(key), attributes);
    if (inserted) return;
    // A more trustworthy source (smaller resolution) replaces the whole record; ties keep the
    // first.
    if (attributes.resolution < slot->second.resolution) slot->second = std::move(attributes);
}

void ensure_table_node(LineageBuilder& builder, const BigQueryTableRef& ref, LineageNodeKind kind,
                       const std::optional<std::string>& logical_name,
                       const std::optional<std::string>& source_file) {
    if (ref.project == UNRESOLVED_PROJECT) return;
    std::optional<std::string> urn;
    if (logical_name) {
        if (const std::string* found = lineage_urn_of(builder, *logical_name)) urn = *found;
    }
    std::string project_id = project_node_id(ref);
    std::string dataset_id = dataset_node_id(ref);
    std::string table_id = table_node_id(ref);

    LineageNode project_node;
    project_node.id = project_id;
    project_node.kind = LineageNodeKind::Project;
    project_node.name = ref.project;
    project_node.bq_project = ref.project;
    insert_lineage_node(builder, std::move(project_node));

    LineageNode dataset_node;
    dataset_node.id = dataset_id;
    dataset_node.kind = LineageNodeKind::Dataset;
    dataset_node.name = ref.dataset;
    dataset_node.bq_project = ref.project;
    dataset_node.dataset = ref.dataset;
    insert_lineage_node(builder, std::move(dataset_node));

    LineageNode table_node;
    table_node.id = table_id;
    table_node.kind = kind;
    table_node.name = ref.table;
    table_node.bq_project = ref.project;
    table_node.dataset = ref.dataset;
    table_node.table = ref.table;
    table_node.defined_by_urn = urn;
    table_node.source_file = source_file;
    insert_lineage_node(builder, std::move(table_node));

    insert_lineage_edge(builder, project_id, dataset_id, LineageRelationship::Contains,
                        structural());
    insert_lineage_edge(builder, std::move(dataset_id), table_id, LineageRelationship::Contains,
                        structural());
    if (urn) {
        insert_lineage_edge(builder, std::move(table_id), std::move(*urn),
                            LineageRelationship::DefinedBy, structural());
    }
}

void add_column_nodes(LineageBuilder& builder, const BigQueryTableRef& ref,
                      const std::vector<ColumnSpec>& columns) {
    std::string table_id = table_node_id(ref);
    for (const ColumnSpec& spec : columns) {
        std::string column_id = table_id + "#" + base::to_lower_full(spec.name);
        LineageNode node;
        node.id = column_id;
        node.kind = LineageNodeKind::Column;
        node.name = spec.name;
        node.bq_project = ref.project;
        node.dataset = ref.dataset;
        node.table = ref.table;
        node.column = spec.name;
        node.data_type = spec.type;
        node.mode = spec.mode;
        node.description = spec.description;
        insert_lineage_node(builder, std::move(node));
        insert_lineage_edge(builder, table_id, column_id, LineageRelationship::Contains,
                            structural());
        if (spec.previous_name) {
            insert_lineage_edge(builder, std::move(column_id),
                                table_id + "#" + base::to_lower_full(*spec.previous_name),
                                LineageRelationship::RenamedFrom, structural());
        }
    }
}

void push_lineage_warning(Diagnostics& diagnostics, std::string message, std::string detail) {
    append_warning(diagnostics, std::move(message), std::move(detail));
}

const std::string* lineage_urn_of(const LineageBuilder& builder, std::string_view logical_name) {
    auto found = builder.urn_map.find(logical_name);
    return found == builder.urn_map.end() ? nullptr : &found->second;
}

std::optional<std::string> lineage_source_file_of(const LineageBuilder& builder,
                                                  std::string_view resource_key) {
    if (const std::string* file = builder.options.source_map.file_of(resource_key)) return *file;
    return std::nullopt;
}

LineageGraph finish_lineage_graph(const LineageBuilder& builder) {
    LineageGraph graph;
    graph.organization = builder.organization;
    graph.project = builder.options.project;
    graph.stack = builder.options.stack;
    graph.nodes.reserve(builder.nodes.size());
    for (const auto& [id, node] : builder.nodes) graph.nodes.push_back(node);
    graph.edges.reserve(builder.edges.size());
    for (const auto& [key, attributes] : builder.edges) {
        graph.edges.push_back(LineageEdge{key.source_id, key.target_id, key.relationship,
                                          attributes, builder.organization, builder.options.project,
                                          builder.options.stack});
    }
    return graph;
}

}  // namespace zelkor::core
