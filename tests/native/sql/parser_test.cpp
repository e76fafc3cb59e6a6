// The lexer's token forms, error positions, names as written, scripts of several statements,
// and the limits that keep hostile input from exhausting the stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "sql/lexer.h"
#include "sql/limits.h"
#include "sql/sql.h"
#include "repeat_text.h"

namespace zelkor::sql {
namespace {

// Stops at End, which is not collected, or at the first lex error, which is discarded. A bad input
// therefore yields only the tokens before the error.
std::vector<Token> lex_all(std::string_view text) {
    Lexer lexer(text);
    std::vector<Token> tokens;
    Token token;
    LexError error;
    while (lexer.next(token, error) && token.kind != TokenKind::End) {
        tokens.push_back(token);
    }
    return tokens;
}

TEST(Lexer, TokenForms) {
    struct Case {
        std::string_view text;
        TokenKind kind;
        std::string_view token;
    };
    const Case cases[] = {
        {"'it\\'s' x", TokenKind::String, "'it\\'s'"},
        {"\"a'b\" x", TokenKind::String, "\"a'b\""},
        {"'''a\n'b''' x", TokenKind::String, "'''a\n'b'''"},
        {"\"\"\"q\"\"\"x", TokenKind::String, "\"\"\"q\"\"\""},
        {"r'\\d' x", TokenKind::String, "r'\\d'"},
        {"RB'\\x' x", TokenKind::Bytes, "RB'\\x'"},
        {"b\"z\" x", TokenKind::Bytes, "b\"z\""},
        {"`my-proj.d.t` x", TokenKind::QuotedIdentifier, "`my-proj.d.t`"},
        {"12 x", TokenKind::Integer, "12"},
        {"1.5e-3 x", TokenKind::Float, "1.5e-3"},
        {".5 x", TokenKind::Float, ".5"},
        {"0xFF x", TokenKind::Integer, "0xFF"},
        {"@day x", TokenKind::Parameter, "@day"},
        {"@@project_id x", TokenKind::SystemVariable, "@@project_id"},
        {"? x", TokenKind::Positional, "?"},
        {"<> x", TokenKind::NotEqual, "<>"},
        {"!= x", TokenKind::NotEqual, "!="},
        {"|| x", TokenKind::Concat, "||"},
        {">> x", TokenKind::ShiftRight, ">>"},
        {"=> x", TokenKind::Arrow, "=>"},
        {"-- c\n# c\n/* c */ name x", TokenKind::Identifier, "name"},
        {"rb x", TokenKind::Identifier, "rb"},
    };
    for (const Case& c : cases) {
        std::vector<Token> tokens = lex_all(c.text);
        ASSERT_EQ(tokens.size(), 2u) << c.text;
        EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
        EXPECT_EQ(tokens[0].text, c.token) << c.text;
    }
}

// "date" and "Name" come out unreserved while mixed-case "sElEcT" is marked reserved.
TEST(Lexer, KeywordsAreCaseInsensitiveAndOnlyReservedOnesAreMarked) {
    std::vector<Token> tokens = lex_all("sElEcT date Name FROM");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_TRUE(tokens[0].reserved);
    EXPECT_FALSE(tokens[1].reserved);
    EXPECT_FALSE(tokens[2].reserved);
    EXPECT_TRUE(tokens[3].reserved);
}

// Lines and columns start at 1. "SELECT a FROM" has 13 characters, so the end of input is at
// column 14. The string case points at the opening quote, column 8, not at the end of the text.
TEST(Errors, CarryOneBasedLineAndColumn) {
    struct Case {
        std::string_view sql;
        uint32_t line;
        uint32_t column;
        std::string_view message;
    };
    const Case cases[] = {
        {"SELECT a FROM", 1, 14, "expected an identifier but found end of input"},
        {"SELECT a\nFROM t\nWHERE )", 3, 7, "expected an expression but found ')'"},
        {"SELECT 'unclosed\n", 1, 8, "unclosed string literal"},
        // Columns count characters: "é" is one column though two bytes.
        {"SELECT 'é', ! FROM t", 1, 13, "unexpected character '!'"},
        {"\n\n  SELECT 1 1", 3, 12, "expected ';' or the end of the statement but found '1'"},
        // A WITH that names no connection ends the function's clauses; it once made the
        // clause loop spin without consuming anything.
        {"CREATE TEMP FUNCTION f(s STRING) WITH a AS (SELECT 1) SELECT 1", 1, 34,
         "expected ';' or the end of the statement but found 'WITH'"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_script(c.sql);
        ASSERT_FALSE(parsed) << c.sql;
        EXPECT_EQ(parsed.error().message, c.message) << c.sql;
        EXPECT_EQ(parsed.error().position.line, c.line) << c.sql;
        EXPECT_EQ(parsed.error().position.column, c.column) << c.sql;
    }
    // to_string appends " at line L, column C" to the message.
    auto parsed = parse_script("SELECT a FROM");
    EXPECT_EQ(parsed.error().to_string(),
              "expected an identifier but found end of input at line 1, column 14");
}

// A backquoted path stays one quoted part with its dots unsplit. dotted_name joins parts with dots
// and drops the quotes, so `v w` gives "p.d.v w". Column 31 is the third name's backquote: "SELECT
// 1 FROM " is 14 characters, "`p.d.t`, " brings it to 23, and "p.d.u, " to 30.
TEST(Names, KeepTheirPartsAsWritten) {
    auto parsed = parse_script("SELECT 1 FROM `p.d.t`, p.d.u, `p`.d.`v w`");
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    StatementSummary summary = summarize_statement(*parsed.value().statements()[0]);
    ASSERT_EQ(summary.tables.size(), 3u);
    const PathName& quoted = summary.tables[0].name;
    ASSERT_EQ(quoted.parts.size(), 1u);
    EXPECT_TRUE(quoted.parts[0].quoted);
    EXPECT_EQ(quoted.parts[0].text, "p.d.t");
    EXPECT_EQ(summary.tables[1].name.parts.size(), 3u);
    EXPECT_FALSE(summary.tables[1].name.parts[2].quoted);
    EXPECT_EQ(dotted_name(summary.tables[0].name), "p.d.t");
    EXPECT_EQ(dotted_name(summary.tables[2].name), "p.d.v w");
    EXPECT_EQ(summary.tables[2].name.position.column, 31u);
}

// The empty statement between ";;" is dropped, a ';' inside a string does not split, and a
// trailing comment adds nothing. Comments and a lone ';' parse to zero statements, not to an
// error.
TEST(Scripts, SplitIntoStatementsInOrder) {
    auto parsed = parse_script(
        "DECLARE x INT64 DEFAULT 1;\n"
        "INSERT INTO d.t SELECT * FROM d.s;;\n"
        "SELECT ';' FROM d.u; -- done\n");
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    std::vector<StatementSummary> summaries = summarize_statements(parsed.value());
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].kind, StatementKind::Declare);
    EXPECT_EQ(summaries[1].kind, StatementKind::Insert);
    EXPECT_EQ(summaries[1].position.line, 2u);
    EXPECT_EQ(summaries[2].tables.size(), 1u);
    auto empty = parse_script("  -- nothing\n ; ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().statements().empty());
}

// The writes inside a block are its nested statements' targets; its own summary has none.
TEST(Scripts, NestedStatementsKeepTheirOwnTargetsAndReads) {
    // tables_read walks nested summaries in order: d.s from the INSERT, then d.c from the IF
    // condition's subquery. The DELETE target d.old is a write, not a read.
    auto parsed = parse_script(
        "BEGIN\n"
        "  INSERT INTO d.t SELECT * FROM d.s;\n"
        "  IF (SELECT COUNT(*) FROM d.c) > 0 THEN DELETE FROM d.old WHERE TRUE; END IF;\n"
        "END");
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    StatementSummary block = summarize_statement(*parsed.value().statements()[0]);
    EXPECT_EQ(block.kind, StatementKind::Block);
    EXPECT_FALSE(block.target);
    EXPECT_TRUE(block.tables.empty());
    ASSERT_EQ(block.nested.size(), 2u);
    EXPECT_EQ(dotted_name(*block.nested[0].target), "d.t");
    ASSERT_EQ(block.nested[0].tables.size(), 1u);
    EXPECT_EQ(dotted_name(block.nested[0].tables[0].name), "d.s");
    const StatementSummary& branch = block.nested[1];
    EXPECT_EQ(branch.kind, StatementKind::If);
    ASSERT_EQ(branch.nested.size(), 1u);
    EXPECT_EQ(dotted_name(*branch.nested[0].target), "d.old");
    std::vector<std::string> read;
    for (const TableRef& ref : tables_read(block)) {
        read.push_back(dotted_name(ref.name));
    }
    EXPECT_EQ(read, (std::vector<std::string>{"d.s", "d.c"}));
}

// Each statement, nested ones and a procedure's body included, knows where its first word is;
// CREATE TEMP says its table lives in the session.
TEST(Scripts, StatementsKnowWhereTheyStartAndWhatIsTemporary) {
    // Offsets index into text and skip the leading comment. The loop's offset points at LOOP, past
    // its "lp:" label. A procedure's BEGIN body is nested below it, and the CREATE TABLE is nested
    // below that.
    const std::string_view text =
        "-- c\nCREATE TEMPORARY TABLE s AS SELECT 1 AS x;\n"
        "lp: LOOP CALL d.p(); BREAK; END LOOP;\n"
        "CREATE PROCEDURE d.q() BEGIN CREATE TABLE d.t (x INT64); END";
    auto parsed = parse_script(text);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    std::vector<StatementSummary> top = summarize_statements(parsed.value());
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(top[1].nested.size(), 2u);
    ASSERT_EQ(top[2].nested.size(), 1u);
    ASSERT_EQ(top[2].nested[0].nested.size(), 1u);
    struct Case {
        const StatementSummary& statement;
        std::string_view starts;
        bool temporary;
    };
    const Case cases[] = {
        {top[0], "CREATE TEMPORARY", true},
        {top[1], "LOOP", false},
        {top[1].nested[0], "CALL d.p", false},
        {top[1].nested[1], "BREAK", false},
        {top[2], "CREATE PROCEDURE", false},
        {top[2].nested[0], "BEGIN CREATE", false},
        {top[2].nested[0].nested[0], "CREATE TABLE d.t", false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(text.substr(c.statement.offset).starts_with(c.starts)) << c.starts;
        EXPECT_EQ(c.statement.temporary, c.temporary) << c.starts;
    }
}

// The empty string fails with the same message as the INSERT and the two-query script.
TEST(Analysis, RefusesAnythingButOneQuery) {
    for (std::string_view sql : {"INSERT INTO d.t VALUES (1)", "SELECT 1; SELECT 2", ""}) {
        auto analysis = analyze_query(sql);
        ASSERT_FALSE(analysis) << sql;
        EXPECT_EQ(analysis.error().message, "expected exactly one query");
    }
}

// An eighth of the usual 8 MiB thread stack; sanitizer builds spend several times the stack
// per frame and get more.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSmallStack = 4 * 1024 * 1024;
#else
constexpr size_t kSmallStack = 1024 * 1024;
#endif

// Runs `job` on a thread with a small stack, as a caller without a large parser stack would.
void run_on_small_stack(const std::function<void()>& job) {
    // The job goes to the thread as a void pointer, so the const_cast only satisfies pthread's
    // signature; the job itself is never modified. A failed ASSERT inside the job returns from the
    // job alone, and gtest still records the failure.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSmallStack);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create requires.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(
        pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&job)),
        0);
    // Joining before returning keeps job and everything it captures alive while the thread runs.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(Limits, DeepNestingIsAnErrorNotACrash) {
    const std::string nesting_error = "nesting deeper than " + std::to_string(kMaxNestingDepth);
    // Every input nests far past kMaxNestingDepth through a different construct: parentheses,
    // subqueries, unary minus, NOT, calls, BEGIN blocks, FROM items, parenthesized queries and
    // INSERT sources. On the small stack, any path that recursed without the limit would crash
    // instead of returning an error.
    const std::vector<std::string> hostile = {
        "SELECT " + repeat("(", 200000) + "1" + repeat(")", 200000),
        repeat("SELECT * FROM (", 100000) + "SELECT 1" + repeat(")", 100000),
        "SELECT " + repeat("- ", 200000) + "1",
        "SELECT " + repeat("NOT ", 200000) + "TRUE",
        "SELECT " + repeat("f(", 100000) + "1" + repeat(")", 100000),
        repeat("BEGIN ", 100000) + "SELECT 1;" + repeat(" END;", 100000),
        "SELECT 1 FROM " + repeat("(", 200000) + "d.t" + repeat(")", 200000),
        // Parentheses before a query: the look for SELECT behind them stops at the limit.
        repeat("(", 200000) + "SELECT 1" + repeat(")", 200000),
        "SELECT 1 FROM " + repeat("(", 200000) + "SELECT 1" + repeat(")", 200000),
        "INSERT d.t " + repeat("(", 200000) + "SELECT 1" + repeat(")", 200000),
    };
    run_on_small_stack([&] {
        for (const std::string& sql : hostile) {
            auto parsed = parse_script(sql);
            ASSERT_FALSE(parsed) << sql.substr(0, 40);
            EXPECT_NE(parsed.error().message.find(nesting_error), std::string::npos)
                << parsed.error().message;
        }
    });
}

