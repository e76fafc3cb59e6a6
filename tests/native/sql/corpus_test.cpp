// Runs every case of statements.corpus: kind, target and table references of each statement,
// the output columns of each query with their sources, and the errors of the failing cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql.h"

namespace zelkor::sql {
namespace {

// One case of the corpus file, each field holding a header's text as written. A header that is
// absent stays empty, and the checks then expect an empty result, for example no target. A
// non-empty error marks a case that must fail to parse. Columns keep the order of their "column:"
// lines.
struct CorpusCase {
    std::string name;
    std::string sql;
    std::string kind;
    std::string target;
    std::string tables;
    std::string ctes;
    std::string arrays;
    std::vector<std::string> columns;
    std::string error;
};

// Failures name the case, not its bytes.
void PrintTo(const CorpusCase& c, std::ostream* out) {
    *out << c.name;
}

// Matches only at the start of the line, because rfind from position 0 cannot look further on.
// Only leading spaces are stripped: "kind:  QUERY" gives "QUERY", while trailing spaces stay. On a
// mismatch, value is left untouched.
bool take_header(const std::string& line, const char* key, std::string& value) {
    std::string prefix = std::string(key) + ":";
    if (line.rfind(prefix, 0) != 0) {
        return false;
    }
    value = line.substr(prefix.size());
    value.erase(0, value.find_first_not_of(' '));
    return true;
}

// Each "### name" line opens a new case, and lines before the first one are dropped. A header seen
// twice keeps its last value. Every other line, blank ones included, is appended to the case's SQL
// with a newline. If the file cannot be opened, getline fails at once and no cases are returned.
std::vector<CorpusCase> load_corpus() {
    std::ifstream in(ZELKOR_SQL_CORPUS);
    std::vector<CorpusCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            cases.emplace_back();
            cases.back().name = line.substr(4);
            continue;
        }
        if (cases.empty()) {
            continue;
        }
        CorpusCase& c = cases.back();
        std::string value;
        std::string ignored;
        // The chain stops at the first key that matches. "reference" lines are accepted so they do
        // not end up in the SQL, and their value is discarded.
        if (take_header(line, "kind", c.kind) || take_header(line, "target", c.target) ||
            take_header(line, "tables", c.tables) || take_header(line, "ctes", c.ctes) ||
            take_header(line, "arrays", c.arrays) || take_header(line, "error", c.error) ||
            take_header(line, "reference", ignored)) {
            continue;
        }
        if (take_header(line, "column", value)) {
            c.columns.push_back(value);
            continue;
        }
        c.sql += line + "\n";
    }
    return cases;
}

// Duplicates are kept in reading order, and no match gives "". For example, refs a.t (Table), w
// (CommonTable) and b.u (Table) give "a.t, b.u" for Table.
std::string joined(const std::vector<TableRef>& refs, TableRefKind kind) {
    std::string out;
    for (const TableRef& ref : refs) {
        if (ref.kind == kind) {
            out += (out.empty() ? "" : ", ") + dotted_name(ref.name);
        }
    }
    return out;
}

// The corpus notation of an output column: "name <- table.column, ...".
std::string describe(const OutputColumn& column) {
    // A star prints "*", and a missing name or table prints "?". A column x read from t.a and from
    // an unknown table's b gives "x <- t.a, ?.b".
    std::string out = column.star ? "*" : column.name.value_or("?");
    for (size_t i = 0; i < column.sources.size(); ++i) {
        out += i == 0 ? " <- " : ", ";
        out += column.sources[i].table.value_or("?") + "." + column.sources[i].column;
    }
    return out;
}

class Corpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, Statement) {
    const CorpusCase& c = GetParam();
    auto parsed = parse_script(c.sql);
    // A failing case only has to contain the expected text somewhere in its message; no summary is
    // checked.
    if (!c.error.empty()) {
        ASSERT_FALSE(parsed) << "should fail: " << c.sql;
        EXPECT_NE(parsed.error().message.find(c.error), std::string::npos)
            << parsed.error().to_string();
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    ASSERT_EQ(parsed.value().statements().size(), 1u);
    StatementSummary summary = summarize_statement(*parsed.value().statements()[0]);
    EXPECT_EQ(statement_kind_name(summary.kind), c.kind);
    EXPECT_EQ(summary.target ? dotted_name(*summary.target) : "", c.target);
    std::vector<TableRef> tables = tables_read(summary);
    EXPECT_EQ(joined(tables, TableRefKind::Table), c.tables);
    EXPECT_EQ(joined(tables, TableRefKind::CommonTable), c.ctes);
    EXPECT_EQ(joined(tables, TableRefKind::ArrayPath), c.arrays);
    // Only queries are traced for columns.
    if (c.kind != "QUERY") {
        return;
    }
    auto analysis = analyze_query(c.sql);
    ASSERT_TRUE(analysis) << analysis.error().to_string();
    std::vector<std::string> columns;
    for (const OutputColumn& column : analysis.value().columns) {
        columns.push_back(describe(column));
    }
    EXPECT_EQ(columns, c.columns);
    // Column tracing must report the same tables as the statement summary, so both paths are held
    // to one "tables" line.
    EXPECT_EQ(joined(analysis.value().tables, TableRefKind::Table), c.tables);
}

// Test names come from the case names, so gtest requires them to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sql, Corpus, testing::ValuesIn(load_corpus()),
                         [](const testing::TestParamInfo<CorpusCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace zelkor::sql
