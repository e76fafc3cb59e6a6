// What one lineage export may spend, shared by all its parts: the call's allowance, the walk's
// static build budget, the export's warnings, and the length of the names its ids embed.
#include <gtest/gtest.h>

#include <string>

#include "core/lineage/declared.h"
#include "core/lineage/export.h"
#include "lineage_resources_fixture.h"

namespace zelkor::core {
namespace {

using testing::LineageFixture;
using testing::Texts;
using Rel = LineageRelationship;

void walk(LineageFixture& f) {
    const Template& t = f.parsed.template_;
    ComponentExpansion expansion;
    walk_lineage_template(f.builder, t, t.resources, t.variables, t.outputs, std::nullopt,
                          expansion);
}

TEST(LineageWarnings, PastEitherBoundOneClosingWarningCountsTheRest) {
    LineageWarnings count_bound;
    for (size_t i = 0; i < kMaxLineageWarnings + 3; ++i) count_bound.add("w", "");
    EXPECT_EQ(count_bound.size(), kMaxLineageWarnings);
    EXPECT_EQ(count_bound.left_out(), 3u);
    const Diagnostics counted = std::move(count_bound).finish();
    ASSERT_EQ(counted.size(), kMaxLineageWarnings + 1);
    EXPECT_EQ(counted.back().message, "3 more lineage warnings are not reported");
    EXPECT_FALSE(counted.back().is_error);

    // A warning too long for the bytes left closes the list: later ones are only counted, so
    // what is reported is the first warnings of the walk.
    LineageWarnings byte_bound;
    byte_bound.add("first", "");
    byte_bound.add("long", std::string(kMaxLineageWarningBytes, 'd'));
    byte_bound.add("short", "");
    EXPECT_TRUE(byte_bound.closed());
    const Diagnostics bytes = std::move(byte_bound).finish();
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes[0].message, "first");
    EXPECT_EQ(bytes[1].message, "2 more lineage warnings are not reported");

    LineageWarnings one;
    for (size_t i = 0; i <= kMaxLineageWarnings; ++i) one.add("w", "");
    EXPECT_EQ(std::move(one).finish().back().message, "1 more lineage warning is not reported");
    EXPECT_TRUE(LineageWarnings{}.empty());
}

TEST(LineageIds, NamesTooLongForAnIdAreRefusedNamingTheResource) {
    const std::string at_bound(kMaxLineageNameBytes, 'n');
    EXPECT_TRUE(make_table_ref("p", "d", at_bound));
    EXPECT_FALSE(make_table_ref("p", at_bound + "n", "t"));
    EXPECT_FALSE(make_table_ref(at_bound + "n", "d", "t"));
    EXPECT_FALSE(parse_table_name("p.d." + at_bound + "n", std::nullopt, std::nullopt));
    EXPECT_FALSE(routine_node_id("p", "d", at_bound + "n"));

    LineageFixture f("variables:\n  long: " + at_bound + "n\n  fits: " + at_bound + R"yaml(
resources:
  ds: {type: gcp:bigquery:Dataset, properties: {datasetId: "${long}"}}
  tbl: {type: gcp:bigquery:Table, properties: {datasetId: d, tableId: "${long}"}}
  kept: {type: gcp:bigquery:Table, properties: {datasetId: d, tableId: "${fits}"}}
  schema: {type: vexa:bigquery:TableSchema, properties: {datasetId: "${long}", tableId: t}}
  fn: {type: gcp:bigquery:Routine, properties: {datasetId: d, routineId: "${long}"}}
  job:
    type: gcp:bigquery:Job
    properties:
      query: {query: select 1, destinationTable: {datasetId: "${long}", tableId: t}}
  proj: {type: vexa:dbt:Project, properties: {gcpProject: p, dataset: d}}
  model: {type: vexa:dbt:Model, properties: {name: "${long}", sql: select 1}}
outputs:
  tableLineage: '{"produces": [["p", "d", "${long}"]], "consumes": [["p", "d", "src"]]}'
)yaml",
                     "p");
    walk(f);
    const std::string detail =
        " identity is too long for lineage ids | a project, dataset, table or routine name "
        "longer than 1024 bytes is not embedded in lineage ids; the identity is left out";
    EXPECT_EQ(f.messages(),
              (Texts{"dbt model 'model'" + detail, "dataset 'ds'" + detail, "table 'tbl'" + detail,
                     "table 'schema'" + detail, "routine 'fn'" + detail, "job 'job'" + detail,
                     "output 'tableLineage'" + detail}));
    // The name at the bound is kept; the job keeps its node without a destination, and the
    // declared output its readable tables.
    EXPECT_TRUE(f.node("bq://p/d/" + at_bound));
    EXPECT_TRUE(f.node("bq://p/d/src"));
    EXPECT_TRUE(f.node("bq-job://acme/app/dev/job"));
    for (const auto& [id, node] : f.builder.nodes)
        EXPECT_LE(id.size(), 2 * kMaxLineageNameBytes) << id.substr(0, 40);
}

TEST(LineageAllowance, DbtRenderingsDrawFromTheCallsAllowance) {
    DbtCollection collection;
    collection.macros["noise"] = {"{{ x }} {{ x }} {{ x }} {{ x }} {{ x }}", {}};
    DbtModel model;
    model.macros["noise"] = "noise";
    // The first rendering replaces the call and its five expressions, and builds some bytes.
    base::CallAllowance allowance(6 * kDbtExpressionUnits + 20);
    size_t bytes_left = kMaxDbtRenderedBytesTotal;
    LineageWarnings first;
    EXPECT_EQ(render_dbt_sql(collection, model, "select {{ noise() }}", "a.sql", first, bytes_left,
                             allowance),
              "select (NULL NULL NULL NULL NULL)");
    EXPECT_EQ(first.size(), 5u);
    // The second cannot pay for its first expression: it ends as its own bounds would.
    LineageWarnings second;
    EXPECT_EQ(render_dbt_sql(collection, model, "select {{ noise() }}", "b.sql", second, bytes_left,
                             allowance),
              "select NULL");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].message, "b.sql: dbt expansion exceeded the export's work allowance");
    EXPECT_EQ(second[0].detail,
              "remaining expressions replaced with NULL; one export may spend about as much work "
              "as its project's size pays for");
}

