// The lineage graph: BigQuery data objects as nodes with cloud-scoped ids, so that the exports
// of independent stacks join on the same ids, and the edges between them. Producers only add;
// two merge rules decide what a second insert of the same node or edge does.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/call_allowance.h"
#include "base/keyed_hash.h"
#include "core/diag.h"
#include "core/limits.h"
#include "core/multi_file.h"

namespace zelkor::core {

// Value words. The order of each enumeration is part of the format: relationships order the
// edge key, resolutions decide merges (a smaller one wins).
enum class LineageNodeKind : uint8_t {
    Project,
    Dataset,
    Table,
    View,
    MaterializedView,
    Column,
    Routine,
    Job,
};

enum class LineageRelationship : uint8_t {
    Contains,
    DerivesFrom,
    ColumnDerivesFrom,
    WritesTo,
    Calls,
    DefinedBy,
    RenamedFrom,
};

enum class LineageResolution : uint8_t {
    Declared,
    Parsed,
    Structural,
    Heuristic,
};

enum class SqlRole : uint8_t {
    View,
    MaterializedView,
    RoutineBody,
    JobQuery,
    ScheduledQuery,
    SqlScript,
    DbtModel,
};

enum class SqlProvenance : uint8_t {
    Inline,  // written in the template
    File,    // read through fn::readFile
};

// "table", "derives_from", "parsed", "job_query", "inline", ...
std::string_view lineage_word(LineageNodeKind kind);
std::string_view lineage_word(LineageRelationship relationship);
std::string_view lineage_word(LineageResolution resolution);
std::string_view lineage_word(SqlRole role);
std::string_view lineage_word(SqlProvenance provenance);

inline constexpr uint64_t GRAPH_SCHEMA_VERSION = 1;
// Stamped on nodes, edges and job ids when the export has no organization.
inline constexpr std::string_view ORGANIZATION_PLACEHOLDER = "organization";
// The project a dbt rendering writes for a table it cannot place; never a real node.
inline constexpr std::string_view UNRESOLVED_PROJECT = "__unresolved__";

// A node as a producer hands it to insert_lineage_node. The export's organization, project and
// stack are stamped on every node when the graph is written out.
struct LineageNode {
    std::string id;
    LineageNodeKind kind = LineageNodeKind::Table;
    std::string name;
    std::optional<std::string> bq_project;  // lower-cased
    std::optional<std::string> dataset;
    std::optional<std::string> table;
    std::optional<std::string> column;  // as written
    std::optional<std::string> data_type;
    std::optional<std::string> mode;
    std::optional<std::string> description;
    std::optional<std::string> defined_by_urn;
    std::optional<std::string> source_file;

    bool operator==(const LineageNode&) const = default;
};

// The optional texts of a stored node, in the order of LineageNode's fields.
enum class LineageNodeField : uint8_t {
    BqProject,
    Dataset,
    Table,
    Column,
    DataType,
    Mode,
    Description,
    DefinedByUrn,
    SourceFile,
};
inline constexpr size_t kLineageNodeFieldCount =
    static_cast<size_t>(LineageNodeField::SourceFile) + 1;

// Each distinct text of one export, held once. Ids recur on every edge that names them and a
// column node repeats its table's project, dataset and table, so the graph points into this pool
// instead of holding a copy, and often an allocation, per use. A text stays at its address for
// the life of the pool, moves of the pool included; the pool cannot be copied, as the graph's
// pointers would still name the original.
class LineageTexts {
public:
    LineageTexts() = default;
    LineageTexts(LineageTexts&&) = default;
    LineageTexts& operator=(LineageTexts&&) = default;
    LineageTexts(const LineageTexts&) = delete;
    LineageTexts& operator=(const LineageTexts&) = delete;

    // The pool's copy of `text`, made on first use.
    const std::string& intern(std::string_view text);

private:
    // Texts come from the input, so the hash is keyed; the set's order is never read.
    std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>> texts_;
};

// A node as the graph keeps it, its id being its key in the node map. Every text points into
// the graph's pool; an absent optional field is null.
struct LineageNodeRecord {
    LineageNodeKind kind = LineageNodeKind::Table;
    const std::string* name = nullptr;
    std::array<const std::string*, kLineageNodeFieldCount> fields{};

    const std::string* field(LineageNodeField which) const {
        return fields[static_cast<size_t>(which)];
    }
};

struct LineageEdgeAttributes {
    LineageResolution resolution = LineageResolution::Structural;
    std::optional<SqlRole> sql_role;
    std::optional<SqlProvenance> sql_provenance;
    // The job or routine on whose behalf a table-to-table edge was found.
    std::optional<std::string> via;

    bool operator==(const LineageEdgeAttributes&) const = default;
};

// The attributes of an edge as the graph keeps them: the via id points into the graph's pool.
struct LineageEdgeRecord {
    LineageResolution resolution = LineageResolution::Structural;
    std::optional<SqlRole> sql_role;
    std::optional<SqlProvenance> sql_provenance;
    const std::string* via = nullptr;
};

// Orders edges by source id, target id (both byte-wise), then relationship index. Stored keys
// view the graph's pool.
struct LineageEdgeKey {
    std::string_view source_id;
    std::string_view target_id;
    LineageRelationship relationship = LineageRelationship::Contains;

