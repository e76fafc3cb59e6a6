#include "core/lineage/model.h"

#include <string>
#include <utility>

#include "base/unicode.h"

namespace zelkor::core {

namespace {

// lineage_word indexes these tables by enum value without a range check, so each table must list
// its words in the declaration order of its enum.
constexpr std::string_view kNodeKindWords[] = {
    "project", "dataset", "table", "view", "materialized_view", "column", "routine", "job",
};
constexpr std::string_view kRelationshipWords[] = {
    "contains", "derives_from", "column_derives_from", "writes_to",
    "calls",    "defined_by",   "renamed_from",
};
// Assuming enum order matches this list, declared is the smallest resolution and therefore wins in
// insert_lineage_edge, and heuristic is the largest.
constexpr std::string_view kResolutionWords[] = {"declared", "parsed", "structural", "heuristic"};
constexpr std::string_view kSqlRoleWords[] = {
    "view",       "materialized_view", "routine_body", "job_query", "scheduled_query",
    "sql_script", "dbt_model",
};
constexpr std::string_view kProvenanceWords[] = {"inline", "file"};

// A part that would break the "/"-separated id or the "#" column suffix, that still holds a
// backquote the name parser should have removed, or that is too long to embed in ids, cannot be
// an identity.
bool is_valid_identity_part(std::string_view part) {
    return !part.empty() && !lineage_name_too_long(part) &&
           part.find_first_of("/#`") == std::string_view::npos;
}

// Names that stand where a dataset would but hold no table of the warehouse's data.
// INFORMATION_SCHEMA follows a dataset, a region or a project and region: its views describe
// the warehouse, and the qualifier before it is no project. _SESSION holds the temporary
// tables of a session, which live in no dataset.
bool holds_no_data_tables(std::string_view dataset) {
    // information_schema is compared through keyword_equals, while _SESSION must match exactly.
    return base::keyword_equals(dataset, "information_schema") || dataset == "_SESSION";
}

// LineageNode's optional fields, in the order of LineageNodeField.
constexpr std::optional<std::string> LineageNode::*kOptionalNodeFields[kLineageNodeFieldCount] = {
    &LineageNode::bq_project,  &LineageNode::dataset,        &LineageNode::table,
    &LineageNode::column,      &LineageNode::data_type,      &LineageNode::mode,
    &LineageNode::description, &LineageNode::defined_by_urn, &LineageNode::source_file,
};

LineageNodeRecord make_node_record(LineageTexts& texts, const LineageNode& node) {
    LineageNodeRecord record;
    record.kind = node.kind;
    record.name = &texts.intern(node.name);
    for (size_t i = 0; i < kLineageNodeFieldCount; ++i) {
        // An absent field is left as the record's default, which complete_node_record and
        // find_lineage_node treat as missing.
        if (const auto& text = node.*kOptionalNodeFields[i])
            record.fields[i] = &texts.intern(*text);
    }
    return record;
}

// Fills what the stored node lacks; never replaces a stored value.
void complete_node_record(LineageTexts& texts, LineageNodeRecord& stored,
                          const LineageNode& incoming) {
    for (size_t i = 0; i < kLineageNodeFieldCount; ++i) {
        const auto& text = incoming.*kOptionalNodeFields[i];
        // For example, a column first stored without data_type gains "STRING" from a later
        // producer, but a description present in both keeps the first one.
        if (!stored.fields[i] && text) stored.fields[i] = &texts.intern(*text);
    }
}

LineageEdgeRecord make_edge_record(LineageTexts& texts, const LineageEdgeAttributes& attributes) {
    return LineageEdgeRecord{attributes.resolution, attributes.sql_role, attributes.sql_provenance,
                             attributes.via ? &texts.intern(*attributes.via) : nullptr};
}

// Tells, once per export, that column edges were left out for the bound.
void warn_column_edge_limit(LineageBuilder& builder) {
    // The flag lives on the builder, so the warning appears once however many edges are refused.
    if (builder.column_edge_limit_reported) return;
    builder.column_edge_limit_reported = true;
    push_lineage_warning(builder.diagnostics,
                         "SQL lineage exceeds the maximum column edge count; further column edges "
                         "omitted",
                         "at most " + std::to_string(kMaxLineageColumnEdges) +
                             " column_derives_from edges are exported; the columns that only the "
                             "omitted edges name are left out too");
}

// Attributes for edges that come from the shape of the data, with no SQL role, provenance or via.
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

const std::string& LineageTexts::intern(std::string_view text) {
    // Looking up before inserting means equal texts share one stored string, and the returned
    // reference is to that stored element.
    auto found = texts_.find(text);
    if (found == texts_.end()) found = texts_.emplace(text).first;
    return *found;
}

void LineageWarnings::add(std::string message, std::string detail) {
    const size_t size = message.size() + detail.size();
    // Once one warning has been left out, every later one is too, even if it would fit, so the
    // list stays an in-order prefix. For example, with 990 of 1000 bytes used, a 20-byte warning
    // is dropped, and a 5-byte one after it is dropped as well. bytes_ never exceeds the maximum,
    // so the subtraction cannot wrap.
    if (left_out_ > 0 || list_.size() >= kMaxLineageWarnings ||
        size > kMaxLineageWarningBytes - bytes_) {
        ++left_out_;
        return;
    }
    bytes_ += size;
    append_warning(list_, std::move(message), std::move(detail));
}

Diagnostics LineageWarnings::finish() && {
    // The summary goes through append_warning directly, so it is not counted against the limits.
    // One left out reads "1 more lineage warning is not reported", and three read "3 more lineage
    // warnings are not reported".
    if (left_out_ > 0) {
        std::string message = std::to_string(left_out_);
        message.append(left_out_ == 1 ? " more lineage warning is not reported"
                                      : " more lineage warnings are not reported");
        append_warning(list_, std::move(message),
                       "an export reports at most " + std::to_string(kMaxLineageWarnings) +
                           " warnings and " + std::to_string(kMaxLineageWarningBytes) +
                           " bytes of warning text");
    }
    return std::move(list_);
}

void LineageWarnings::clear() {
    list_.clear();
    bytes_ = 0;
    left_out_ = 0;
}

base::CallAllowance& LineageBuilder::call_allowance() {
    // Creates and owns an allowance only when none was set. The reference stays valid for the
    // builder's lifetime.
    if (allowance == nullptr) {
        own_allowance = std::make_unique<base::CallAllowance>();
        allowance = own_allowance.get();
    }
    return *allowance;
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
    // Only the project is lowercased; dataset and table keep their case. "orders$20240101" is cut
    // to "orders", while "$x" leaves an empty table, which fails validation.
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
    // Backquotes are removed wherever they appear, not only at the ends. The parts below are views
    // into this local string, and make_table_ref copies them before it returns.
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
            // "t" needs both defaults and "ds.t" needs only the default project. For example,
            // "`my-proj.sales.orders`" gives project my-proj, dataset sales and table orders. An
            // empty name or "a..b" yields an empty part and fails in make_table_ref.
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
    // Column names are lowercased in ids, so "Amount" and "amount" share "…/orders#amount".
    return table_node_id(ref) + "#" + base::to_lower_full(column);
}

std::string job_node_id(const LineageBuilder& builder, std::string_view logical_name) {
    // Built from organization (the placeholder when empty), project, stack and logical name, none
    // of which is validated or lowercased here.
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

void insert_lineage_node(LineageBuilder& builder, const LineageNode& node) {
    // lower_bound serves both the lookup and the insertion hint, so the map is searched only once.
    auto found = builder.nodes.lower_bound(node.id);
    if (found == builder.nodes.end() || found->first != node.id) {
        builder.nodes.emplace_hint(found, builder.texts.intern(node.id),
                                   make_node_record(builder.texts, node));
        return;
    }
    // The first producer fixes kind and name; later ones only complete what is missing.
    complete_node_record(builder.texts, found->second, node);
}

bool insert_lineage_edge(LineageBuilder& builder, std::string_view source_id,
                         std::string_view target_id, LineageRelationship relationship,
                         const LineageEdgeAttributes& attributes) {
    // The lookup uses the caller's views. The stored key is rebuilt from interned texts, so the
    // map never refers to the caller's strings.
    const LineageEdgeKey key{source_id, target_id, relationship};
    auto slot = builder.edges.lower_bound(key);
    if (slot != builder.edges.end() && slot->first == key) {
        // A more trustworthy source (smaller resolution) replaces the whole record; ties keep
        // the first.
        if (attributes.resolution < slot->second.resolution)
            slot->second = make_edge_record(builder.texts, attributes);
        // Returns true for a duplicate whether or not it replaced anything; false means only that
        // the column-edge cap refused a new edge. For example, a structural edge later seen as
        // parsed takes the parsed record.
        return true;
    }
    if (relationship == LineageRelationship::ColumnDerivesFrom) {
        if (builder.column_edges >= kMaxLineageColumnEdges) {
            warn_column_edge_limit(builder);
            return false;
        }
        // Only new column edges count; replacements and other relationships do not.
        ++builder.column_edges;
    }
    const LineageEdgeKey stored{builder.texts.intern(source_id), builder.texts.intern(target_id),
                                relationship};
    builder.edges.emplace_hint(slot, stored, make_edge_record(builder.texts, attributes));
    return true;
}

void ensure_table_node(LineageBuilder& builder, const BigQueryTableRef& ref, LineageNodeKind kind,
                       const std::optional<std::string>& logical_name,
                       const std::optional<std::string>& source_file) {
    // Refs whose project did not resolve add nothing.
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
    // Because the first producer fixes kind, a table first added as Table stays Table even if a
    // later producer passes View.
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
    // The DefinedBy edge points at the resource-graph id; no lineage node with that id is inserted
    // here.
    if (urn) {
        insert_lineage_edge(builder, std::move(table_id), std::move(*urn),
                            LineageRelationship::DefinedBy, structural());
    }
}

void add_column_nodes(LineageBuilder& builder, const BigQueryTableRef& ref,
                      const std::vector<ColumnSpec>& columns) {
    std::string table_id = table_node_id(ref);
    for (const ColumnSpec& spec : columns) {
        // The node id uses the lowercased name, while name and column keep the spelling given.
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
        // Points from the column to the id of its previous name, lowercased alike; no node is
        // inserted for the old column here.
        if (spec.previous_name) {
            insert_lineage_edge(builder, std::move(column_id),
                                table_id + "#" + base::to_lower_full(*spec.previous_name),
                                LineageRelationship::RenamedFrom, structural());
        }
    }
}

void push_lineage_warning(LineageWarnings& warnings, std::string message, std::string detail) {
    warnings.add(std::move(message), std::move(detail));
}

void warn_lineage_name_too_long(LineageWarnings& warnings, std::string_view what,
                                std::string_view resource) {
    std::string message(what);
    // For example, what "table" and resource "orders" give "table 'orders' identity is too long
    // for lineage ids".
    message.append(" '").append(resource).append("' identity is too long for lineage ids");
    push_lineage_warning(warnings, std::move(message),
                         "a project, dataset, table or routine name longer than " +
                             std::to_string(kMaxLineageNameBytes) +
                             " bytes is not embedded in lineage ids; the identity is left out");
}

bool refuse_long_lineage_names(LineageWarnings& warnings, std::string_view what,
                               std::string_view resource,
                               std::initializer_list<std::string_view> names) {
    // Stops at the first name that is too long, so at most one warning is given; true tells the
    // caller to leave the identity out.
    for (std::string_view name : names) {
        if (!lineage_name_too_long(name)) continue;
        warn_lineage_name_too_long(warnings, what, resource);
        return true;
    }
    return false;
}

bool lineage_name_too_long(std::string_view name) {
    // The test is strictly greater, so a name of exactly kMaxLineageNameBytes bytes is accepted.
    return name.size() > kMaxLineageNameBytes;
}

const std::string* lineage_urn_of(const LineageBuilder& builder, std::string_view logical_name) {
    auto found = builder.urn_map.find(logical_name);
    // The pointer is into urn_map and stays valid only while that map is unchanged.
    return found == builder.urn_map.end() ? nullptr : &found->second;
}

std::optional<std::string> lineage_source_file_of(const LineageBuilder& builder,
                                                  std::string_view resource_key) {
    if (const std::string* file = builder.options.source_map.file_of(resource_key)) return *file;
    return std::nullopt;
}

// Rebuilds an owned LineageNode from the interned record; fields the record lacks stay empty.
std::optional<LineageNode> find_lineage_node(const LineageNodeMap& nodes, std::string_view id) {
    const auto found = nodes.find(id);
    if (found == nodes.end()) return std::nullopt;
    const LineageNodeRecord& record = found->second;
    LineageNode node;
    node.id = id;
    node.kind = record.kind;
    node.name = *record.name;
    for (size_t i = 0; i < kLineageNodeFieldCount; ++i) {
        if (record.fields[i]) node.*kOptionalNodeFields[i] = *record.fields[i];
    }
    return node;
}

std::optional<LineageEdgeAttributes> find_lineage_edge(const LineageEdgeMap& edges,
                                                       const LineageEdgeKey& key) {
    const auto found = edges.find(key);
    if (found == edges.end()) return std::nullopt;
    const LineageEdgeRecord& record = found->second;
    LineageEdgeAttributes attributes{record.resolution, record.sql_role, record.sql_provenance,
                                     std::nullopt};
    if (record.via) attributes.via = *record.via;
    return attributes;
}

LineageGraph finish_lineage_graph(LineageBuilder&& builder) {
    LineageGraph graph;
    graph.organization = builder.organization;
    graph.project = builder.options.project;
    graph.stack = builder.options.stack;
    // The texts move with the maps whose records point into them.
    graph.texts = std::move(builder.texts);
    graph.nodes = std::move(builder.nodes);
    graph.edges = std::move(builder.edges);
    return graph;
}

}  // namespace zelkor::core
