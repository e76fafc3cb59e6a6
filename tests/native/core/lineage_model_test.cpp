/*
 * Tests the lineage data model. These cover validating and normalising table references, parsing
 * table names with default project and dataset, and building routine ids. They also check the
 * rules for inserting table and column nodes, merging edges by resolution, the words written for
 * enum values, and the graph produced by finish_lineage_graph: its stamp, ordering and placeholder
 * organization.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/lineage/model.h"

namespace zelkor::core {
namespace {

using Ref = std::optional<BigQueryTableRef>;

// The default project "dp" goes to the constructor. Organization defaults to "acme" unless a test
// passes another.
LineageBuilder make_builder(std::string organization = "acme") {
    LineageOptions options;
    options.organization = std::move(organization);
    options.project = "proj";
    options.stack = "dev";
    return LineageBuilder(std::move(options), std::string("dp"));
}

// Provenance is always left unset, so two results compare equal by resolution, role and via alone.
LineageEdgeAttributes attrs(LineageResolution resolution, std::optional<SqlRole> role = {},
                            std::optional<std::string> via = {}) {
    return LineageEdgeAttributes{resolution, role, std::nullopt, std::move(via)};
}

std::vector<std::string> node_ids(const LineageBuilder& builder) {
    std::vector<std::string> ids;
    for (const auto& [id, node] : builder.nodes) ids.emplace_back(id);
    return ids;
}

// On a miss, the failed expectation is recorded and an empty node returned, so later checks still
// run.
LineageNode node_at(const LineageBuilder& builder, std::string_view id) {
    std::optional<LineageNode> node = find_lineage_node(builder.nodes, id);
    EXPECT_TRUE(node) << id;
    return node.value_or(LineageNode{});
}

// The project is lower-cased while dataset and table keep their case. A "$..." partition suffix is
// stripped from the table. A table that is only a suffix is rejected, as are a slash, "#", a
// backtick or an empty part.
TEST(LineageModel, MakeTableRefValidatesAndNormalises) {
    struct Case {
        const char* project;
        const char* dataset;
        const char* table;
        Ref expected;
    };
    const Case cases[] = {
        {"My-Proj", "Sales", "Orders$2024", BigQueryTableRef{"my-proj", "Sales", "Orders"}},
        // Full lower-casing, not ASCII: the dotted capital I becomes "i" + U+0307.
        {"\xC4\xB0X", "d", "t", BigQueryTableRef{"i\xCC\x87x", "d", "t"}},
        {"p", "d", "$20240101", std::nullopt},
        {"p", "a/b", "t", std::nullopt},
        {"p", "d", "t#1", std::nullopt},
        {"p`", "d", "t", std::nullopt},
        {"", "d", "t", std::nullopt},
        {"p", "", "t", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_table_ref(c.project, c.dataset, c.table), c.expected)
            << c.project << "." << c.dataset << "." << c.table;
    }
}

// A three-part name ignores the defaults. A two-part name needs a default project. A one-part name
// needs both defaults. The default "DP" is lower-cased to "dp". Backticks may quote the whole name
// or each part.
TEST(LineageModel, ParseTableNameUsesDefaultsOnlyForShortNames) {
    const std::optional<std::string> none;
    const std::optional<std::string> dp = "DP";
    const std::optional<std::string> dd = "dd";
    const std::optional<std::string> metadata = "INFORMATION_SCHEMA";
    struct Case {
        const char* name;
        const std::optional<std::string>& project;
        const std::optional<std::string>& dataset;
        Ref expected;
    };
    const Case cases[] = {
        {"`p.d.t`", none, none, BigQueryTableRef{"p", "d", "t"}},
        {"`p`.`d`.`t`", none, none, BigQueryTableRef{"p", "d", "t"}},
        {"p.d.t", dp, dd, BigQueryTableRef{"p", "d", "t"}},
        {"d.t", none, none, std::nullopt},
        {"d.t", dp, none, BigQueryTableRef{"dp", "d", "t"}},
        {"t", dp, none, std::nullopt},
        {"t", none, dd, std::nullopt},
        {"t", dp, dd, BigQueryTableRef{"dp", "dd", "t"}},
        {"a.b.c.d", dp, dd, std::nullopt},
        {"a..c", dp, dd, std::nullopt},
        {"", dp, dd, std::nullopt},
        // Metadata views behind a region, a dataset or nothing are no tables, in any case.
        {"`region-us`.INFORMATION_SCHEMA.JOBS", none, none, std::nullopt},
        {"d.INFORMATION_SCHEMA.TABLES", dp, dd, std::nullopt},
        {"`d.information_schema.Columns`", none, none, std::nullopt},
        {"Information_Schema.SCHEMATA", dp, dd, std::nullopt},
        {"p.region-eu.INFORMATION_SCHEMA.JOBS", dp, dd, std::nullopt},
        {"COLUMNS", dp, metadata, std::nullopt},
        // A session's temporary table lives in no dataset.
        {"_SESSION.t", dp, dd, std::nullopt},
        // Only in the dataset's place.
        {"p.d.INFORMATION_SCHEMA", none, none, BigQueryTableRef{"p", "d", "INFORMATION_SCHEMA"}},
        {"d.information_schemas", dp, none, BigQueryTableRef{"dp", "d", "information_schemas"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_table_name(c.name, c.project, c.dataset), c.expected) << c.name;
    }
}

// The project is lower-cased, while dataset and routine keep their case and "$" is allowed. An
// empty routine, a slash or "#" gives no id.
TEST(LineageModel, RoutineIdsLowerCaseTheProjectOnly) {
    EXPECT_EQ(routine_node_id("My-P", "Ds", "Fn$1"), "bq-routine://my-p/Ds/Fn$1");
    EXPECT_EQ(routine_node_id("p", "d", ""), std::nullopt);
    EXPECT_EQ(routine_node_id("p", "d/x", "r"), std::nullopt);
    EXPECT_EQ(routine_node_id("p", "d", "r#"), std::nullopt);
}

// The first call fixes kind Table. The second, as View, does not change the kind, but it fills in
// the URN, found through urn_map by resource name, and the source file that were still empty.
// Project and dataset nodes are created with the table.
TEST(LineageModel, FirstInsertFixesKindLaterInsertsOnlyComplete) {
    LineageBuilder builder = make_builder();
    builder.urn_map.emplace("view_res", "urn:view");
    const BigQueryTableRef ref{"p", "d", "t"};
    ensure_table_node(builder, ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
    ensure_table_node(builder, ref, LineageNodeKind::View, std::string("view_res"),
                      std::string("Zelkor.yaml"));

    EXPECT_EQ(node_ids(builder), (std::vector<std::string>{"bq://p", "bq://p/d", "bq://p/d/t"}));
    const LineageNode table = node_at(builder, "bq://p/d/t");
    EXPECT_EQ(table.kind, LineageNodeKind::Table);
    EXPECT_EQ(table.defined_by_urn, "urn:view");
    EXPECT_EQ(table.source_file, "Zelkor.yaml");
    EXPECT_TRUE(builder.edges.contains({"bq://p/d/t", "urn:view", LineageRelationship::DefinedBy}));
}

// The first resource's URN and file stay on the node, but each declaring resource adds its own
// defined_by edge.
TEST(LineageModel, TwoDeclaringResourcesKeepFirstUrnAndBothDefinedByEdges) {
    LineageBuilder builder = make_builder();
    builder.urn_map.emplace("a", "urn:a");
    builder.urn_map.emplace("b", "urn:b");
    const BigQueryTableRef ref{"p", "d", "t"};
    ensure_table_node(builder, ref, LineageNodeKind::Table, std::string("a"),
                      std::string("A.yaml"));
    ensure_table_node(builder, ref, LineageNodeKind::Table, std::string("b"),
                      std::string("B.yaml"));
    EXPECT_EQ(node_at(builder, "bq://p/d/t").defined_by_urn, "urn:a");
    EXPECT_EQ(node_at(builder, "bq://p/d/t").source_file, "A.yaml");
    EXPECT_TRUE(builder.edges.contains({"bq://p/d/t", "urn:a", LineageRelationship::DefinedBy}));
    EXPECT_TRUE(builder.edges.contains({"bq://p/d/t", "urn:b", LineageRelationship::DefinedBy}));
}

// A project of "__unresolved__" makes the call add no node and no edge.
TEST(LineageModel, UnresolvedProjectAddsNothing) {
    LineageBuilder builder = make_builder();
    ensure_table_node(builder, BigQueryTableRef{"__unresolved__", "d", "t"}, LineageNodeKind::Table,
                      std::nullopt, std::nullopt);
    EXPECT_TRUE(builder.nodes.empty());
    EXPECT_TRUE(builder.edges.empty());
}

// Trace: Heuristic is stored, then Parsed replaces it. Structural does not replace Parsed, and
// neither does the equal Parsed from DbtModel. The winner's role and via come with it as a whole.
TEST(LineageModel, EdgeMergeKeepsSmallestResolutionWhole) {
    LineageBuilder builder = make_builder();
    const LineageEdgeKey key{"a", "b", LineageRelationship::DerivesFrom};
    insert_lineage_edge(builder, "a", "b", key.relationship,
                        attrs(LineageResolution::Heuristic, SqlRole::View));
    insert_lineage_edge(builder, "a", "b", key.relationship,
                        attrs(LineageResolution::Parsed, SqlRole::JobQuery, "job"));
    insert_lineage_edge(builder, "a", "b", key.relationship, attrs(LineageResolution::Structural));
    // Equal resolution: the first stays.
    insert_lineage_edge(builder, "a", "b", key.relationship,
                        attrs(LineageResolution::Parsed, SqlRole::DbtModel));
    EXPECT_EQ(find_lineage_edge(builder.edges, key),
              attrs(LineageResolution::Parsed, SqlRole::JobQuery, "job"));
}

// All four edges share source "a". The self edge to target "a" comes first, then the three edges
// to "b" in a fixed relationship order that does not depend on insertion order.
TEST(LineageModel, EdgesOrderByRelationshipIndexNotWord) {
    LineageBuilder builder = make_builder();
    for (LineageRelationship r : {LineageRelationship::WritesTo, LineageRelationship::DerivesFrom,
                                  LineageRelationship::Contains}) {
        insert_lineage_edge(builder, "a", "b", r, attrs(LineageResolution::Parsed));
    }
    insert_lineage_edge(builder, "a", "a", LineageRelationship::Calls,
                        attrs(LineageResolution::Parsed));
    LineageGraph graph = finish_lineage_graph(std::move(builder));
    std::vector<std::string> order;
    for (const auto& [key, attributes] : graph.edges) {
        order.push_back(std::string(key.target_id) + ":" +
                        std::string(lineage_word(key.relationship)));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"a:calls", "b:contains", "b:derives_from", "b:writes_to"}));
}

// Both specs map to id "#orderid". The first spec's name and type are kept, while the mode comes
// from the second, which filled an empty field. previous_name adds a renamed_from edge to the
// lower-cased "#old_id" but creates no node for it.
TEST(LineageModel, ColumnsMergeByLowerCasedIdAndRecordRenames) {
    LineageBuilder builder = make_builder();
    const BigQueryTableRef ref{"p", "d", "t"};
    ColumnSpec first;
    first.name = "OrderID";
    first.type = "INT64";
    ColumnSpec second;
    second.name = "orderid";
    second.mode = "REQUIRED";
    second.previous_name = "Old_ID";
    add_column_nodes(builder, ref, {first, second});

    ASSERT_EQ(builder.nodes.size(), 1u);  // the table node is the caller's business
    const LineageNode column = node_at(builder, "bq://p/d/t#orderid");
    EXPECT_EQ(column.kind, LineageNodeKind::Column);
    EXPECT_EQ(column.name, "OrderID");
    EXPECT_EQ(column.column, "OrderID");
    EXPECT_EQ(column.data_type, "INT64");
    EXPECT_EQ(column.mode, "REQUIRED");
    EXPECT_TRUE(builder.edges.contains(
        {"bq://p/d/t", "bq://p/d/t#orderid", LineageRelationship::Contains}));
    EXPECT_TRUE(builder.edges.contains(
        {"bq://p/d/t#orderid", "bq://p/d/t#old_id", LineageRelationship::RenamedFrom}));
}

TEST(LineageModel, GraphIsStampedAndOrderedById) {
    LineageBuilder builder = make_builder("");
    ensure_table_node(builder, BigQueryTableRef{"p", "d", "t"}, LineageNodeKind::Table,
                      std::nullopt, std::nullopt);
    LineageNode job;
    job.id = job_node_id(builder, "nightly");
    job.kind = LineageNodeKind::Job;
    job.name = "nightly";
    insert_lineage_node(builder, job);
    LineageNode routine;
    routine.id = *routine_node_id("p", "d", "r");
    routine.kind = LineageNodeKind::Routine;
    insert_lineage_node(builder, routine);

    LineageGraph graph = finish_lineage_graph(std::move(builder));
    EXPECT_EQ(graph.schema_version, 1u);
    EXPECT_EQ(graph.organization, "organization");
    EXPECT_EQ(graph.project, "proj");
    EXPECT_EQ(graph.stack, "dev");
    std::vector<std::string> ids;
    for (const auto& [id, node] : graph.nodes) ids.emplace_back(id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"bq-job://organization/proj/dev/nightly",
                                        "bq-routine://p/d/r", "bq://p", "bq://p/d", "bq://p/d/t"}));
}

// Each enum value is written as a lower-case word, with underscores between its parts.
TEST(LineageModel, WordsFollowTheFormat) {
    EXPECT_EQ(lineage_word(LineageNodeKind::MaterializedView), "materialized_view");
    EXPECT_EQ(lineage_word(LineageRelationship::ColumnDerivesFrom), "column_derives_from");
    EXPECT_EQ(lineage_word(LineageRelationship::RenamedFrom), "renamed_from");
    EXPECT_EQ(lineage_word(LineageResolution::Heuristic), "heuristic");
    EXPECT_EQ(lineage_word(SqlRole::ScheduledQuery), "scheduled_query");
    EXPECT_EQ(lineage_word(SqlRole::DbtModel), "dbt_model");
    EXPECT_EQ(lineage_word(SqlProvenance::File), "file");
}

}  // namespace
}  // namespace zelkor::core
