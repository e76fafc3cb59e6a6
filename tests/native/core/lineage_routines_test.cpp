/*
 * Checks how resources become lineage: which SQL sources a type has, and how BigQuery jobs,
 * scheduled queries, SQL jobs, routines and dbt models turn into nodes and edges. Each test builds
 * a LineageFixture from a small template and resolves every resource. It then reads back node ids,
 * edge attributes and warnings. Node ids embed the organization, "app" and "dev", and projects
 * appear lowercased.
 */
#include <gtest/gtest.h>

#include "core/lineage/routines.h"
#include "lineage_resources_fixture.h"

namespace zelkor::core {
namespace {

using testing::attributes;
using testing::LineageFixture;
using testing::Texts;
using Rel = LineageRelationship;
using Res = LineageResolution;

TEST(SqlSources, MatchTypeAsWrittenOrCanonical) {
    const std::vector<SqlSource> registry(std::begin(BUILTIN_SQL_SOURCES),
                                          std::end(BUILTIN_SQL_SOURCES));
    // The canonical form "gcp:bigquery/table:Table" has two SQL sources. The lowercase "table"
    // matches none, so the lookup is case sensitive.
    EXPECT_EQ(sql_sources_for_type(registry, "gcp:bigquery/table:Table").size(), 2u);
    const auto dbt = sql_sources_for_type(registry, "vexa:dbt/model:Model");
    ASSERT_EQ(dbt.size(), 1u);
    EXPECT_EQ(dbt[0].role, SqlRole::DbtModel);
    EXPECT_TRUE(sql_sources_for_type(registry, "gcp:bigquery:table").empty());
}

TEST(BigQueryJob, WithoutSqlAddsNothing) {
    LineageFixture f(R"yaml(
resources:
  job:
    type: gcp:bigquery:Job
    properties:
      query:
        destinationTable: {projectId: p, datasetId: d, tableId: t}
)yaml",
                     std::nullopt, {{"job", "urn:job"}});
    // A job with a destination but no query text adds no node, not even for its destination.
    f.resolve();
    EXPECT_TRUE(f.builder.nodes.empty());
    EXPECT_TRUE(f.builder.edges.empty());
}

TEST(BigQueryJob, DynamicSqlKeepsJobAndDestination) {
    // The organization is passed empty, and the job id then holds "organization" in its place; the
    // default project "P" appears as "p".
    LineageFixture f(R"yaml(
config:
  q: {type: string}
resources:
  job:
    type: gcp:bigquery:Job
    properties:
      query:
        query: "${q}"
        destinationTable: {datasetId: d, tableId: t}
)yaml",
                     "P", {{"job", "urn:job"}}, "", "");
    f.resolve();
    const std::string job = "bq-job://organization/app/dev/job";
    const std::optional<LineageNode> node = f.node(job);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->kind, LineageNodeKind::Job);
    EXPECT_EQ(node->name, "job");
    EXPECT_EQ(node->defined_by_urn, "urn:job");
    // The job points to its resource's id through defined_by, and its write stays Structural
    // because no SQL was analysed.
    EXPECT_TRUE(f.edge(job, "urn:job", Rel::DefinedBy));
    ASSERT_TRUE(f.edge(job, "bq://p/d/t", Rel::WritesTo));
    EXPECT_EQ(*f.edge(job, "bq://p/d/t", Rel::WritesTo),
              attributes(Res::Structural, SqlRole::JobQuery));
    // The destination is not the job's resource: no defined_by edge for it.
    EXPECT_FALSE(f.node("bq://p/d/t")->defined_by_urn);
    EXPECT_EQ(f.messages(),
              (Texts{"job.sql: SQL is not statically resolvable | dynamic expressions (config, "
                     "resource outputs, invokes) are skipped by static lineage"}));
}

TEST(BigQueryJob, DestinationDerivesFromWhatTheQueryReads) {
    // Only `p.d.a` is fully qualified; `b` takes its dataset from defaultDataset and its project
    // from the default "p".
    LineageFixture f(R"yaml(
resources:
  job:
    type: gcp:bigquery:Job
    properties:
      query:
        query: "select * from `p.d.a` join b using (id)"
        defaultDataset: {datasetId: d}
        destinationTable: {projectId: p, datasetId: d, tableId: out}
)yaml",
                     "p");
    f.resolve();
    const std::string job = "bq-job://acme/app/dev/job";
    // Each source gets two Parsed edges, one from the job and one from the destination table;
    // neither carries a via.
    for (std::string source : {"bq://p/d/a", "bq://p/d/b"}) {
        ASSERT_TRUE(f.edge(job, source, Rel::DerivesFrom)) << source;
        EXPECT_EQ(*f.edge(job, source, Rel::DerivesFrom),
                  attributes(Res::Parsed, SqlRole::JobQuery, SqlProvenance::Inline));
        ASSERT_TRUE(f.edge("bq://p/d/out", source, Rel::DerivesFrom)) << source;
        EXPECT_EQ(*f.edge("bq://p/d/out", source, Rel::DerivesFrom),
                  attributes(Res::Parsed, SqlRole::JobQuery, SqlProvenance::Inline));
    }
    EXPECT_TRUE(f.messages().empty());
}

