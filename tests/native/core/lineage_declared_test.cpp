/*
 * Tests that lineage documents held in template outputs reach a LineageBuilder. A test first
 * parses a template whose output holds a JSON string literal. It then calls read_declared_lineage
 * with a static scope made from the template's variables, or calls parse_declared_lineage
 * directly. Last, it checks the builder's nodes, edges and diagnostics. The cases cover which
 * output names qualify, the object and array forms of entries, documents rejected whole, the
 * nesting limit, the table-pair limit, non-literal outputs, the shared text budget, and declared
 * edges replacing parsed ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/ast/parse.h"
#include "core/lineage/declared.h"
#include "core/lineage/properties.h"

namespace zelkor::core {
namespace {

using Names = std::vector<std::string>;

LineageBuilder make_builder(std::optional<std::string> default_project) {
    LineageOptions options;
    options.project = "proj";
    options.stack = "dev";
    return LineageBuilder(std::move(options), std::move(default_project));
}

// Reads one output, written as YAML, into a fresh builder.
LineageBuilder read_output(const std::string& output_yaml,
                           std::optional<std::string> default_project = std::nullopt) {
    // The output text is spliced after "tableLineage: ", so callers pass JSON wrapped in single
    // quotes to keep it one YAML scalar. The variable ds is set to sales so that documents can use
    // ${ds}.
    ParseResult parsed = parse_template_source(
        "variables:\n  ds: sales\noutputs:\n  tableLineage: " + output_yaml + "\n");
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_FALSE(has_errors(parsed.diagnostics)) << diagnostics_text(parsed.diagnostics);
    LineageBuilder builder = make_builder(std::move(default_project));
    // The variable table lets ${ds} resolve to "sales" statically, before anything is deployed.
    const VariableTable table = make_variable_table(parsed.template_.variables);
    LiteralMemo memo;
    read_declared_lineage(builder, parsed.template_.outputs.at(0), StaticScope{table, memo});
    return builder;
}

// Contains edges link parents to children and are skipped. Each remaining edge must carry Declared
// resolution and is rendered as "source -word-> target", in the order builder.edges iterates.
Names non_contains_edges(const LineageBuilder& builder) {
    Names edges;
    for (const auto& [key, attributes] : builder.edges) {
        if (key.relationship == LineageRelationship::Contains) continue;
        EXPECT_EQ(attributes.resolution, LineageResolution::Declared);
        edges.push_back(std::string(key.source_id) + " -" +
                        std::string(lineage_word(key.relationship)) + "-> " +
                        std::string(key.target_id));
    }
    return edges;
}

// A name qualifies when it is "lineage" or ends in exactly "Lineage". The suffix is case-sensitive
// ("ordersLINEAGE" fails) and must end the name ("Lineage2" and "lineageOut" fail).
TEST(LineageDeclared, OutputNamesThatHoldLineage) {
    EXPECT_TRUE(is_declared_lineage_output("lineage"));
    EXPECT_TRUE(is_declared_lineage_output("ordersLineage"));
    EXPECT_TRUE(is_declared_lineage_output("Lineage"));
    EXPECT_FALSE(is_declared_lineage_output("Lineage2"));
    EXPECT_FALSE(is_declared_lineage_output("ordersLINEAGE"));
    EXPECT_FALSE(is_declared_lineage_output("lineageOut"));
}

TEST(LineageDeclared, DocumentAddsTablesColumnsAndDeclaredEdges) {
    LineageBuilder builder = read_output(R"('{
        "produces": [{"dataset": "${ds}", "table": "Out",
                      "columns": [{"name": "Total", "type": "NUMERIC", "description": null},
                                  ["id"]]}],
        "consumes": [["Src-P", "raw", "events", [{"name": "ignored"}]],
                     {"project": "x", "dataset": "y/z", "table": "bad"}],
        "columnLineage": [
          {"output": "dp.sales.Out.Total", "from": ["src-p.raw.events.Amount", "nodot", "a.b"]},
          {"output": "nodot"},
          ["sales.Out.id", ["raw.events.ID"]]],
        "extra": {"nested": [1, {"deep": true}]}
    }')",
                                         std::string("DP"));
    ASSERT_EQ(builder.diagnostics.size(), 1u);
    EXPECT_EQ(builder.diagnostics[0].message, "declared columnLineage output 'nodot' unparseable");
    EXPECT_EQ(builder.diagnostics[0].detail, "use project.dataset.table.column");

    // One table edge comes from the single valid produces/consumes pair. The column ids are
    // lower-cased, e.g. Amount becomes #amount.
    EXPECT_EQ(
        non_contains_edges(builder),
        (Names{"bq://dp/sales/Out -derives_from-> bq://src-p/raw/events",
               "bq://dp/sales/Out#id -column_derives_from-> bq://dp/raw/events#id",
               "bq://dp/sales/Out#total -column_derives_from-> bq://src-p/raw/events#amount"}));
    const std::optional<LineageNode> total =
        find_lineage_node(builder.nodes, "bq://dp/sales/Out#total");
    ASSERT_TRUE(total);
    EXPECT_EQ(total->data_type, "NUMERIC");
    // A JSON null description leaves the field unset.
    EXPECT_FALSE(total->description);
    EXPECT_TRUE(builder.nodes.contains("bq://dp/sales/Out#id"));
    // Consumed columns and column lineage add no nodes.
    EXPECT_FALSE(builder.nodes.contains("bq://src-p/raw/events#ignored"));
    EXPECT_FALSE(builder.nodes.contains("bq://src-p/raw/events#amount"));
    // The rejected consume adds no node, not even for its project "x".
    EXPECT_FALSE(builder.nodes.contains("bq://x"));
}

// Without a project in the entity and without a default, the entity is skipped with no diagnostic.
TEST(LineageDeclared, EntitiesWithoutAnyProjectArePassedOver) {
    LineageBuilder builder =
        read_output(R"('{"produces": [{"dataset": "d", "table": "t"}], "consumes": []}')");
    EXPECT_TRUE(builder.nodes.empty());
    EXPECT_TRUE(builder.diagnostics.empty());
}

TEST(LineageDeclared, InvalidDocumentsAreWarnedAboutAndIgnoredWhole) {
    // 200 nested arrays, well beyond the depth accepted in NestingUpToTheLimitIsAccepted.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string document;
        std::string detail_start;
    };
    const Case cases[] = {
        {R"({"produces": [{"project": "p", "dataset": "d", "table": "t"}], "produces": []})",
         "duplicate field `produces`"},
        {R"({"produces": [{"project": "p", "dataset": "d"}]})", "missing field `table`"},
        {R"({"produces": [{"project": 1, "dataset": "d", "table": "t"}]})", "invalid type"},
        {R"({"produces": {}})", "invalid type"},
        {R"([[["p"]]])", "invalid length 1"},
        {R"([[], [], [], []])", "invalid length 4"},
        {R"({} {})", "trailing characters"},
        {R"({"produces": [)", "EOF while parsing"},
        {R"({"extra": )" + deep + "}", "recursion limit exceeded"},
        {"[]x", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_declared_lineage(c.document);
        // Alternative 1 of the variant is the error text. Alternative 0 is the parsed document.
        ASSERT_EQ(parsed.index(), 1u) << c.document;
        // rfind with position 0 matches only at the start, so this is a starts-with check on the
        // detail.
        EXPECT_EQ(std::get<1>(parsed).rfind(c.detail_start, 0), 0u)
            << c.document << " -> " << std::get<1>(parsed);
    }

    // The produces entry is valid, but "consumes": 7 has the wrong type, so the whole document is
    // rejected and adds no node.
    LineageBuilder builder = read_output(R"('{"produces": [{"project": "p", "dataset": "d",
        "table": "t"}], "consumes": 7}')");
    EXPECT_TRUE(builder.nodes.empty());
    ASSERT_EQ(builder.diagnostics.size(), 1u);
    EXPECT_EQ(builder.diagnostics[0].message,
              "output 'tableLineage' is not valid declared-lineage JSON");
    // The detail carries the position of the error as " at line ".
    EXPECT_NE(builder.diagnostics[0].detail.find(" at line "), std::string::npos);
}

// The document object counts as one level, so 1 + 127 arrays are accepted and 1 + 128 are
// rejected.
TEST(LineageDeclared, NestingUpToTheLimitIsAccepted) {
    // The document object and the ignored member's arrays: 128 levels in all.
    const std::string nested = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(parse_declared_lineage(R"({"extra": )" + nested + "}").index(), 0u);
    const std::string deeper = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parse_declared_lineage(R"({"extra": )" + deeper + "}").index(), 1u);
}

// 400 produced tables times 400 consumed tables make 160,000 pairs, which exceeds the pair limit.
// All table edges are dropped, but the table nodes stay.
TEST(LineageDeclared, TooManyTablePairsKeepTablesButDropTableEdges) {
    std::string produces;
    std::string consumes;
    for (int i = 0; i < 400; ++i) {
        const std::string sep = i ? "," : "";
        produces += sep + R"(["p", "out", "t)" + std::to_string(i) + R"("])";
        consumes += sep + R"(["p", "in", "t)" + std::to_string(i) + R"("])";
    }
    // No variables section is present, so an empty VariableTable is enough.
    ParseResult parsed = parse_template_source("outputs:\n  lineage: '{\"produces\": [" + produces +
                                               "], \"consumes\": [" + consumes + "]}'\n");
    LineageBuilder builder = make_builder(std::nullopt);
    const VariableTable table;
    LiteralMemo memo;
    read_declared_lineage(builder, parsed.template_.outputs.at(0), StaticScope{table, memo});
    EXPECT_TRUE(non_contains_edges(builder).empty());
    // 803 nodes in all: project p, datasets out and in, and the 800 tables.
    EXPECT_EQ(builder.nodes.size(), 1u + 2u + 800u);  // project, two datasets, the tables
    ASSERT_EQ(builder.diagnostics.size(), 1u);
    EXPECT_EQ(builder.diagnostics[0].message, "output 'lineage' declares too many table pairs");
}

TEST(LineageDeclared, DynamicOutputIsSkippedWithAWarning) {
    // The reference to a resource property is not a literal, so the document cannot be read before
    // deploy.
    LineageBuilder builder = read_output("${someResource.lineage}");
    EXPECT_TRUE(builder.nodes.empty());
    ASSERT_EQ(builder.diagnostics.size(), 1u);
    EXPECT_EQ(builder.diagnostics[0].message,
              "output 'tableLineage' is not a literal; declared lineage skipped");
    EXPECT_EQ(builder.diagnostics[0].detail,
              "runtime hooks can publish dynamic lineage post-deploy using the same ids");
}

// Declared documents draw on builder.text_bytes_left, which is shared across outputs in reading
// order.
TEST(LineageDeclared, DocumentsArePaidForFromTheExportBudget) {
    ParseResult parsed = parse_template_source(R"(outputs:
  aLineage: '{"produces": [["p", "d", "t"]]}'
  bLineage: '{}'
)");
    LineageBuilder builder = make_builder(std::nullopt);
    builder.text_bytes_left = 32;  // the first document has 31 bytes, the second 2
    const VariableTable table;
    LiteralMemo memo;
    // Order matters here: aLineage spends 31 of the 32 bytes first, so bLineage is the one
    // refused.
    for (const NamedExpr& output : parsed.template_.outputs)
        read_declared_lineage(builder, output, StaticScope{table, memo});
    EXPECT_TRUE(builder.nodes.contains("bq://p/d/t"));
    // 32 - 31 = 1 byte was left, yet the count reads 0 after bLineage is refused, so the refusal
    // still uses up what remains.
    EXPECT_EQ(builder.text_bytes_left, 0u);
    ASSERT_EQ(builder.diagnostics.size(), 1u);
    EXPECT_EQ(builder.diagnostics[0].message, "output 'bLineage' declared lineage skipped");
    EXPECT_EQ(builder.diagnostics[0].detail, lineage_text_budget_detail());
}

// A Parsed edge with role and provenance is inserted first. The later Declared edge replaces its
// attributes whole, clearing role and provenance, rather than merging fields.
TEST(LineageDeclared, DeclaredEdgesWinOverEarlierParsedOnes) {
    ParseResult parsed = parse_template_source(
        R"(outputs:
  lineage: '{"produces": [["p", "d", "out"]], "consumes": [["p", "d", "in"]]}'
)");
    LineageBuilder builder = make_builder(std::nullopt);
    insert_lineage_edge(builder, "bq://p/d/out", "bq://p/d/in", LineageRelationship::DerivesFrom,
                        LineageEdgeAttributes{LineageResolution::Parsed, SqlRole::View,
                                              SqlProvenance::Inline, std::nullopt});
    const VariableTable table;
    LiteralMemo memo;
    read_declared_lineage(builder, parsed.template_.outputs.at(0), StaticScope{table, memo});
    EXPECT_EQ(find_lineage_edge(builder.edges,
                                {"bq://p/d/out", "bq://p/d/in", LineageRelationship::DerivesFrom}),
              (LineageEdgeAttributes{LineageResolution::Declared, std::nullopt, std::nullopt,
                                     std::nullopt}));
}

}  // namespace
}  // namespace zelkor::core
