#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/lineage/bigquery.h"
#include "lineage_resources_fixture.h"

namespace zelkor::core {
namespace {

using testing::attributes;
using testing::LineageFixture;
using testing::Texts;
using Rel = LineageRelationship;
using Res = LineageResolution;

TEST(BigQueryTable, AddsProjectDatasetAndTableWithUrnAndFile) {
    LineageFixture f(R"yaml(
resources:
  t:
    type: gcp:bigquery/table:Table
    properties: {project: P, datasetId: d, tableId: t$2024}
)yaml",
                     std::nullopt, {{"t", "urn:t"}}, "", "acme", {{"t", "Zelkor.tables.yaml"}});
    f.resolve();
    // Project "P" becomes "p", and the table id "t$2024" is cut at "$" to "t". The dataset and
    // project nodes come from the table alone.
    EXPECT_EQ(f.node_ids(), (Texts{"bq://p", "bq://p/d", "bq://p/d/t"}));
    const std::optional<LineageNode> table = f.node("bq://p/d/t");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, LineageNodeKind::Table);
    EXPECT_EQ(table->defined_by_urn, "urn:t");
    EXPECT_EQ(table->source_file, "Zelkor.tables.yaml");
    EXPECT_TRUE(f.edge("bq://p", "bq://p/d", Rel::Contains));
    EXPECT_TRUE(f.edge("bq://p/d", "bq://p/d/t", Rel::Contains));
    EXPECT_TRUE(f.edge("bq://p/d/t", "urn:t", Rel::DefinedBy));
    EXPECT_TRUE(f.messages().empty());
}

// The project names a config value, so the table has no static identity. It is only placed when a
// default project is supplied.
TEST(BigQueryTable, DynamicProjectFallsBackToDefaultProject) {
    constexpr std::string_view kYaml = R"yaml(
config:
  region: {type: string}
resources:
  t:
    type: gcp:bigquery:Table
    properties: {project: "${region}", datasetId: d, tableId: t}
)yaml";
    LineageFixture without(kYaml, std::nullopt);
    without.resolve();
    // Without a default, nothing is added, not even the dataset node, and exactly one warning is
    // raised.
    EXPECT_TRUE(without.builder.nodes.empty());
    EXPECT_EQ(without.messages(), (Texts{"table 't' identity not statically resolvable | "
                                         "project/dataset/table is dynamic; lineage limited"}));

    LineageFixture with(kYaml, "Fallback");
    with.resolve();
    EXPECT_TRUE(with.node("bq://fallback/d/t"));
    EXPECT_TRUE(with.messages().empty());
}

// The vexa table type is read like the gcp one. A table with both queries analyses each with its
// own SQL role.
TEST(BigQueryTable, ViewAndMaterializedViewQueriesAreBothAnalysed) {
    LineageFixture f(R"yaml(
resources:
  v:
    type: vexa:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {query: "select id from `p.d.a`"}
      materializedView: {query: "select id from `p.d.b`"}
)yaml",
                     std::nullopt);
    f.resolve();
    // When both queries are present, the materialized view decides the kind.
    EXPECT_EQ(f.node("bq://p/d/v")->kind, LineageNodeKind::MaterializedView);
    const std::optional<LineageEdgeAttributes> from_a =
        f.edge("bq://p/d/v", "bq://p/d/a", Rel::DerivesFrom);
    const std::optional<LineageEdgeAttributes> from_b =
        f.edge("bq://p/d/v", "bq://p/d/b", Rel::DerivesFrom);
    ASSERT_TRUE(from_a && from_b);
    EXPECT_EQ(*from_a, attributes(Res::Parsed, SqlRole::View, SqlProvenance::Inline));
    EXPECT_EQ(*from_b, attributes(Res::Parsed, SqlRole::MaterializedView, SqlProvenance::Inline));
    // The column edge was found by the view first and keeps its attributes.
    EXPECT_EQ(*f.edge("bq://p/d/v#id", "bq://p/d/a#id", Rel::ColumnDerivesFrom),
              attributes(Res::Parsed, SqlRole::View, SqlProvenance::Inline));
}

