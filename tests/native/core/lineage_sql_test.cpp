/*
 * Checks the SQL side of lineage, from plain text handling up to whole scripts. Text helpers split
 * scripts at semicolons, unwrap a BEGIN...END block, read a CALL target and scan qualified names
 * without parsing. Parser runs report each statement's writes and reads, or an error text.
 * analyze_sql_script and analyze_query_columns feed a LineageBuilder whose edges and warnings the
 * tests read back. Temporary tables, call allowances and size limits decide between parsed,
 * heuristic and absent lineage.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/limits.h"
#include "core/lineage/sql_analysis.h"
#include "core/lineage/sql_parser_job.h"
#include "core/lineage/sql_text.h"
#include "sql/limits.h"

namespace zelkor::core {
namespace {

using Names = std::vector<std::string>;
using Views = std::vector<std::string_view>;

// The builder has no default project, so an unqualified name is placed only through the defaults
// given to each analysis call.
LineageBuilder make_builder() {
    LineageOptions options;
    options.project = "proj";
    options.stack = "dev";
    return LineageBuilder(std::move(options), std::nullopt);
}

// "source -relationship-> target [resolution via]" for every edge that is not `contains`.
Names lineage_edges(const LineageBuilder& builder) {
    Names edges;
    for (const auto& [key, attributes] : builder.edges) {
        if (key.relationship == LineageRelationship::Contains) continue;
        std::string line = std::string(key.source_id) + " -" +
                           std::string(lineage_word(key.relationship)) + "-> " +
                           std::string(key.target_id) + " [" +
                           std::string(lineage_word(attributes.resolution));
        if (attributes.via) line += " via " + *attributes.via;
        edges.push_back(line + "]");
    }
    return edges;
}

// Any error-level diagnostic fails the test; only the messages are returned.
Names warnings(const LineageBuilder& builder) {
    Names messages;
    for (const Diagnostic& d : builder.diagnostics) {
        EXPECT_FALSE(d.is_error);
        messages.push_back(d.message);
    }
    return messages;
}

TEST(LineageSqlText, ScriptSplitsOnlyOutsideQuotesAndComments) {
    struct Case {
        std::string_view script;
        Views pieces;
    };
    const Case cases[] = {
        {"SELECT ';' FROM x; SELECT 2", {"SELECT ';' FROM x", "SELECT 2"}},
        {"SELECT 1 -- a;b\n; SELECT 2", {"SELECT 1 -- a;b", "SELECT 2"}},
        {"SELECT /* a;b */ 1", {"SELECT /* a;b */ 1"}},
        {"SELECT 'it''s'; x", {"SELECT 'it''s'", "x"}},
        {"SELECT \"a;\\\"; b", {"SELECT \"a;\\\"", "b"}},
        {"/*/ ; */ a", {"/*/ ; */ a"}},
        {"SELECT `unclosed; x", {"SELECT `unclosed; x"}},
        {" ; ;\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_script_pieces(c.script), c.pieces) << c.script;
    }
}

TEST(LineageSqlText, BeginBlockIsUnwrappedOnlyWhenEndClosesIt) {
    struct Case {
        std::string_view script;
        std::string_view body;
    };
    // Case doesn't matter, and the block is unwrapped only when END ends the text, optionally
    // followed by a semicolon. "BEGIN x END; SELECT 1" and "BEGIN x" stay whole. Text that starts
    // with non-ASCII bytes is not unwrapped.
    const Case cases[] = {
        {"  BEGIN\n  INSERT x;\nEND;\n", "INSERT x;\n"},
        {"begin select 1; end", "select 1; "},
        {"BEGINNING x END", "NING x "},
        {"BEGIN x END; SELECT 1", "BEGIN x END; SELECT 1"},
        {"BEGIN x", "BEGIN x"},
        {"BEGIN END", ""},
        {"\xC3\xA9 BEGIN x END", "\xC3\xA9 BEGIN x END"},
        {"\xE3\x80\x80SELECT 1\xE3\x80\x80", "SELECT 1"},  // ideographic spaces are trimmed
    };
    for (const Case& c : cases) EXPECT_EQ(strip_begin_block(c.script), c.body) << c.script;
}

