// The bound on column edges: what an export keeps, what it leaves out, and that a query whose
// columns would make far more edges than the bound stops costing work at it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/lineage/model.h"
#include "core/lineage/sql_analysis.h"

namespace zelkor::core {
namespace {

const auto kColumnEdge = LineageRelationship::ColumnDerivesFrom;
const BigQueryTableRef kView{"p", "d", "v"};

LineageBuilder make_builder() {
    LineageOptions options;
    options.project = "proj";
    options.stack = "dev";
    return LineageBuilder(std::move(options), std::nullopt);
}

LineageEdgeAttributes parsed() {
    return {LineageResolution::Parsed, SqlRole::View, std::nullopt, std::nullopt};
}

// Fills the builder with column edges up to the bound, none of them naming table p.d.v.
void fill_to_the_bound(LineageBuilder& builder) {
    for (size_t i = 0; i < kMaxLineageColumnEdges; ++i) {
        ASSERT_TRUE(insert_lineage_edge(builder, "bq://p/d/full#c" + std::to_string(i),
                                        "bq://p/d/s#c", kColumnEdge, parsed()));
    }
    ASSERT_TRUE(builder.diagnostics.empty());
}

void expect_one_bound_warning(const LineageBuilder& builder) {
    ASSERT_EQ(builder.diagnostics.size(), 1u);
    EXPECT_FALSE(builder.diagnostics[0].is_error);
    EXPECT_EQ(builder.diagnostics[0].message,
              "SQL lineage exceeds the maximum column edge count; further column edges omitted");
    EXPECT_EQ(builder.diagnostics[0].detail,
              "at most " + std::to_string(kMaxLineageColumnEdges) +
                  " column_derives_from edges are exported; the columns that only the omitted "
                  "edges name are left out too");
}

TEST(LineageBounds, NewColumnEdgesPastTheBoundAreLeftOutWithOneWarning) {
    LineageBuilder builder = make_builder();
    fill_to_the_bound(builder);

    EXPECT_FALSE(
        insert_lineage_edge(builder, "bq://p/d/u#a", "bq://p/d/s#c", kColumnEdge, parsed()));
    EXPECT_FALSE(insert_lineage_edge(builder, "bq://p/d/u#b", "bq://p/d/s#c", kColumnEdge,
                                     {LineageResolution::Declared, {}, {}, {}}));
    // Other edges, and repeats of kept column edges, still go in by the merge rule.
    EXPECT_TRUE(insert_lineage_edge(builder, "bq://p/d/u", "bq://p/d/s",
                                    LineageRelationship::DerivesFrom, parsed()));
    EXPECT_TRUE(insert_lineage_edge(builder, "bq://p/d/full#c0", "bq://p/d/s#c", kColumnEdge,
                                    {LineageResolution::Declared, {}, {}, {}}));

    EXPECT_EQ(builder.edges.size(), kMaxLineageColumnEdges + 1);
    EXPECT_FALSE(builder.edges.contains({"bq://p/d/u#a", "bq://p/d/s#c", kColumnEdge}));
    EXPECT_EQ(builder.edges.at({"bq://p/d/full#c0", "bq://p/d/s#c", kColumnEdge}).resolution,
              LineageResolution::Declared);
    expect_one_bound_warning(builder);
}

// A query analysed at the bound keeps its table lineage; its column edges, and the column nodes
// that only they would add, are left out.
TEST(LineageBounds, QueriesAtTheBoundAddTablesButNoColumns) {
    LineageBuilder builder = make_builder();
    fill_to_the_bound(builder);
    for (const char* sql : {"SELECT a, b FROM raw.t",
                            "SELECT s.x FROM (SELECT STRUCT(a AS x) "
                            "AS s FROM raw.t)"}) {
        analyze_query_columns(builder, sql, kView, SqlRole::View, std::nullopt, "v.view.query");
    }
    EXPECT_TRUE(
        builder.edges.contains({"bq://p/d/v", "bq://p/raw/t", LineageRelationship::DerivesFrom}));
    EXPECT_TRUE(builder.nodes.contains("bq://p/raw/t"));
    for (const char* column : {"bq://p/d/v#a", "bq://p/d/v#x", "bq://p/raw/t#a"})
        EXPECT_FALSE(builder.nodes.contains(column)) << column;
    EXPECT_EQ(builder.column_edges, kMaxLineageColumnEdges);
    expect_one_bound_warning(builder);
}

// SELECT s.f0 <alias>, s.f1 <alias>, ... FROM a STRUCT of `fields` fields: every column read
// derives from every field.
std::string struct_fields_read(size_t fields, bool one_name) {
    std::string structure;
    std::string reads;
    for (size_t i = 0; i < fields; ++i) {
        const std::string n = std::to_string(i);
        structure += (i ? ", c" : "c") + n + " AS f" + n;
        reads += (i ? ", s.f" : "s.f") + n + (one_name ? " AS x" : "");
    }
    return "SELECT " + reads + " FROM (SELECT STRUCT(" + structure + ") AS s FROM raw.t)";
}

// n columns read from a STRUCT of n fields share one list of n sources: 400 million column and
// source pairs at this size, minutes were each one walked. Past the bound the rest of the query
// is passed over; columns of one name make their edges once.
TEST(HangGuard, StructFieldsReadFarPastTheColumnEdgeBound) {
    const size_t fields = 20000;
    LineageBuilder builder = make_builder();
    analyze_query_columns(builder, struct_fields_read(fields, false), kView, SqlRole::View,
                          std::nullopt, "v.view.query");
    EXPECT_EQ(builder.column_edges, kMaxLineageColumnEdges);
    // The first columns get every source, in order: f0 derives from c0 ... c19999.
    EXPECT_TRUE(builder.edges.contains({"bq://p/d/v#f0", "bq://p/raw/t#c19999", kColumnEdge}));
    EXPECT_FALSE(builder.nodes.contains("bq://p/d/v#f19999"));
    expect_one_bound_warning(builder);

    LineageBuilder one_name = make_builder();
    analyze_query_columns(one_name, struct_fields_read(fields, true), kView, SqlRole::View,
                          std::nullopt, "v.view.query");
    EXPECT_EQ(one_name.column_edges, fields);
    EXPECT_TRUE(one_name.edges.contains({"bq://p/d/v#x", "bq://p/raw/t#c19999", kColumnEdge}));
    EXPECT_TRUE(one_name.diagnostics.empty());
}

}  // namespace
}  // namespace zelkor::core