TEST(BigQueryTable, SchemaTextGivesColumns) {
    const auto dir = std::filesystem::temp_directory_path() / "lineage_bigquery_schema";
    std::filesystem::create_directories(dir / "project");
    // The file sits one level above the project directory, so "../outside.json" leaves it and
    // readFile must refuse it.
    std::ofstream(dir / "outside.json") << "[]";
    LineageFixture f(R"yaml(
resources:
  nested:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: n
      schema: '[{"name": "addr", "type": "RECORD", "mode": "NULLABLE", "description": "where",
                 "fields": [{"name": "a", "type": 1}, 7, {"type": "x"}, {"name": "b"}]},
                {"name": "id"}]'
  object:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: o, schema: '{"name": "id"}'}
  yamllist:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: y, schema: [{name: id}]}
  outside:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: f, schema: {fn::readFile: ../outside.json}}
)yaml",
                     std::nullopt, {}, (dir / "project").string());
    f.resolve();
    const std::optional<LineageNode> addr = f.node("bq://p/d/n#addr");
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->data_type, "RECORD");
    EXPECT_EQ(addr->mode, "NULLABLE");
    EXPECT_EQ(addr->description, "where");
    // A nested field's id joins its record's name and its own with a dot.
    const std::optional<LineageNode> nested = f.node("bq://p/d/n#addr.a");
    ASSERT_TRUE(nested);
    EXPECT_FALSE(nested->data_type);  // not a JSON string
    // The entries 7 and {"type": "x"} have no name, so they give no node; they raise no warning
    // either, since only three messages are expected below.
    EXPECT_TRUE(f.node("bq://p/d/n#addr.b"));
    EXPECT_TRUE(f.node("bq://p/d/n#id"));
    // A JSON object instead of an array gives no columns at all.
    EXPECT_FALSE(f.node("bq://p/d/o#id"));
    const Texts messages = f.messages();
    // Messages come in the order of the resources, and a YAML list as the schema counts as dynamic
    // rather than as columns.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              "table 'object' schema is not a JSON column array | columns omitted from lineage");
    EXPECT_EQ(messages[1],
              "yamllist.schema: SQL is not statically resolvable | dynamic expressions (config, "
              "resource outputs, invokes) are skipped by static lineage");
    EXPECT_TRUE(
        messages[2].starts_with("outside.schema: fn::readFile rejected | readFile: path "
                                "'../outside.json' escapes project directory"))
        << messages[2];
}

TEST(BigQueryTable, SchemaColumnNamesAreBounded) {
    // A long record name repeats in front of each nested field: 20,000 fields under a name of
    // 1,000 bytes would give 20 MB of column names from a schema text of a quarter of that.
    std::string schema = "[{\"name\": \"" + std::string(1000, 'r') + "\", \"fields\": [";
    // Each field's id would be 1,000 'r' bytes plus ".a", so 20,000 × 1,002 = 20,040,000 bytes,
    // past the 16,777,216 limit.
    for (int i = 0; i < 20000; ++i) schema += (i ? ", " : "") + std::string("{\"name\": \"a\"}");
    schema += "]}, {\"name\": \"id\"}]";
    LineageFixture f(
        "resources:\n  big:\n    type: gcp:bigquery:Table\n    properties: "
        "{project: p, datasetId: d, tableId: t, schema: '" +
            schema + "'}\n",
        std::nullopt);
    f.resolve();
    // Once the limit is passed, no column of the table is kept, not even the short "id".
    EXPECT_EQ(f.node_ids(), (Texts{"bq://p", "bq://p/d", "bq://p/d/t"}));
    EXPECT_EQ(f.messages(),
              (Texts{"table 'big' schema is too large | columns omitted from lineage; their names "
                     "exceed 16777216 bytes in all"}));
}

TEST(BigQuerySchemaText, RefusesWhatIsNotOneJsonArray) {
    EXPECT_EQ(read_schema_fields(" [] ").index(), 0u);
    // Refused, in order: empty text, an unclosed array, trailing text, an object, a bare string
    // and a malformed member.
    for (std::string_view text : {"", "[", "[] x", "{}", "\"s\"", "[{\"name\": }]"}) {
        EXPECT_EQ(read_schema_fields(text).index(), 1u) << text;
    }
    // Nesting of 128 arrays is accepted and 129 refused.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(read_schema_fields(deep).index(), 0u);
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_EQ(read_schema_fields(too_deep).index(), 1u);
    // The depth limit also holds for arrays nested inside an object member.
    const std::string deep_member =
        "[{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}]";
    EXPECT_EQ(read_schema_fields(deep_member).index(), 1u);
}