TEST(Limits, NestingUpToTheLimitIsAnalysedOnASmallStack) {
    // levels stays below the nesting limit, so this query must succeed, and analysis, not only
    // parsing, runs at that depth on the small stack.
    const int levels = kMaxNestingDepth / 2 - 2;
    std::string sql = repeat("SELECT a FROM (", levels) + "SELECT a FROM d.t" + repeat(")", levels);
    run_on_small_stack([&] {
        auto analysis = analyze_query(sql);
        ASSERT_TRUE(analysis) << analysis.error().to_string();
        ASSERT_EQ(analysis.value().columns.size(), 1u);
        ASSERT_EQ(analysis.value().columns[0].sources.size(), 1u);
        EXPECT_EQ(analysis.value().columns[0].sources[0].table, "d.t");
    });
}

TEST(Limits, NestedPipeQueriesUpToTheLimitAreAnalysedOnASmallStack) {
    const int levels = kMaxNestingDepth / 2 - 2;
    // Each level renames through EXTEND, SET and SELECT back to a, so the one column still traces
    // to d.t through every level.
    std::string sql = repeat("FROM (", levels) + "FROM d.t |> SELECT a" +
                      repeat(") |> EXTEND a AS b |> SET b = a |> SELECT b AS a", levels);
    run_on_small_stack([&] {
        auto analysis = analyze_query(sql);
        ASSERT_TRUE(analysis) << analysis.error().to_string();
        ASSERT_EQ(analysis.value().columns.size(), 1u);
        ASSERT_EQ(analysis.value().columns[0].sources.size(), 1u);
        EXPECT_EQ(analysis.value().columns[0].sources[0].table, "d.t");
        auto too_deep =
            parse_script(repeat("FROM (", 100000) + "FROM d.t" + repeat(") |> WHERE TRUE", 100000));
        ASSERT_FALSE(too_deep);
        // find returning 0 means the message starts with the nesting error, not merely contains
        // it.
        EXPECT_EQ(too_deep.error().message.find("nesting deeper than"), 0u);
    });
}