TEST(LineageAllowance, ADeclaredDocumentIsAddedOnceAndPaidOnce) {
    // Document a: two produced and two consumed tables, and an entry that cannot be read;
    // document b: one produced and three consumed tables.
    const std::string a =
        R"({"produces": [["p", "o", "x"], ["p", "o", "y"]], "consumes": [["p", "i", "s"],)"
        R"( ["p", "i", "t"]], "columnLineage": [{"output": "nodot"}]})";
    const std::string b =
        R"({"produces": [["p", "o", "z"]], "consumes": [["p", "i", "u"], ["p", "i", "v"],)"
        R"( ["p", "i", "w"]]})";
    LineageFixture f("variables:\n  a: '" + a + "'\n  b: '" + b +
                         "'\noutputs:\n  aLineage: ${a}\n  bLineage: ${b}\n  cLineage: ${a}\n",
                     std::nullopt);
    // a costs four tables and four pairs; b's four tables fit, its three pairs do not.
    const uint64_t a_units = 4 * kDeclaredEntityUnits + 4 * kDeclaredTablePairUnits;
    const uint64_t b_tables = 4 * kDeclaredEntityUnits;
    base::CallAllowance allowance(a_units + b_tables + 3 * kDeclaredTablePairUnits - 1);
    f.builder.allowance = &allowance;
    const Template& t = f.parsed.template_;
    const VariableTable table = make_variable_table(t.variables);
    LiteralMemo memo;  // draws nothing: the units above are the documents' alone
    for (const NamedExpr& output : t.outputs)
        read_declared_lineage(f.builder, output, StaticScope{table, memo});

    const std::string unreadable =
        "declared columnLineage output 'nodot' unparseable | use project.dataset.table.column";
    // cLineage names a again: it adds nothing new and pays nothing, and gives a's warnings.
    EXPECT_EQ(f.messages(),
              (Texts{unreadable,
                     "output 'bLineage' table pairs exceed the export's work allowance | "
                     "table-level edges omitted; one export may spend about as much work as "
                     "its project's size pays for",
                     unreadable}));
    EXPECT_EQ(allowance.left(), 3 * kDeclaredTablePairUnits - 1);
    for (std::string_view product : {"bq://p/o/x", "bq://p/o/y"}) {
        for (std::string_view source : {"bq://p/i/s", "bq://p/i/t"})
            EXPECT_TRUE(f.edge(product, source, Rel::DerivesFrom)) << product << source;
    }
    EXPECT_TRUE(f.node("bq://p/o/z"));
    EXPECT_TRUE(f.node("bq://p/i/w"));
    EXPECT_FALSE(f.edge("bq://p/o/z", "bq://p/i/w", Rel::DerivesFrom));
}

// A component whose body builds a text of a kilobyte and names a table by it, and `instances`
// instances of it.
std::string building_component(size_t instances) {
    std::string yaml = R"yaml(components:
  Wide:
    variables:
      half: )yaml" + std::string(500, 'h') +
                       R"yaml(
      ds: ${half}${half}
    resources:
      t: {type: gcp:bigquery:Table, properties: {datasetId: d, tableId: "${ds}"}}
resources:
)yaml";
    for (size_t i = 0; i < instances; ++i) yaml += "  i" + std::to_string(i) + ": {type: Wide}\n";
    return yaml;
}

TEST(LineageWalk, StaticResolutionOfAllInstancesSharesOneBudget) {
    // What one instance builds, and what that costs from the allowance.
    LineageFixture one(building_component(1), "p");
    base::CallAllowance measure;
    one.builder.allowance = &measure;
    walk(one);
    ASSERT_TRUE(one.messages().empty());
    const size_t per_instance = kMaxStaticBuildBytes - one.builder.static_build_budget;
    const uint64_t instance_units = measure.spent();
    ASSERT_GT(per_instance, 1000u);
    ASSERT_GE(instance_units, per_instance / kStaticBuildBytesPerUnit);

    // The fourth instance runs out on its way; the warning comes once its body is done.
    const Texts past_three = {
        "table 'i3.t' identity not statically resolvable",
        "static resolution exceeds the maximum work; further values are treated as not literal",
        "table 'i4.t' identity not statically resolvable"};
    auto messages = [](const LineageFixture& f) {
        Texts out;
        for (const Diagnostic& d : f.builder.diagnostics) out.push_back(d.message);
        return out;
    };
    // Three instances' worth of the walk's build budget: the fourth and fifth resolve nothing.
    LineageFixture budget(building_component(5), "p");
    budget.builder.static_build_budget = 3 * per_instance + per_instance / 2;
    walk(budget);
    EXPECT_EQ(messages(budget), past_three);

    // The same through the call's allowance, which every memo of the walk draws from.
    base::CallAllowance allowance(3 * instance_units + instance_units / 2);
    LineageFixture drawn(building_component(5), "p");
    drawn.builder.allowance = &allowance;
    walk(drawn);
    EXPECT_EQ(messages(drawn), past_three);
}

}  // namespace
}  // namespace zelkor::core