    auto operator<=>(const LineageEdgeKey&) const = default;
    bool operator==(const LineageEdgeKey&) const = default;
};

// Nodes by id and edges by key: the output orders.
using LineageNodeMap = std::map<std::string_view, LineageNodeRecord, std::less<>>;
using LineageEdgeMap = std::map<LineageEdgeKey, LineageEdgeRecord>;

// The finished graph, in output order. Its maps point into `texts`, so they move with it.
struct LineageGraph {
    uint64_t schema_version = GRAPH_SCHEMA_VERSION;
    std::string organization;  // the placeholder when the export has none
    std::string project;
    std::string stack;
    LineageTexts texts;
    LineageNodeMap nodes;
    LineageEdgeMap edges;
};

// A validated table identity: all three parts non-empty, none holding "/", "#" or a backquote;
// project lower-cased, table cut at its first "$". Made only by make_table_ref. A dataset
// identity is one whose table is "_".
struct BigQueryTableRef {
    std::string project;
    std::string dataset;
    std::string table;

    bool operator==(const BigQueryTableRef&) const = default;
};

// One column handed to add_column_nodes.
struct ColumnSpec {
    std::string name;  // as written
    std::optional<std::string> type;
    std::optional<std::string> mode;
    std::optional<std::string> description;
    std::optional<std::string> previous_name;  // the name before a rename
};

struct LineageOptions {
    std::string organization;  // as resolved; may be empty
    std::string project;
    std::string stack;
    std::string project_dir;  // fn::readFile paths in SQL properties resolve against it
    SourceMap source_map;
};

// One entry of the SQL-source registry: where a resource type keeps SQL text.
struct SqlSource {
    std::string_view type;
    std::string_view path;  // dotted property path
    SqlRole role;
};

inline constexpr SqlSource BUILTIN_SQL_SOURCES[] = {
    {"gcp:bigquery:Table", "view.query", SqlRole::View},
    {"gcp:bigquery:Table", "materializedView.query", SqlRole::MaterializedView},
    {"gcp:bigquery:Routine", "definitionBody", SqlRole::RoutineBody},
    {"gcp:bigquery:Job", "query.query", SqlRole::JobQuery},
    {"gcp:bigquery:DataTransferConfig", "params.query", SqlRole::ScheduledQuery},
    {"vexa:bigquery:Table", "view.query", SqlRole::View},
    {"vexa:bigquery:Table", "materializedView.query", SqlRole::MaterializedView},
    {"vexa:dbt:Model", "sql", SqlRole::DbtModel},
    {"vexa:scheduler:SqlJob", "sql", SqlRole::SqlScript},
};

// The warnings of one export, bounded by kMaxLineageWarnings and kMaxLineageWarningBytes: once
// one warning is left out so are all later ones, which are only counted, so that what is
// reported is the first warnings of the walk. Reads like the list it holds.
class LineageWarnings {
public:
    void add(std::string message, std::string detail);
    // Whether further warnings are only counted: a producer may then skip making their text.
    bool closed() const { return left_out_ > 0; }
    size_t left_out() const { return left_out_; }

    // The list, ended by one warning that counts the ones left out, when any were.
    Diagnostics finish() &&;

    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const Diagnostic& operator[](size_t index) const { return list_[index]; }
    const Diagnostic& front() const { return list_.front(); }
    const Diagnostic& back() const { return list_.back(); }
    Diagnostics::const_iterator begin() const { return list_.begin(); }
    Diagnostics::const_iterator end() const { return list_.end(); }
    void clear();

private:
    Diagnostics list_;
    size_t bytes_ = 0;
    size_t left_out_ = 0;
};

// The declared-lineage documents of one export, each read once (declared.cpp).
struct DeclaredDocuments;

// The analyses of the SQL texts of one export (sql_analysis.cpp).
struct SqlAnalysisCache;

// The state of one export: filled by the producers, read once by the serialisation.
struct LineageBuilder {
    std::vector<SqlSource> registry;
    LineageOptions options;
    std::string organization;  // stamped on nodes and edges: the placeholder when empty
    std::optional<std::string> default_project;
    // Resource logical name to dependency-graph node id; lookups only.
    std::unordered_map<std::string, std::string, SourceMap::Hash, std::equal_to<>> urn_map;
    // The texts of the nodes and edges below, which point into it.
    LineageTexts texts;
    LineageNodeMap nodes;
    LineageEdgeMap edges;
    LineageWarnings diagnostics;  // warnings only, bounded
    // column_derives_from edges in `edges`, and whether one was left out for the bound.
    size_t column_edges = 0;
    bool column_edge_limit_reported = false;
    // The SQL, schema and declared-lineage text this export may still analyse.
    size_t text_bytes_left = kMaxLineageTextTotalBytes;
    // What the dbt rendering passes of this export may still build.
    size_t dbt_rendered_bytes_left = kMaxDbtRenderedBytesTotal;
    // Bytes that the static resolutions of the rest of the walk may still build: each body's
    // memo starts from what the previous one left, as in the dependency graph.
    size_t static_build_budget = kMaxStaticBuildBytes;
    bool static_build_reported = false;
    // The declared-lineage documents read so far, by text.
    std::shared_ptr<DeclaredDocuments> declared_documents;
    // The allowance of the export call, which every bounded unit of the walk draws from; null
    // gives the builder one of its own (tests): use call_allowance().
    base::CallAllowance* allowance = nullptr;
    std::unique_ptr<base::CallAllowance> own_allowance;
    // Each SQL text of the export analysed once, for every place that names it; made on first
    // use.
    std::shared_ptr<SqlAnalysisCache> sql_analyses;