TEST(Limits, StatementCountIsBounded) {
    // Exactly kMaxStatements statements are accepted. One more, even without a trailing ';', is
    // rejected.
    std::string script = repeat("SELECT 1;", kMaxStatements);
    auto at_limit = parse_script(script);
    ASSERT_TRUE(at_limit) << at_limit.error().to_string();
    EXPECT_EQ(at_limit.value().statements().size(), kMaxStatements);
    auto past_limit = parse_script(script + "SELECT 1");
    ASSERT_FALSE(past_limit);
    EXPECT_EQ(past_limit.error().message,
              "more than " + std::to_string(kMaxStatements) + " statements");
}

// Chains that the grammar repeats without nesting are not limited by depth and must not
// recurse: operator chains, joins, set operations and WITH chains.
TEST(Limits, LongFlatChainsNeedNoStack) {
    const size_t n = 20000;
    // Every WITH table passes k through a star and adds a column read from k, so each one
    // looks k up through the whole chain before it.
    std::string ctes = "WITH c0 AS (SELECT k FROM d.base)";
    for (size_t i = 1; i < n; ++i) {
        std::string index = std::to_string(i);
        ctes += ", c" + index + " AS (SELECT *, k AS k" + index + " FROM c" +
                std::to_string(i - 1) + ")";
    }
    // Each chain repeats n times without nesting: an addition chain, adjacent literals, a dotted
    // path, USING joins, UNION ALL operands, the WITH chain, and kMaxPipeOperators pipe operators
    // in all.
    const std::vector<std::string> chains = {
        "SELECT k" + repeat(" + k", n) + " AS k FROM d.base",
        "SELECT CONCAT(k, ''" + repeat(" 'adjacent'", n) + ") AS k FROM d.base",
        "SELECT base" + repeat(".1k", n) + " AS k FROM d.base",
        "SELECT base.k FROM d.base" + repeat(" JOIN d.base USING (k)", n),
        "SELECT k FROM d.base" + repeat(" UNION ALL SELECT k FROM d.base", n),
        ctes + " SELECT k FROM c" + std::to_string(n - 1),
        "FROM d.base" + repeat(" |> SELECT *", kMaxPipeOperators - 1) + " |> SELECT k",
    };
    run_on_small_stack([&] {
        for (const std::string& sql : chains) {
            auto analysis = analyze_query(sql);
            ASSERT_TRUE(analysis) << analysis.error().to_string();
            ASSERT_EQ(analysis.value().columns.size(), 1u);
            // Joins and unions give several sources, so only the first one is checked against
            // d.base.
            ASSERT_FALSE(analysis.value().columns[0].sources.empty());
            EXPECT_EQ(analysis.value().columns[0].sources[0].table, "d.base") << sql.substr(0, 40);
        }
    });
}

}  // namespace
}  // namespace zelkor::sql
