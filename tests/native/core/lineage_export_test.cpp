/*
 * Tests that walk templates into lineage and export whole graphs. One test covers choosing the
 * default BigQuery project from an argument or from gcp:project config. Others drive
 * walk_lineage_template over a LineageFixture, covering dbt model refs, component expansion under
 * dotted names, the depth, instance and resource bounds on expansion, and declared outputs
 * selected by name. The last tests go through export_lineage_graph: a broken dependency graph
 * stops the export, and a job node is checked for its id, defined_by URN and placeholder
 * organization.
 */
#include <gtest/gtest.h>

#include "core/lineage/export.h"
#include "lineage_resources_fixture.h"

namespace zelkor::core {
namespace {

// An export as one call makes it, with an allowance of its own.
LineageExportResult export_with_own_allowance(const PreparedExportProject& prepared,
                                              const std::string& project_dir,
                                              const SchemaStore* schema,
                                              const std::optional<std::string>& default_project) {
    // A default-constructed allowance for each call, so no budget carries over between exports.
    base::CallAllowance allowance;
    return export_lineage_graph(prepared, project_dir, schema, default_project, allowance);
}

using testing::LineageFixture;
using testing::Texts;
using Rel = LineageRelationship;

// Walks the fixture's template into its builder. The expansion stack must be empty afterwards,
// showing that every component entered was also left.
LineageFixture& walk(LineageFixture& f) {
    const Template& t = f.parsed.template_;
    ComponentExpansion expansion;
    walk_lineage_template(f.builder, t, t.resources, t.variables, t.outputs, std::nullopt,
                          expansion);
    EXPECT_TRUE(expansion.stack.empty());
    return f;
}

// A non-empty argument wins over config. A literal gcp:project or its declared default is used
// next. An interpolated value, a typed entry without a default, or a key spelled "GCP:project"
// gives no project.
TEST(DefaultBigQueryProject, ArgumentThenFirstGcpProjectEntry) {
    struct Case {
        std::string_view yaml;
        std::optional<std::string> argument;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"config:\n  gcp:project: lit\n", std::nullopt, "lit"},
        // An empty argument is a default project too; the config is not consulted.
        {"config:\n  gcp:project: lit\n", "", ""},
        {"config:\n  gcp:project: {type: string, default: dflt}\n", std::nullopt, "dflt"},
        {"config:\n  other: x\n  gcp:project: \"${other}\"\n", std::nullopt, std::nullopt},
        {"config:\n  gcp:project: {type: string}\n", std::nullopt, std::nullopt},
        {"config:\n  GCP:project: x\n", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        LineageFixture f(c.yaml, std::nullopt);
        EXPECT_EQ(default_bq_project_of(f.parsed.template_, c.argument), c.expected) << c.yaml;
    }
}

// a's modelRefs point at b, giving a Structural derives_from edge. Both models sit in the p/d
// given by the dbt Project. The "gone" ref to a missing resource adds nothing. The URN given for
// "a" adds a defined_by edge.
TEST(LineageWalk, DbtModelRefsGiveStructuralEdges) {
    LineageFixture f(R"yaml(
resources:
  proj: {type: vexa:dbt:Project, properties: {project: p, dataset: d}}
  a: {type: vexa:dbt:Model, properties: {modelRefs: {b: "${b}", gone: "${nothing}"}}}
  b: {type: vexa:dbt:Model}
)yaml",
                     std::nullopt, {{"a", "urn:a"}});
    walk(f);
    ASSERT_TRUE(f.edge("bq://p/d/a", "bq://p/d/b", Rel::DerivesFrom));
    EXPECT_EQ(f.edge("bq://p/d/a", "bq://p/d/b", Rel::DerivesFrom)->resolution,
              LineageResolution::Structural);
    EXPECT_TRUE(f.edge("bq://p/d/a", "urn:a", Rel::DefinedBy));
    EXPECT_EQ(f.node_ids(), (Texts{"bq://p", "bq://p/d", "bq://p/d/a", "bq://p/d/b"}));
}

// Types "pkg:index:Warehouse", "pkg:Warehouse" and bare "Warehouse" all resolve to the component.
// Warehouse instantiates itself through "again", so expansion is refused once under "top" and once
// under "outer.inner". That gives two identical messages.
TEST(LineageWalk, ComponentsExpandUnderDottedNames) {
    LineageFixture f(R"yaml(
name: pkg
components:
  Warehouse:
    variables: {ds: wh}
    resources:
      table:
        type: gcp:bigquery:Table
        properties: {project: p, datasetId: "${ds}", tableId: t}
      again:
        type: pkg:Warehouse
  Other:
    resources:
      inner:
        type: Warehouse
resources:
  top:
    type: pkg:index:Warehouse
  outer:
    type: Other
)yaml",
                     std::nullopt, {{"top.table", "urn:top.table"}});
    walk(f);
    // The table of "top" was added first and keeps its URN; the nested instances reuse it.
    EXPECT_EQ(f.node("bq://p/wh/t")->defined_by_urn, "urn:top.table");
    const std::string truncated =
        "component 'Warehouse' expansion truncated in lineage | recursive or too-deep component "
        "instantiation";
    EXPECT_EQ(f.messages(), (Texts{truncated, truncated}));
}