// TableSchema names its identity with dataset/table keys. Its "schema" list has no named entry, so
// the columns list is used.
TEST(BigQueryTableSchema, ColumnsFromFirstListWithNamedColumns) {
    LineageFixture f(R"yaml(
variables:
  old: old_name
resources:
  s:
    type: vexa:bigquery:TableSchema
    properties:
      project: p
      dataset: d
      table: t
      schema: [{type: STRING}, plain]
      columns:
        - {name: Renamed, type: INT64, mode: REQUIRED, description: x, alter: rename, alterFrom: "${old}"}
        - {name: kept, alter: Rename, alterFrom: other}
  dynamic:
    type: vexa:bigquery:TableSchema
    properties: {dataset: d, table: t}
)yaml",
                     std::nullopt, {{"s", "urn:s"}});
    f.resolve();
    // Column ids are lowercased while the node keeps the written name.
    const std::optional<LineageNode> renamed = f.node("bq://p/d/t#renamed");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Renamed");
    EXPECT_EQ(renamed->data_type, "INT64");
    EXPECT_EQ(renamed->mode, "REQUIRED");
    // alterFrom "${old}" resolves through the variables to old_name.
    EXPECT_TRUE(f.edge("bq://p/d/t#renamed", "bq://p/d/t#old_name", Rel::RenamedFrom));
    EXPECT_TRUE(f.node("bq://p/d/t#kept"));
    // Only the lowercase "rename" makes a RenamedFrom edge, so "Rename" adds the column alone.
    EXPECT_FALSE(f.edge("bq://p/d/t#kept", "bq://p/d/t#other", Rel::RenamedFrom));
    EXPECT_TRUE(f.edge("bq://p/d/t", "urn:s", Rel::DefinedBy));
    // A schema resource without a static identity is dropped silently.
    EXPECT_TRUE(f.messages().empty());
}

// The table uses dataset/table keys, and the Dataset's gcpProject "P" lowercases to the same
// project node as the table's.
TEST(BigQueryDataset, CompletesTheDatasetNodeThatATableMade) {
    LineageFixture f(R"yaml(
resources:
  t:
    type: gcp:bigquery:Table
    properties: {project: P, dataset: sales, table: t}
  ds:
    type: gcp:bigquery:Dataset
    properties: {gcpProject: P, datasetId: sales, description: Sales data}
  dynamic:
    type: vexa:bigquery:Dataset
    properties: {project: p}
  invalid:
    type: gcp:bigquery:Dataset
    properties: {project: p, datasetId: "a/b"}
)yaml",
                     std::nullopt, {{"ds", "urn:ds"}}, "", "acme", {{"ds", "Zelkor.yaml"}});
    f.resolve();
    const std::optional<LineageNode> dataset = f.node("bq://p/sales");
    ASSERT_TRUE(dataset);
    // The Dataset resource fills in the description, URN and source file of the node the table
    // created.
    EXPECT_EQ(dataset->description, "Sales data");
    EXPECT_EQ(dataset->defined_by_urn, "urn:ds");
    EXPECT_EQ(dataset->source_file, "Zelkor.yaml");
    EXPECT_TRUE(f.edge("bq://p/sales", "urn:ds", Rel::DefinedBy));
    // "invalid" has the id "a/b", which fails validation and adds no node and no warning.
    // "dynamic" lacks datasetId and is the only one reported.
    EXPECT_EQ(f.node_ids(), (Texts{"bq://p", "bq://p/sales", "bq://p/sales/t"}));
    EXPECT_EQ(f.messages(), (Texts{"dataset 'dynamic' identity not statically resolvable | "
                                   "project or datasetId is dynamic; lineage node omitted"}));
}

}  // namespace
}  // namespace zelkor::core