TEST(LineageSqlText, CallNameRunsToSpaceParenSemicolonOrLineFeed) {
    struct Case {
        std::string_view text;
        std::optional<std::string> name;
    };
    // Backticks are stripped, and whitespace including a line feed may come before the name. A tab
    // does not end the name, so "p.d.r\t" keeps it. An empty name, a bare CALL, non-ASCII text
    // before CALL and a non-CALL statement all give nullopt.
    const Case cases[] = {
        {"CALL `p.d.r`(1)", "p.d.r"},
        {"  call\n p.d.r;", "p.d.r"},
        {"CALL p.d.r\t()", "p.d.r\t"},
        {"CALLp.d.r()", "p.d.r"},
        {"CALL ()", std::nullopt},
        {"CALL", std::nullopt},
        {"\xC3\xA9"
         "CALL p.d.r()",
         std::nullopt},
        {"SELECT 1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(called_routine_name(c.text), c.name) << c.text;
}

TEST(LineageSqlText, TextualScanFindsQualifiedNames) {
    struct Case {
        std::string_view sql;
        Names names;
    };
    // A name needs three dotted parts, so "q.r" is skipped, though "a..b" with an empty middle
    // counts. A block comment vanishes and glues "FROM" to the name. Names in strings and line
    // comments are ignored, repeats are listed once, and a name may hold hyphens and stops at "(".
    // A space inside backticks, a leading or trailing dot, or a non-ASCII part disqualify it.
    const Case cases[] = {
        {"SELECT * FROM `a.b.c` JOIN x.y.z, q.r", {"a.b.c", "x.y.z"}},
        {"SELECT * FROM/* c */a.b.c", {"FROMa.b.c"}},
        {"SELECT * FROM `a.b c.d`", {}},
        {"SELECT .a.b, a.b. FROM t", {}},
        {"FROM a..b", {"a..b"}},
        {"SELECT 'x.y.z' -- p.q.r\nFROM `p.q.r`, p.q.r", {"p.q.r"}},
        {"FROM my-proj.d.t_1(x) WHERE `unclosed", {"my-proj.d.t_1"}},
        {"FROM d\xC3\xA9.b.c", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_table_refs_textually(c.sql), c.names) << c.sql;
}

TEST(LineageSqlParser, StatementsReportWritesReadsAndCalls) {
    // The five statements go in as one text, so the single result holds one entry per statement.
    auto results = run_statement_scans(
        {"INSERT INTO p.d.t SELECT * FROM p.d.s JOIN `p.d.t` USING (id);"
         "WITH w AS (SELECT 1) SELECT * FROM w, `x.y.z`;"
         "CREATE MATERIALIZED VIEW p.d.mv AS SELECT * FROM p.d.s;"
         "MERGE `p.d.t` T USING (SELECT * FROM p.d.s) S ON T.id = S.id "
         "WHEN MATCHED THEN UPDATE SET x = S.x;"
         "CREATE TABLE d.n AS SELECT * FROM d.n2 WHERE id IN (SELECT id FROM d.n)"});
    ASSERT_EQ(results.size(), 1u);
    const auto& result = results[0];
    // Index 0 holds the statement list and index 1 an error text, printed if parsing failed.
    ASSERT_EQ(result.index(), 0u) << std::get<1>(result);
    const auto& statements = std::get<0>(result);
    ASSERT_EQ(statements.size(), 5u);
    // A bare dotted name keeps every part, so it names the same table as its quoted form.
    EXPECT_EQ(statements[0].writes, Names{"p.d.t"});
    EXPECT_EQ(statements[0].reads, Names{"p.d.s"});
    EXPECT_EQ(statements[1].writes, Names{});
    // w is a WITH name and so not a read.
    EXPECT_EQ(statements[1].reads, Names{"x.y.z"});
    EXPECT_EQ(statements[2].writes, Names{"p.d.mv"});
    EXPECT_EQ(statements[2].reads, Names{"p.d.s"});
    EXPECT_EQ(statements[3].writes, Names{"p.d.t"});
    EXPECT_EQ(statements[3].reads, Names{"p.d.s"});
    // A statement that reads the table it writes lists it only as a write.
    EXPECT_EQ(statements[4].writes, Names{"d.n"});
    EXPECT_EQ(statements[4].reads, Names{"d.n2"});
}

TEST(LineageSqlParser, RejectionsAndOversizeTextsComeBackAsErrorTexts) {
    base::CallAllowance allowance;
    auto rejected = run_column_analysis("SELECT FROM WHERE", allowance);
    ASSERT_EQ(rejected.index(), 1u);
    EXPECT_FALSE(std::get<1>(rejected).empty());

    const std::string oversize(MAX_SQL_BYTES + 1, ' ');
    // Each text gets its own result, in order. The oversize one is refused with a message, the
    // broken one fails to parse, and the empty one parses to no statements.
    auto results = run_statement_scans({"SELECT 1", oversize, "SELECT FROM", ""});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].index(), 0u);
    ASSERT_EQ(results[1].index(), 1u);
    EXPECT_EQ(std::get<1>(results[1]), "SQL exceeds 1048576 bytes; skipped by static lineage");
    EXPECT_EQ(results[2].index(), 1u);
    EXPECT_EQ(results[3].index(), 0u);  // no statement, but parsed
}

TEST(LineageSqlScript, BeginBlockBodyGivesParsedEdges) {
    LineageBuilder builder = make_builder();
    // The wrapper is unwrapped so the insert parses. The owner gets writes_to and derives_from
    // edges, and the written table derives from the read one via the owner.
    analyze_sql_script(builder, "BEGIN\n  INSERT INTO `p.d.t` SELECT * FROM `p.d.s`;\nEND;",
                       "owner", std::nullopt, std::nullopt, SqlRole::JobQuery,
                       SqlProvenance::Inline, "job.sql");
    EXPECT_EQ(lineage_edges(builder),
              (Names{"bq://p/d/t -derives_from-> bq://p/d/s [parsed via owner]",
                     "owner -derives_from-> bq://p/d/s [parsed]",
                     "owner -writes_to-> bq://p/d/t [parsed]"}));
    // The edge record keeps the role and provenance passed in, and the read table gets a Table
    // node.
    const LineageEdgeRecord& write =
        builder.edges.at({"owner", "bq://p/d/t", LineageRelationship::WritesTo});
    EXPECT_EQ(write.sql_role, SqlRole::JobQuery);
    EXPECT_EQ(write.sql_provenance, SqlProvenance::Inline);
    EXPECT_EQ(builder.nodes.at("bq://p/d/s").kind, LineageNodeKind::Table);
    EXPECT_TRUE(warnings(builder).empty());
}

// A scalar function body that begins with a parenthesised subquery parses, so the job's edge
// to what the body reads is a parsed one and no warning follows.
TEST(LineageSqlScript, FunctionBodyBeginningWithSubqueryGivesParsedEdges) {
    LineageBuilder builder = make_builder();
    analyze_sql_script(builder,
                       "CREATE TEMP FUNCTION f(x INT64) AS ((SELECT MAX(a) FROM `p.d.s`) * x);\n"
                       "SELECT f(1)",
                       "job", std::nullopt, std::nullopt, SqlRole::JobQuery, SqlProvenance::Inline,
                       "job.query");
    EXPECT_EQ(lineage_edges(builder), Names{"job -derives_from-> bq://p/d/s [parsed]"});
    EXPECT_TRUE(warnings(builder).empty());
}

// Training a model reads its query's tables; the model itself is no table, neither where it
// is made, named by a function or exported, and a grant reads nothing.
TEST(LineageSqlScript, ModelsAndGrantsAreNoTables) {
    LineageBuilder builder = make_builder();
    analyze_sql_script(
        builder,
        "CREATE OR REPLACE MODEL `p.d.m` TRANSFORM (x, y) "
        "OPTIONS (model_type = 'linear_reg') AS SELECT x, y FROM `p.d.train`;\n"
        "GRANT `roles/bigquery.dataViewer` ON TABLE `p.d.t` TO 'user:a@example.com';\n"
        "SELECT AI.GENERATE_BOOL(MODEL `p.d.m`, body) FROM `p.d.mail`;\n"
        "EXPORT MODEL `p.d.m` OPTIONS (uri = 'gs://b/m')",
        "job", std::nullopt, std::nullopt, SqlRole::JobQuery, SqlProvenance::Inline, "job.query");
    EXPECT_EQ(lineage_edges(builder), (Names{"job -derives_from-> bq://p/d/mail [parsed]",
                                             "job -derives_from-> bq://p/d/train [parsed]"}));
    EXPECT_TRUE(warnings(builder).empty());
}

TEST(LineageSqlScript, DefaultsCompleteShortNames) {
    LineageBuilder builder = make_builder();
    // "P" is lowercased; "t" takes both defaults, while "other.s" takes only the project.
    analyze_sql_script(builder, "UPDATE t SET a = 1 WHERE b IN (SELECT b FROM other.s)", "r",
                       std::string("P"), std::string("d"), SqlRole::RoutineBody, std::nullopt,
                       "r.definitionBody");
    EXPECT_EQ(
        lineage_edges(builder),
        (Names{"bq://p/d/t -derives_from-> bq://p/other/s [parsed via r]",
               "r -writes_to-> bq://p/d/t [parsed]", "r -derives_from-> bq://p/other/s [parsed]"}));

    LineageBuilder no_defaults = make_builder();
    // Without defaults an unqualified table cannot be placed, so nothing is added and nothing is
    // warned.
    analyze_sql_script(no_defaults, "DELETE FROM t WHERE true", "r", std::nullopt, std::nullopt,
                       SqlRole::RoutineBody, std::nullopt, "r.definitionBody");
    EXPECT_TRUE(no_defaults.edges.empty());
    EXPECT_TRUE(warnings(no_defaults).empty());
}

TEST(LineageSqlScript, CallsNeedThreeParts) {
    LineageBuilder builder = make_builder();
    // "P.d.r" becomes p/d/r, and the two-part "p.r" gives no edge. The called routine gets no node
    // of its own.
    analyze_sql_script(builder, "CALL `P.d.r`(1); CALL p.r()", "job", std::nullopt, std::nullopt,
                       SqlRole::SqlScript, std::nullopt, "job.sql");
    EXPECT_EQ(lineage_edges(builder), (Names{"job -calls-> bq-routine://p/d/r [parsed]"}));
    EXPECT_FALSE(builder.nodes.contains("bq-routine://p/d/r"));
}

TEST(LineageSqlScript, UnparsedPiecesAreScannedTextually) {
    LineageBuilder builder = make_builder();
    // The first piece fails to parse, so its backticked name becomes a heuristic edge. The warning
    // appears only when no piece parses, as the next script shows.
    analyze_sql_script(builder, "THIS IS NOT SQL FROM `p.d.a`; SELECT * FROM `p.d.b`", "job",
                       std::nullopt, std::nullopt, SqlRole::ScheduledQuery, std::nullopt,
                       "job.sql");
    EXPECT_EQ(lineage_edges(builder), (Names{"job -derives_from-> bq://p/d/a [heuristic]",
                                             "job -derives_from-> bq://p/d/b [parsed]"}));
    EXPECT_TRUE(warnings(builder).empty());  // one piece parsed

    LineageBuilder none_parsed = make_builder();
    analyze_sql_script(none_parsed, "NOT SQL `p.d.a`", "job", std::nullopt, std::nullopt,
                       SqlRole::ScheduledQuery, std::nullopt, "job.sql");
    EXPECT_EQ(warnings(none_parsed), Names{"job.sql: no statement parsed; heuristic lineage only"});
    EXPECT_EQ(none_parsed.diagnostics[0].detail, "table-level references were scanned textually");

    LineageBuilder empty = make_builder();
    // An empty block has no statements and so draws no warning.
    analyze_sql_script(empty, "BEGIN END;", "job", std::nullopt, std::nullopt,
                       SqlRole::ScheduledQuery, std::nullopt, "job.sql");
    EXPECT_TRUE(empty.diagnostics.empty());
}

TEST(LineageSqlScript, PieceOfExactlyTheLimitIsParsedOneByteMoreIsScanned) {
    // The name comes before a line comment that pads the text with 'x' to exactly MAX_SQL_BYTES,
    // so the padding adds no names.
    const std::string head = "SELECT * FROM `p.d.s` -- ";
    std::string at_limit = head + std::string(MAX_SQL_BYTES - head.size(), 'x');
    ASSERT_EQ(at_limit.size(), MAX_SQL_BYTES);

    LineageBuilder parsed = make_builder();
    analyze_sql_script(parsed, at_limit, "job", std::nullopt, std::nullopt, SqlRole::SqlScript,
                       std::nullopt, "job.sql");
    EXPECT_EQ(lineage_edges(parsed), Names{"job -derives_from-> bq://p/d/s [parsed]"});
    EXPECT_TRUE(parsed.diagnostics.empty());

    LineageBuilder scanned = make_builder();
    analyze_sql_script(scanned, at_limit + "x", "job", std::nullopt, std::nullopt,
                       SqlRole::SqlScript, std::nullopt, "job.sql");
    // One byte more and the piece goes unparsed; the textual scan still finds the backticked name.
    EXPECT_EQ(lineage_edges(scanned), Names{"job -derives_from-> bq://p/d/s [heuristic]"});
    EXPECT_EQ(warnings(scanned), Names{"job.sql: no statement parsed; heuristic lineage only"});
}

// Fails the test if the script warned, so the scripts passed here must parse without fallback.
Names script_edges(std::string_view script, const std::optional<std::string>& project,
                   const std::optional<std::string>& dataset) {
    LineageBuilder builder = make_builder();
    analyze_sql_script(builder, script, "job", project, dataset, SqlRole::JobQuery,
                       SqlProvenance::Inline, "job.sql");
    EXPECT_TRUE(warnings(builder).empty()) << script;
    return lineage_edges(builder);
}

// Statements inside blocks, branches and loops hold ";" themselves; the script is read whole,
// so they are statements like any other.
TEST(LineageSqlScript, StatementsInsideBlocksGiveParsedEdges) {
    const Names insert_edges{"bq://p/d/t -derives_from-> bq://p/d/s [parsed via job]",
                             "job -derives_from-> bq://p/d/s [parsed]",
                             "job -writes_to-> bq://p/d/t [parsed]"};
    const std::string_view insert = "INSERT INTO `p.d.t` SELECT * FROM `p.d.s`;";
    const std::string scripts[] = {
        "IF TRUE THEN " + std::string(insert) + " END IF;",
        "IF FALSE THEN SELECT 1; ELSEIF TRUE THEN " + std::string(insert) +
            " ELSE SELECT 2; END IF",
        "LOOP " + std::string(insert) + " BREAK; END LOOP;",
        "WHILE FALSE DO " + std::string(insert) + " END WHILE;",
        "REPEAT " + std::string(insert) + " UNTIL TRUE END REPEAT;",
        "FOR r IN (SELECT 1 AS x) DO " + std::string(insert) + " END FOR;",
        "CASE WHEN TRUE THEN " + std::string(insert) + " END CASE;",
        "DECLARE x INT64; BEGIN " + std::string(insert) + " END;",
        "BEGIN IF TRUE THEN " + std::string(insert) + " END IF; END;",
    };
    // Each script wraps the same insert in a different block, branch or loop, and each must give
    // the bare insert's three edges.
    for (const std::string& script : scripts) {
        EXPECT_EQ(script_edges(script, std::nullopt, std::nullopt), insert_edges) << script;
    }
}

// The call test reads the piece a statement stands in, so a comment before CALL hides the
// call whether the script is split or read whole; a CALL nested in a branch is read from its
// own text.
TEST(LineageSqlScript, CallsAreFoundAsInPiecesAndInsideBranches) {
    EXPECT_EQ(script_edges("-- note\nCALL `p.d.a`(); CALL p.d.b(1);", std::nullopt, std::nullopt),
              Names{"job -calls-> bq-routine://p/d/b [parsed]"});
    EXPECT_EQ(script_edges("IF TRUE THEN CALL p.d.c(); END IF", std::nullopt, std::nullopt),
              Names{"job -calls-> bq-routine://p/d/c [parsed]"});
}

// A script that does not parse whole is split as before: each piece that parses gives parsed
// edges and the others are scanned textually.
TEST(LineageSqlScript, ScriptsThatDoNotParseWholeAreSplit) {
    // Split at its inner semicolons, the IF no longer parses, so both its tables come from the
    // textual scan. The insert's target thus appears only as a heuristic read. Only the final
    // SELECT parses, so no warning is given.
    EXPECT_EQ(script_edges("IF TRUE THEN INSERT INTO `p.d.t` SELECT * FROM `p.d.s`; END IF; "
                           "NOT SQL `p.d.x`; SELECT * FROM `p.d.y`",
                           std::nullopt, std::nullopt),
              (Names{"job -derives_from-> bq://p/d/s [heuristic]",
                     "job -derives_from-> bq://p/d/t [heuristic]",
                     "job -derives_from-> bq://p/d/x [heuristic]",
                     "job -derives_from-> bq://p/d/y [parsed]"}));
}

TEST(LineageSqlScript, TemporaryTablesStandForWhatTheyWereBuiltFrom) {
    struct Case {
        std::string_view script;
        Names edges;
    };
    // The defaults are acme and ops. A read of a temporary table stands for its sources and adds
    // no edge to the temporary table itself. In the CREATE OR REPLACE case the job still reads
    // raw.a, because the first CREATE ran, while the later read of stage sees only raw.b.
    const Case cases[] = {
        {"CREATE TEMP TABLE stage AS SELECT * FROM raw.s; INSERT INTO mart.t SELECT * FROM stage",
         {"bq://acme/mart/t -derives_from-> bq://acme/raw/s [parsed via job]",
          "job -writes_to-> bq://acme/mart/t [parsed]",
          "job -derives_from-> bq://acme/raw/s [parsed]"}},
        // Built over several statements; a read sees what was written up to that point.
        {"CREATE TEMPORARY TABLE stage (id INT64); INSERT INTO stage SELECT id FROM raw.a; "
         "INSERT INTO mart.t SELECT * FROM stage; INSERT INTO stage SELECT id FROM raw.b",
         {"bq://acme/mart/t -derives_from-> bq://acme/raw/a [parsed via job]",
          "job -writes_to-> bq://acme/mart/t [parsed]",
          "job -derives_from-> bq://acme/raw/a [parsed]",
          "job -derives_from-> bq://acme/raw/b [parsed]"}},
        // Through a second temporary table, made inside a branch.
        {"CREATE TEMP TABLE a AS SELECT * FROM raw.s; IF TRUE THEN "
         "CREATE TEMP TABLE b AS SELECT * FROM a JOIN raw.u USING (k); END IF; "
         "MERGE mart.t USING b ON FALSE WHEN NOT MATCHED THEN INSERT ROW",
         {"bq://acme/mart/t -derives_from-> bq://acme/raw/s [parsed via job]",
          "bq://acme/mart/t -derives_from-> bq://acme/raw/u [parsed via job]",
          "job -writes_to-> bq://acme/mart/t [parsed]",
          "job -derives_from-> bq://acme/raw/s [parsed]",
          "job -derives_from-> bq://acme/raw/u [parsed]"}},
        // CREATE OR REPLACE starts the table afresh.
        {"CREATE TEMP TABLE stage AS SELECT * FROM raw.a; "
         "CREATE OR REPLACE TEMP TABLE stage AS SELECT * FROM raw.b; "
         "INSERT INTO mart.t SELECT * FROM stage",
         {"bq://acme/mart/t -derives_from-> bq://acme/raw/b [parsed via job]",
          "job -writes_to-> bq://acme/mart/t [parsed]",
          "job -derives_from-> bq://acme/raw/a [parsed]",
          "job -derives_from-> bq://acme/raw/b [parsed]"}},
        // Before it is made, and qualified, the name is an ordinary table of the dataset.
        {"INSERT INTO mart.t SELECT * FROM stage; "
         "CREATE TEMP TABLE stage AS SELECT * FROM raw.s; INSERT INTO mart.u SELECT * FROM "
         "ops.stage",
         {"bq://acme/mart/t -derives_from-> bq://acme/ops/stage [parsed via job]",
          "bq://acme/mart/u -derives_from-> bq://acme/ops/stage [parsed via job]",
          "job -writes_to-> bq://acme/mart/t [parsed]",
          "job -writes_to-> bq://acme/mart/u [parsed]",
          "job -derives_from-> bq://acme/ops/stage [parsed]",
          "job -derives_from-> bq://acme/raw/s [parsed]"}},
        // A qualified name is never made a temporary table.
        {"CREATE TEMP TABLE ops.stage AS SELECT * FROM raw.s; "
         "INSERT INTO mart.t SELECT * FROM ops.stage",
         {"bq://acme/mart/t -derives_from-> bq://acme/ops/stage [parsed via job]",
          "bq://acme/ops/stage -derives_from-> bq://acme/raw/s [parsed via job]",
          "job -writes_to-> bq://acme/mart/t [parsed]",
          "job -derives_from-> bq://acme/ops/stage [parsed]",
          "job -writes_to-> bq://acme/ops/stage [parsed]",
          "job -derives_from-> bq://acme/raw/s [parsed]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(script_edges(c.script, std::string("acme"), std::string("ops")), c.edges)
            << c.script;
    }
}

// Reads of a temporary table built from many tables stand for all of them, up to a bound per
// script; past it the names are left out with a warning.
TEST(LineageSqlScript, TemporaryTableExpansionIsBounded) {
    // 1000 sources read reads = kMaxTemporaryTableExpansion / 1000 + 1 times exceed the bound. The
    // first read expands to all 1000 sources, the last gets none, and the script warns once.
    const size_t tables = 1000;
    std::string script = "CREATE TEMP TABLE stage AS SELECT * FROM raw.s0";
    for (size_t i = 1; i < tables; ++i) script += ", raw.s" + std::to_string(i);
    const size_t reads = kMaxTemporaryTableExpansion / tables + 1;
    for (size_t i = 0; i < reads; ++i) {
        script += "; INSERT INTO mart.t" + std::to_string(i) + " SELECT * FROM stage";
    }
    LineageBuilder builder = make_builder();
    analyze_sql_script(builder, script, "job", std::string("acme"), std::string("ops"),
                       SqlRole::JobQuery, std::nullopt, "job.sql");
    EXPECT_EQ(warnings(builder), Names{"job.sql: temporary tables read too often"});
    EXPECT_EQ(derives_from_targets(builder, "bq://acme/mart/t0").size(), tables);
    EXPECT_TRUE(
        derives_from_targets(builder, "bq://acme/mart/t" + std::to_string(reads - 1)).empty());
}

// One script run by two owners is parsed once; each owner places its names under its own
// defaults and pays for its own expansion of temporary tables, which a quarter of the call's
// allowance is kept from. Here the allowance pays the parse and the first owner's three names.
TEST(LineageSqlScript, OwnersOfOneScriptEachPayForTheirExpansion) {
    const std::string script =
        "CREATE TEMP TABLE stage AS SELECT * FROM raw.s0, raw.s1, raw.s2; "
        "INSERT INTO t SELECT * FROM stage";
    // The allowance is (parse + three name units + 50) × 4/3, so after a quarter is held back the
    // rest pays the one parse and ops's three names. dev then cannot expand: dev/t gets nothing,
    // yet job.dev still reads the three sources named directly in the CREATE, and the warning
    // carries dev's label.
    const uint64_t parse = script.size() * sql::kParseUnitsPerByte;
    base::CallAllowance allowance((parse + 3 * kTemporaryTableNameUnits + 50) * 4 / 3);
    LineageBuilder builder = make_builder();
    builder.allowance = &allowance;
    for (std::string_view dataset : {"ops", "dev"}) {
        analyze_sql_script(builder, script, "job." + std::string(dataset), std::string("acme"),
                           std::string(dataset), SqlRole::JobQuery, std::nullopt,
                           "job." + std::string(dataset));
    }
    const Names sources{"bq://acme/raw/s0", "bq://acme/raw/s1", "bq://acme/raw/s2"};
    EXPECT_EQ(derives_from_targets(builder, "bq://acme/ops/t"), sources);
    EXPECT_TRUE(derives_from_targets(builder, "bq://acme/dev/t").empty());
    EXPECT_EQ(derives_from_targets(builder, "job.dev"), sources);
    EXPECT_EQ(warnings(builder), Names{"job.dev: temporary tables read too often"});
    EXPECT_EQ(builder.diagnostics.front().detail,
              "reads of temporary tables past what the call's allowance for analysing SQL pays "
              "for were left out");
}

// "table <- source" for every table-to-table edge of a script run with defaults acme.ops, the
// ids without their "bq://acme/".
Names script_derivations(std::string_view script) {
    LineageBuilder builder = make_builder();
    analyze_sql_script(builder, script, "job", std::string("acme"), std::string("ops"),
                       SqlRole::JobQuery, std::nullopt, "job.sql");
    EXPECT_TRUE(warnings(builder).empty()) << script;
    const std::string_view prefix = "bq://acme/";
    Names lines;
    for (const auto& [key, attributes] : builder.edges) {
        if (key.relationship != LineageRelationship::DerivesFrom || key.source_id == "job") {
            continue;
        }
        lines.push_back(std::string(key.source_id.substr(prefix.size())) + " <- " +
                        std::string(key.target_id.substr(prefix.size())));
    }
    return lines;
}

// A name in a statement means what exists when that statement runs: the query that makes a
// temporary table runs before the table exists, and after DROP TABLE the name is a dataset
// table again. Under a branch or loop a statement may not run, so the table after it may be
// either.
TEST(LineageSqlScript, TemporaryTablesFollowTheOrderTheScriptRuns) {
    struct Case {
        std::string_view script;
        Names derivations;
    };
    // The first CREATE's own query runs before orders exists, so it reads ops/orders. After DROP
    // TABLE, tmp is ops/tmp again. In the last case the loop reads raw.a directly, and t, never
    // made, is the dataset table ops/t.
    const Case cases[] = {
        {"CREATE TEMP TABLE orders AS SELECT * FROM orders WHERE ok; "
         "INSERT INTO mart.o SELECT * FROM orders",
         {"mart/o <- ops/orders"}},
        {"CREATE TEMP TABLE s AS SELECT * FROM raw.a; "
         "CREATE OR REPLACE TEMP TABLE s AS SELECT * FROM s JOIN raw.b USING (k); "
         "INSERT INTO mart.t SELECT * FROM s",
         {"mart/t <- raw/a", "mart/t <- raw/b"}},
        {"CREATE TEMP TABLE tmp AS SELECT id FROM raw.src; DROP TABLE tmp; "
         "INSERT INTO mart.out2 SELECT id FROM tmp",
         {"mart/out2 <- ops/tmp"}},
        {"CREATE TEMP TABLE tmp AS SELECT * FROM raw.a; INSERT INTO mart.x SELECT * FROM tmp; "
         "DROP TABLE IF EXISTS tmp; CREATE TEMP TABLE tmp AS SELECT * FROM raw.b; "
         "INSERT INTO mart.y SELECT * FROM tmp",
         {"mart/x <- raw/a", "mart/y <- raw/b"}},
        // _SESSION names the script's own temporary tables; one the script did not make lives
        // in an earlier run of the session and in no dataset.
        {"CREATE TEMP TABLE t AS SELECT * FROM raw.a; INSERT INTO mart.x SELECT * FROM _SESSION.t; "
         "DROP TABLE `_SESSION.t`; INSERT INTO mart.y SELECT * FROM t; "
         "INSERT INTO mart.z SELECT * FROM _SESSION.s",
         {"mart/x <- raw/a", "mart/y <- ops/t"}},
        // Other objects of the same name are dropped, not the temporary table.
        {"CREATE TEMP TABLE tmp AS SELECT * FROM raw.a; DROP VIEW tmp; "
         "DROP TABLE FUNCTION tmp; DROP SNAPSHOT TABLE tmp; DROP TABLE ops.tmp; "
         "INSERT INTO mart.x SELECT * FROM tmp",
         {"mart/x <- raw/a"}},
        {"IF c THEN CREATE TEMP TABLE t AS SELECT * FROM raw.a; "
         "ELSE CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM raw.b; END IF; "
         "INSERT INTO mart.o SELECT * FROM t",
         {"mart/o <- raw/a", "mart/o <- raw/b"}},
        {"CREATE TEMP TABLE t AS SELECT * FROM raw.a; IF c THEN DROP TABLE t; END IF; "
         "INSERT INTO mart.o SELECT * FROM t",
         {"mart/o <- raw/a"}},
        {"CREATE TEMP TABLE t AS SELECT * FROM raw.a; "
         "WHILE c DO CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM raw.b; "
         "INSERT INTO mart.o SELECT * FROM t; END WHILE",
         {"mart/o <- raw/a", "mart/o <- raw/b"}},
        // A round of a loop reads what the rounds before it made, as well as what came before
        // the loop; the temporary table may be made by a loop nested in the one that reads it.
        {"LOOP INSERT INTO mart.o SELECT * FROM t; "
         "CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM raw.b; END LOOP",
         {"mart/o <- ops/t", "mart/o <- raw/b"}},
        {"CREATE TEMP TABLE t AS SELECT * FROM raw.a; "
         "FOR r IN (SELECT 1) DO INSERT INTO mart.o SELECT * FROM t; "
         "REPEAT CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM raw.b; UNTIL TRUE END REPEAT; "
         "END FOR",
         {"mart/o <- raw/a", "mart/o <- raw/b"}},
        {"WHILE c DO INSERT INTO mart.o SELECT * FROM raw.a; END WHILE; "
         "INSERT INTO mart.p SELECT * FROM t",
         {"mart/o <- raw/a", "mart/p <- ops/t"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(script_derivations(c.script), c.derivations) << c.script;
    }
}

// Defining a routine runs none of its body, which is that routine's own lineage; only a
// temporary function, which lives in the script, reads for the script that calls it.
TEST(LineageSqlScript, RoutinesDefinedInAScriptAddNothing) {
    const std::string_view definitions[] = {
        "CREATE OR REPLACE PROCEDURE p.d.inner() BEGIN INSERT INTO p.d.t SELECT * FROM p.d.s; "
        "CALL p.d.other(); END;",
        "CREATE TABLE FUNCTION p.d.f(x INT64) AS SELECT a FROM p.d.src WHERE a = x",
        "CREATE FUNCTION IF NOT EXISTS `p.d.g`(x INT64) AS ((SELECT MAX(a) FROM p.d.s) * x)",
        "BEGIN CREATE PROCEDURE p.d.q() BEGIN DELETE FROM p.d.t WHERE TRUE; END; END",
    };
    for (std::string_view script : definitions) {
        EXPECT_EQ(script_edges(script, std::nullopt, std::nullopt), Names{}) << script;
    }
    EXPECT_EQ(
        script_edges("CREATE PROCEDURE p.d.q() BEGIN INSERT INTO p.d.t SELECT 1; END; "
                     "CALL p.d.q(); "
                     "CREATE TEMP FUNCTION f() AS ((SELECT MAX(a) FROM p.d.s));"
                     "INSERT INTO p.d.o SELECT f()",
                     std::nullopt, std::nullopt),
        (Names{"job -calls-> bq-routine://p/d/q [parsed]", "job -writes_to-> bq://p/d/o [parsed]",
               "job -derives_from-> bq://p/d/s [parsed]"}));
}

// A metadata view is no table: neither node nor edge, and no warning.
TEST(LineageSqlScript, MetadataViewsAreNoTables) {
    EXPECT_EQ(script_edges("INSERT INTO p.d.audit SELECT job_id FROM "
                           "`region-us`.INFORMATION_SCHEMA.JOBS_BY_PROJECT; "
                           "SELECT table_name FROM d.information_schema.TABLES",
                           std::string("p"), std::string("d")),
              Names{"job -writes_to-> bq://p/d/audit [parsed]"});

    // Column analysis drops INFORMATION_SCHEMA names too, whether qualified by region or by
    // project and dataset.
    LineageBuilder builder = make_builder();
    analyze_query_columns(builder,
                          "SELECT j.job_id, t.table_name "
                          "FROM `region-us`.INFORMATION_SCHEMA.JOBS j "
                          "JOIN p.d.INFORMATION_SCHEMA.TABLES t ON TRUE",
                          BigQueryTableRef{"p", "d", "v"}, SqlRole::View, std::nullopt, "v.sql");
    EXPECT_TRUE(builder.nodes.empty());
    EXPECT_TRUE(builder.edges.empty());
    EXPECT_TRUE(warnings(builder).empty());
}

TEST(LineageSqlQuery, ColumnsTraceToSourceColumns) {
    LineageBuilder builder = make_builder();
    const BigQueryTableRef target{"p", "d", "v"};
    // Unqualified "customers" takes its project and dataset from the target p.d.v. Column ids are
    // lowercased (#orderid, #id), while the nodes keep "OrderId" and "Id" as written.
    analyze_query_columns(builder,
                          "SELECT o.Id AS OrderId, c.name FROM `p.d.orders` o "
                          "JOIN customers c ON o.cid = c.id",
                          target, SqlRole::View, SqlProvenance::File, "v.view.query");
    EXPECT_EQ(lineage_edges(builder),
              (Names{"bq://p/d/v -derives_from-> bq://p/d/customers [parsed]",
                     "bq://p/d/v -derives_from-> bq://p/d/orders [parsed]",
                     "bq://p/d/v#name -column_derives_from-> bq://p/d/customers#name [parsed]",
                     "bq://p/d/v#orderid -column_derives_from-> bq://p/d/orders#id [parsed]"}));
    EXPECT_EQ(find_lineage_node(builder.nodes, "bq://p/d/v#orderid")->name, "OrderId");
    EXPECT_EQ(find_lineage_node(builder.nodes, "bq://p/d/orders#id")->column, "Id");
    const LineageEdgeRecord& column_edge = builder.edges.at(
        {"bq://p/d/v#orderid", "bq://p/d/orders#id", LineageRelationship::ColumnDerivesFrom});
    // The File provenance passes through, and a query's column edges carry no via.
    EXPECT_EQ(column_edge.sql_provenance, SqlProvenance::File);
    EXPECT_FALSE(column_edge.via);
    EXPECT_TRUE(builder.diagnostics.empty());
}

// WITH names stay in scope for the query they open however many parentheses surround it, so
// they never become tables of their own.
TEST(LineageSqlQuery, ParenthesisedWithQueryReadsThroughItsWithNames) {
    for (std::string_view query :
         {"(WITH b AS (SELECT x FROM `p.d.t`) SELECT x FROM b)",
          "((WITH b AS (SELECT x FROM `p.d.t`) SELECT x FROM b) ORDER BY x)"}) {
        LineageBuilder builder = make_builder();
        analyze_query_columns(builder, query, BigQueryTableRef{"p", "d", "v"}, SqlRole::View,
                              SqlProvenance::Inline, "v.view.query");
        EXPECT_EQ(lineage_edges(builder),
                  (Names{"bq://p/d/v -derives_from-> bq://p/d/t [parsed]",
                         "bq://p/d/v#x -column_derives_from-> bq://p/d/t#x [parsed]"}))
            << query;
        EXPECT_TRUE(builder.diagnostics.empty()) << query;
    }
}

TEST(LineageSqlQuery, StarProjectionWarnsAndStaysTableLevel) {
    LineageBuilder builder = make_builder();
    // SELECT * still gives the table edge but no column edges, and the warning is labelled with
    // the last argument.
    analyze_query_columns(builder, "SELECT * FROM `p.d.s`", BigQueryTableRef{"p", "d", "v"},
                          SqlRole::MaterializedView, std::nullopt, "v.materializedView.query");
    EXPECT_EQ(lineage_edges(builder), Names{"bq://p/d/v -derives_from-> bq://p/d/s [parsed]"});
    EXPECT_EQ(warnings(builder), Names{"v.materializedView.query: SELECT * limits column lineage"});
}

// A query pays its parse first: one the call's allowance cannot parse is scanned textually, as
// far as the allowance pays for the scan; one it can parse keeps its tables and columns.
TEST(LineageSqlQuery, QueriesPastTheAllowanceFallBackToTheTextualScan) {
    // parse and scan are what the query's length costs at the per-byte rates of parsing and of the
    // textual scan. Twice the parse cost gives full lineage. One unit short of the parse falls
    // back to the scan, and one short of the scan gives no edges, each with its own warning.
    const std::string query = "SELECT x FROM `p.d.s`";
    const uint64_t parse = query.size() * sql::kParseUnitsPerByte;
    const uint64_t scan = query.size() * kTextualScanUnitsPerByte;
    struct Case {
        uint64_t units;
        Names edges;
        Names warnings;
    };
    const Case cases[] = {
        {parse * 2,
         {"bq://p/d/v -derives_from-> bq://p/d/s [parsed]",
          "bq://p/d/v#x -column_derives_from-> bq://p/d/s#x [parsed]"},
         {}},
        {parse - 1,
         {"bq://p/d/v -derives_from-> bq://p/d/s [heuristic]"},
         {"v.view.query: SQL not analysed past the call's allowance; heuristic table refs used"}},
        {scan - 1,
         {},
         {"v.view.query: SQL not analysed past the call's allowance; no lineage extracted"}},
    };
    for (const Case& c : cases) {
        base::CallAllowance allowance(c.units);
        LineageBuilder builder = make_builder();
        builder.allowance = &allowance;
        analyze_query_columns(builder, query, BigQueryTableRef{"p", "d", "v"}, SqlRole::View,
                              std::nullopt, "v.view.query");
        EXPECT_EQ(lineage_edges(builder), c.edges) << c.units;
        EXPECT_EQ(warnings(builder), c.warnings) << c.units;
    }
}

TEST(LineageSqlQuery, RejectedQueriesFallBackToTextualNamesWithoutTheTarget) {
    const BigQueryTableRef target{"p", "d", "v"};
    LineageBuilder builder = make_builder();
    // The scan finds both p.d.v and p.d.s, but p.d.v is the target itself, so no edge from it to
    // itself is added.
    analyze_query_columns(builder, "CREATE VIEW `p.d.v` AS SELECT FROM `p.d.s` WHERE", target,
                          SqlRole::View, std::nullopt, "v.view.query");
    EXPECT_EQ(lineage_edges(builder), Names{"bq://p/d/v -derives_from-> bq://p/d/s [heuristic]"});
    EXPECT_EQ(warnings(builder),
              Names{"v.view.query: SQL not parseable; heuristic table refs used"});
    EXPECT_FALSE(builder.diagnostics[0].detail.empty());

    LineageBuilder nothing = make_builder();
    // The one-part "s" escapes the textual scan, so nothing is added.
    analyze_query_columns(nothing, "SELECT FROM s WHERE", target, SqlRole::View, std::nullopt,
                          "v.view.query");
    EXPECT_TRUE(nothing.edges.empty());
    EXPECT_EQ(warnings(nothing), Names{"v.view.query: SQL not parseable; no lineage extracted"});
}

TEST(LineageSqlQuery, UnresolvedDbtPlaceholdersAreSkipped) {
    LineageBuilder builder = make_builder();
    // A name under the project "__unresolved__" adds no node or edge, whether it is the source or
    // the target, and in script as well as query analysis.
    analyze_query_columns(builder, "SELECT * FROM `__unresolved__.d.s`",
                          BigQueryTableRef{"p", "d", "v"}, SqlRole::DbtModel, std::nullopt,
                          "m.sql");
    analyze_query_columns(builder, "SELECT a FROM `p.d.s`",
                          BigQueryTableRef{"__unresolved__", "d", "v"}, SqlRole::DbtModel,
                          std::nullopt, "m.sql");
    analyze_sql_script(builder, "SELECT * FROM `__unresolved__.d.s`", "job", std::nullopt,
                       std::nullopt, SqlRole::SqlScript, std::nullopt, "job.sql");
    EXPECT_TRUE(builder.edges.empty());
    EXPECT_TRUE(builder.nodes.empty());
}

TEST(LineageSqlQuery, DerivesFromTargetsListsOnlyThatSourcesReads) {
    LineageBuilder builder = make_builder();
    const LineageEdgeAttributes parsed{LineageResolution::Parsed, {}, {}, {}};
    insert_lineage_edge(builder, "a", "z", LineageRelationship::DerivesFrom, parsed);
    insert_lineage_edge(builder, "a", "b", LineageRelationship::DerivesFrom, parsed);
    insert_lineage_edge(builder, "a", "c", LineageRelationship::WritesTo, parsed);
    insert_lineage_edge(builder, "ab", "x", LineageRelationship::DerivesFrom, parsed);
    insert_lineage_edge(builder, "0", "y", LineageRelationship::DerivesFrom, parsed);
    // Only DerivesFrom edges whose source is exactly "a" count. They come back as b then z,
    // although z was inserted first, and "ab" and "0" are left out.
    EXPECT_EQ(derives_from_targets(builder, "a"), (Names{"b", "z"}));
    EXPECT_TRUE(derives_from_targets(builder, "none").empty());
}

}  // namespace
}  // namespace zelkor::core