TEST(ScheduledQuery, TemplatedDestinationWritesToTheDataset) {
    constexpr std::string_view kYaml = R"yaml(
resources:
  sched:
    type: gcp:bigquery:DataTransferConfig
    properties:
      destinationDatasetId: d
      params:
        query: select 1
        destination_table_name_template: "events_{run_date}"
)yaml";
    LineageFixture f(kYaml, "P");
    f.resolve();
    const std::string job = "bq-job://acme/app/dev/sched";
    ASSERT_TRUE(f.edge(job, "bq://p/d", Rel::WritesTo));
    EXPECT_EQ(*f.edge(job, "bq://p/d", Rel::WritesTo),
              attributes(Res::Structural, SqlRole::ScheduledQuery));
    EXPECT_FALSE(f.node("bq://p/d"));  // the edge alone names the dataset
    EXPECT_EQ(f.messages(), (Texts{"sched: templated destination table | dataset-level writes_to "
                                   "edge emitted instead of table-level"}));

    // Without a default project the dataset cannot be placed: only the job node remains, with no
    // edge and no warning.
    LineageFixture without_default(kYaml, std::nullopt);
    without_default.resolve();
    EXPECT_EQ(without_default.node_ids(), Texts{job});
    EXPECT_TRUE(without_default.builder.edges.empty());
    EXPECT_TRUE(without_default.messages().empty());
}

TEST(SqlJob, ScriptRunsOnBehalfOfTheJob) {
    LineageFixture f(R"yaml(
resources:
  load:
    type: vexa:scheduler:SqlJob
    properties:
      sql: "insert into `p.d.t` select * from `p.d.s`; call `p.d.r`(1)"
)yaml",
                     std::nullopt);
    f.resolve();
    const std::string job = "bq-job://acme/app/dev/load";
    // The table-to-table edge names the job in via, since the script runs on the job's behalf.
    EXPECT_TRUE(f.edge(job, "bq://p/d/t", Rel::WritesTo));
    EXPECT_EQ(*f.edge("bq://p/d/t", "bq://p/d/s", Rel::DerivesFrom),
              attributes(Res::Parsed, SqlRole::SqlScript, SqlProvenance::Inline, job));
}

TEST(BigQueryRoutine, DefaultProjectAndBody) {
    // The routine has no project, so "My-Proj" supplies it, lowercased in both the id and
    // bq_project. routineId "R$1" keeps its case and its "$", unlike a table id.
    LineageFixture f(R"yaml(
resources:
  fn:
    type: gcp:bigquery:Routine
    properties:
      datasetId: d
      routineId: R$1
      description: a routine
      definitionBody: "select * from s"
  dynamic:
    type: gcp:bigquery:Routine
    properties: {project: p, datasetId: d}
)yaml",
                     "My-Proj", {{"fn", "urn:fn"}});
    f.resolve();
    const std::string id = "bq-routine://my-proj/d/R$1";
    const std::optional<LineageNode> routine = f.node(id);
    ASSERT_TRUE(routine);
    EXPECT_EQ(routine->kind, LineageNodeKind::Routine);
    EXPECT_EQ(routine->name, "R$1");
    EXPECT_EQ(routine->bq_project, "my-proj");
    EXPECT_EQ(routine->dataset, "d");
    EXPECT_EQ(routine->description, "a routine");
    EXPECT_TRUE(f.edge(id, "urn:fn", Rel::DefinedBy));
    // The routine's project and dataset complete the body's one-part names.
    EXPECT_EQ(*f.edge(id, "bq://my-proj/d/s", Rel::DerivesFrom),
              attributes(Res::Parsed, SqlRole::RoutineBody, SqlProvenance::Inline));
    // "dynamic" has no routineId, so it yields only this warning and no node.
    EXPECT_EQ(f.messages(), (Texts{"routine 'dynamic' identity not statically resolvable | "
                                   "project/dataset/routineId is dynamic; lineage node omitted"}));
}

TEST(DbtModelResource, RendersAndTracesColumns) {
    // The Project resource supplies project p and dataset marts. summary's Jinja body resolves
    // ref('orders') to the orders model's table, so column id traces to orders#id.
    LineageFixture f(R"yaml(
resources:
  proj:
    type: vexa:dbt:Project
    properties: {project: p, dataset: marts}
  orders:
    type: vexa:dbt:Model
    properties: {sql: "select 1 as one"}
  summary:
    type: vexa:dbt:Model
    properties:
      sql: "{{ config(materialized='table') }}select id from {{ ref('orders') }}"
  orphan:
    type: vexa:dbt:Model
    properties: {context: {project: p}, sql: "select 1"}
)yaml",
                     std::nullopt, {{"summary", "urn:summary"}});
    f.resolve();
    EXPECT_EQ(f.node("bq://p/marts/summary")->defined_by_urn, "urn:summary");
    EXPECT_EQ(*f.edge("bq://p/marts/summary#id", "bq://p/marts/orders#id", Rel::ColumnDerivesFrom),
              attributes(Res::Parsed, SqlRole::DbtModel, SqlProvenance::Inline));
    // The model without a table adds nothing beyond the collection's warning.
    for (const std::string& id : f.node_ids()) EXPECT_EQ(id.find("orphan"), std::string::npos);
    // orphan, which brings its own context naming only a project, is the one model warned about.
    EXPECT_EQ(f.messages(),
              (Texts{"dbt model 'orphan' has no resolvable project/dataset context | its lineage "
                     "is limited to structural modelRefs edges"}));
}

}  // namespace
}  // namespace zelkor::core