    base::CallAllowance& call_allowance();

    // An empty builder with the nine built-in SQL sources; the organization stamped is the
    // options' organization, or the placeholder when that is empty.
    LineageBuilder(LineageOptions options, std::optional<std::string> default_project);
};

// Identity and ids. A part longer than kMaxLineageNameBytes makes no identity.
bool lineage_name_too_long(std::string_view name);
std::optional<BigQueryTableRef> make_table_ref(std::string_view project, std::string_view dataset,
                                               std::string_view table);
std::optional<BigQueryTableRef> parse_table_name(std::string_view name,
                                                 const std::optional<std::string>& default_project,
                                                 const std::optional<std::string>& default_dataset);
std::optional<std::string> routine_node_id(std::string_view project, std::string_view dataset,
                                           std::string_view routine);
std::string project_node_id(const BigQueryTableRef& ref);  // "bq://p"
std::string dataset_node_id(const BigQueryTableRef& ref);  // "bq://p/d"
std::string table_node_id(const BigQueryTableRef& ref);    // "bq://p/d/t"
// "bq://p/d/t#c" with the column lower-cased.
std::string column_node_id(const BigQueryTableRef& ref, std::string_view column);
// "bq-job://{organization}/{project}/{stack}/{logical name}" with the builder's stamps.
std::string job_node_id(const LineageBuilder& builder, std::string_view logical_name);

// Inserts, with the merge rules. A new column_derives_from edge past kMaxLineageColumnEdges is
// left out, with one warning for the export; insert_lineage_edge tells whether the edge is in
// the graph afterwards, so that a producer adds no column node for an edge left out.
void insert_lineage_node(LineageBuilder& builder, const LineageNode& node);
bool insert_lineage_edge(LineageBuilder& builder, std::string_view source_id,
                         std::string_view target_id, LineageRelationship relationship,
                         const LineageEdgeAttributes& attributes);
// Adds the project, dataset and table nodes of `ref` with their contains edges and, when the
// URN map knows `logical_name`, the table's defined_by edge. Does nothing for the unresolved
// project.
void ensure_table_node(LineageBuilder& builder, const BigQueryTableRef& ref, LineageNodeKind kind,
                       const std::optional<std::string>& logical_name,
                       const std::optional<std::string>& source_file);
// Adds column nodes of `ref` (not the table node) with their contains and renamed_from edges.
void add_column_nodes(LineageBuilder& builder, const BigQueryTableRef& ref,
                      const std::vector<ColumnSpec>& columns);
void push_lineage_warning(LineageWarnings& warnings, std::string message, std::string detail);
// The warning for a resource (`what` is "table", "dataset", ...) that names a project, dataset,
// table or routine too long for the lineage ids that would embed it.
void warn_lineage_name_too_long(LineageWarnings& warnings, std::string_view what,
                                std::string_view resource);
// True, after that warning, when one of `names` is too long (`what` is "table", "dataset", ...),
// when one of `names` is too long for the lineage ids that would embed it.
bool refuse_long_lineage_names(LineageWarnings& warnings, std::string_view what,
                               std::string_view resource,
                               std::initializer_list<std::string_view> names);

// The URN that the dependency graph gave a logical name, or null.
const std::string* lineage_urn_of(const LineageBuilder& builder, std::string_view logical_name);
// The file that declares a resource's own mapping key, or none.
std::optional<std::string> lineage_source_file_of(const LineageBuilder& builder,
                                                  std::string_view resource_key);

// The node of `id` as a producer would hand it over, or none.
std::optional<LineageNode> find_lineage_node(const LineageNodeMap& nodes, std::string_view id);
// The attributes of the edge of `key` as a producer would hand them over, or none.
std::optional<LineageEdgeAttributes> find_lineage_edge(const LineageEdgeMap& edges,
                                                       const LineageEdgeKey& key);

// The graph in output order with the organization, project and stack to stamp on every node and
// edge; takes over the builder's nodes, edges and texts.
LineageGraph finish_lineage_graph(LineageBuilder&& builder);

}  // namespace zelkor::core