// Components C0 .. C{count-1}, each holding `fanout` instances of the next one; the top body
// holds one instance of C0.
std::string component_chain(size_t count, size_t fanout) {
    // Only the last component holds a leaf resource. Each earlier one holds fanout instances of
    // the next, e.g. count 3 and fanout 2 give C0 with i0, i1 of C1, C1 with i0, i1 of C2, and C2
    // with one leaf.
    std::string yaml = "components:\n";
    for (size_t i = 0; i < count; ++i) {
        const std::string next = "C" + std::to_string(i + 1);
        yaml.append("  C").append(std::to_string(i)).append(":\n    resources:\n");
        if (i + 1 == count) yaml.append("      leaf: {type: x:y:Leaf}\n");
        for (size_t k = 0; i + 1 < count && k < fanout; ++k)
            yaml.append("      i")
                .append(std::to_string(k))
                .append(": {type: ")
                .append(next)
                .append("}\n");
    }
    return yaml.append("resources:\n  top: {type: C0}\n");
}

// The chain of 33 components needs 33 nested levels. Expansion of C32, the 33rd, is refused with
// one message. The chain of 32 expands fully.
TEST(LineageWalk, ComponentDepthAndInstanceBounds) {
    // 32 nested components expand; the 33rd level is refused.
    LineageFixture deep(component_chain(33, 1), std::nullopt);
    walk(deep);
    EXPECT_EQ(deep.messages(), (Texts{"component 'C32' expansion truncated in lineage | recursive "
                                      "or too-deep component instantiation"}));
    LineageFixture fits(component_chain(32, 1), std::nullopt);
    walk(fits);
    EXPECT_TRUE(fits.messages().empty());

    // 1 + 10 + 100 + 1000 + 10000 instances: the last level passes the instance budget.
    LineageFixture wide(component_chain(5, 10), std::nullopt);
    walk(wide);
    // Depth first, each C1 instance expands 1111 bodies: after nine of them the budget of 10000
    // (with the top instance) is spent exactly, and the tenth C1 instance is refused.
    EXPECT_EQ(wide.messages(), (Texts{"component 'C1' expansion truncated in lineage | too many "
                                      "component instances in one stack"}));
}

// The resource budget is thus 100,000: a and b use 50,000 each, and c is refused.
TEST(LineageWalk, ComponentResourceBound) {
    // Two instances of a body of 50,000 resources fill the budget exactly; a third is refused.
    std::string yaml = "components:\n  Big:\n    resources:\n";
    for (int i = 0; i < 50000; ++i) yaml += "      r" + std::to_string(i) + ": {type: x:y:Z}\n";
    yaml += "resources:\n  a: {type: Big}\n  b: {type: Big}\n  c: {type: Big}\n";
    LineageFixture f(yaml, std::nullopt);
    walk(f);
    EXPECT_EQ(f.messages(), (Texts{"component 'Big' expansion truncated in lineage | too many "
                                   "component resources in one stack"}));
}

