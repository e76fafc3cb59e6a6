// Pipe queries at the edges the corpus does not reach: the |> token, the bound on operators,
// long chains over wide tables, and a chain that would cost quadratic time if each operator
// copied the table it changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/lexer.h"
#include "sql/limits.h"
#include "sql/sql.h"
#include "repeat_text.h"

namespace zelkor::sql {
namespace {

// "SELECT c0, c1, ... FROM d.t" with `width` columns.
std::string select_columns(size_t width) {
    std::string sql = "SELECT c0";
    for (size_t i = 1; i < width; ++i) {
        sql += ", c" + std::to_string(i);
    }
    return sql + " FROM d.t";
}

TEST(PipeSyntax, PipeIsOneTokenOnlyWhenWrittenTogether) {
    struct Case {
        std::string_view text;
        std::vector<TokenKind> kinds;
    };
    const Case cases[] = {
        {"|>", {TokenKind::PipeArrow}},
        {"| >", {TokenKind::Pipe, TokenKind::Greater}},
        {"||>", {TokenKind::Concat, TokenKind::Greater}},
        {"a|>b", {TokenKind::Identifier, TokenKind::PipeArrow, TokenKind::Identifier}},
    };
    for (const Case& c : cases) {
        Lexer lexer(c.text);
        std::vector<TokenKind> kinds;
        Token token;
        LexError error;
        while (lexer.next(token, error) && token.kind != TokenKind::End) {
            kinds.push_back(token.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.text;
    }
}

TEST(PipeSyntax, OperatorCountIsBounded) {
    std::string at_limit = "FROM d.t" + repeat(" |> WHERE a > 0", kMaxPipeOperators);
    auto parsed = parse_script(at_limit);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    auto past_limit = parse_script(at_limit + " |> LIMIT 1");
    ASSERT_FALSE(past_limit);
    EXPECT_EQ(past_limit.error().message,
              "more than " + std::to_string(kMaxPipeOperators) + " pipe operators in one query");
    // The bound holds per query: each operand of a set operation is a query of its own.
    std::string operand = "(FROM d.u" + repeat(" |> WHERE b", kMaxPipeOperators) + ")";
    EXPECT_TRUE(parse_script("FROM d.t |> UNION ALL " + operand + ", " + operand));
}

// A wide table changed by the longest chain: every operator renames, sets, drops or adds one
// column, and each column still traces to its base column.
TEST(PipeSyntax, LongChainsOverWideTablesKeepEveryColumn) {
    const size_t width = 5000;
    std::string sql = select_columns(width);
    const size_t rounds = kMaxPipeOperators / 4;
    for (size_t i = 0; i < rounds; ++i) {
        std::string n = std::to_string(i);
        sql += " |> RENAME c" + n + " AS r" + n + " |> SET r" + n + " = c" +
               std::to_string(width - 1 - i) + " |> EXTEND r" + n + " AS e" + n + " |> DROP e" + n;
    }
    auto analysis = analyze_query(sql);
    ASSERT_TRUE(analysis) << analysis.error().to_string();
    const std::vector<OutputColumn>& columns = analysis.value().columns;
    ASSERT_EQ(columns.size(), width);
    EXPECT_EQ(columns[0].name, "r0");
    ASSERT_EQ(columns[0].sources.size(), 1u);
    EXPECT_EQ(columns[0].sources[0].column, "c" + std::to_string(width - 1));
    EXPECT_EQ(columns[rounds].name, "c" + std::to_string(rounds));
}

// A hang guard (the HangGuard suite runs under a short ctest TIMEOUT): the longest chain of
// operators that change the table by one column each, over a table of half a million columns.
// Linear, it takes a second or two (and 450 MB); copying the table per operator would copy half
// a billion columns, minutes.
TEST(HangGuard, PipeChainOverAWideTableCopiesNothing) {
    const size_t width = 500000;
    std::string sql = select_columns(width);
    for (size_t i = 0; i < kMaxPipeOperators; ++i) {
        sql += " |> EXTEND 1 AS e" + std::to_string(i);
    }
    auto analysis = analyze_query(sql);
    ASSERT_TRUE(analysis) << analysis.error().to_string();
    const std::vector<OutputColumn>& columns = analysis.value().columns;
    ASSERT_EQ(columns.size(), width + kMaxPipeOperators);
    EXPECT_EQ(columns.back().name, "e" + std::to_string(kMaxPipeOperators - 1));
}

}  // namespace
}  // namespace zelkor::sql