// Variables are read against the same budget as resources: a and b read 800,000, and c would bring
// it to 1,200,000.
TEST(LineageWalk, ComponentVariablesCountTowardsTheResourceBound) {
    // A body of 400,000 variables: two instances read 800,000 of them; a third would pass the
    // million that component expansion may read.
    std::string yaml = "components:\n  Big:\n    variables:\n";
    for (int i = 0; i < 400000; ++i) yaml += "      v" + std::to_string(i) + ": x\n";
    yaml += "resources:\n  a: {type: Big}\n  b: {type: Big}\n  c: {type: Big}\n";
    LineageFixture f(yaml, std::nullopt);
    walk(f);
    EXPECT_EQ(f.messages(), (Texts{"component 'Big' expansion truncated in lineage | too many "
                                   "component resources in one stack"}));
}

// Only "salesLineage" qualifies. "lineageInfo" does not end in "Lineage", and "SALESLINEAGE" has
// the wrong case. The fixture's "p" supplies the project that the document omits.
TEST(LineageWalk, DeclaredLineageOutputsByName) {
    LineageFixture f(R"yaml(
outputs:
  salesLineage: '{"produces": [{"dataset": "d", "table": "out"}]}'
  lineageInfo: '{"produces": [{"dataset": "d", "table": "ignored"}]}'
  SALESLINEAGE: '{"produces": [{"dataset": "d", "table": "ignored2"}]}'
)yaml",
                     "p");
    walk(f);
    EXPECT_EQ(f.node_ids(), (Texts{"bq://p", "bq://p/d", "bq://p/d/out"}));
}

// "${b}" refers to no resource, so building the dependency graph fails and the export returns not
// ok with a prefixed error.
TEST(LineageExport, DependencyGraphErrorsStopTheExport) {
    PreparedExportProject prepared;
    prepared.loaded.template_ =
        parse_template_source("resources:\n  a:\n    type: x:y:Z\n    properties: {v: \"${b}\"}\n")
            .template_;
    // The second and third values reappear as "app" and "dev" in the job's id and URN below.
    prepared.context = {"", "app", "dev"};
    const LineageExportResult result =
        export_with_own_allowance(prepared, "", nullptr, std::nullopt);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.starts_with("Failed to export dependency graph: error: "))
        << result.error;
}

TEST(LineageExport, UrnsOfTheDependencyGraphAndPlaceholderOrganization) {
    PreparedExportProject prepared;
    prepared.loaded.template_ = parse_template_source(R"yaml(
config:
  gcp:project: P
resources:
  job:
    type: gcp:bigquery:Job
    properties: {query: {query: "select 1"}}
)yaml")
                                    .template_;
    prepared.context = {"", "app", "dev"};
    const LineageExportResult result =
        export_with_own_allowance(prepared, "", nullptr, std::nullopt);
    // A query of "select 1" reads no table, so the job is the only node.
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.graph.nodes.size(), 1u);
    const std::string_view job_id = result.graph.nodes.begin()->first;
    EXPECT_EQ(job_id, "bq-job://organization/app/dev/job");
    const LineageNode job = find_lineage_node(result.graph.nodes, job_id).value();
    ASSERT_TRUE(job.defined_by_urn);
    EXPECT_TRUE(job.defined_by_urn->starts_with("urn:zelkor:dev::app::")) << *job.defined_by_urn;
    // No organization was given, so the placeholder "organization" appears both in the graph and
    // in the job id.
    EXPECT_EQ(result.graph.organization, "organization");
}

}  // namespace
}  // namespace zelkor::core
