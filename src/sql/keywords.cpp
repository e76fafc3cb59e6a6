/*
 * Decides whether a word is one of BigQuery's reserved keywords, ignoring ASCII letter case. The
 * sorted table is split once, on the first call, into one run of entries per first letter.
 * is_reserved_keyword then compares the word only against that run, using equals_keyword, which
 * folds only its first argument and so expects the keyword already in upper case.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "sql/token.h"

namespace zelkor::sql {
namespace {

// BigQuery's reserved keywords, sorted for binary search. Every other word, DATE, NAME, TYPE
// and VALUE among them, is an ordinary identifier.
constexpr std::array<std::string_view, 96> kReservedKeywords{{
    "ALL",
    "AND",
    "ANY",
    "ARRAY",
    "AS",
    "ASC",
    "ASSERT_ROWS_MODIFIED",
    "AT",
    "BETWEEN",
    "BY",
    "CASE",
    "CAST",
    "COLLATE",
    "CONTAINS",
    "CREATE",
    "CROSS",
    "CUBE",
    "CURRENT",
    "DEFAULT",
    "DEFINE",
    "DESC",
    "DISTINCT",
    "ELSE",
    "END",
    "ENUM",
    "ESCAPE",
    "EXCEPT",
    "EXCLUDE",
    "EXISTS",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FOLLOWING",
    "FOR",
    "FROM",
    "FULL",
    "GROUP",
    "GROUPING",
    "GROUPS",
    "HASH",
    "HAVING",
    "IF",
    "IGNORE",
    "IN",
    "INNER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "JOIN",
    "LATERAL",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LOOKUP",
    "MERGE",
    "NATURAL",
    "NEW",
    "NO",
    "NOT",
    "NULL",
    "NULLS",
    "OF",
    "ON",
    "OR",
    "ORDER",
    "OUTER",
    "OVER",
    "PARTITION",
    "PRECEDING",
    "PROTO",
    "QUALIFY",
    "RANGE",
    "RECURSIVE",
    "RESPECT",
    "RIGHT",
    "ROLLUP",
    "ROWS",
    "SELECT",
    "SET",
    "SOME",
    "STRUCT",
    "TABLESAMPLE",
    "THEN",
    "TO",
    "TREAT",
    "TRUE",
    "UNBOUNDED",
    "UNION",
    "UNNEST",
    "USING",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
    "WITHIN",
}};

// Only ASCII a to z change; any other byte, UTF-8 bytes included, passes unchanged, so a word with
// non-ASCII letters never matches a keyword.
char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// The lengths must agree before any byte is compared. Then each byte of the word is upper-cased
// and compared with the keyword: "Select" matches "SELECT".
bool equals_keyword(std::string_view word, std::string_view upper_keyword) {
    if (word.size() != upper_keyword.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if (upper_ascii(word[i]) != upper_keyword[i]) {
            return false;
        }
    }
    return true;
}

bool is_reserved_keyword(std::string_view word) {
    // The longest reserved word is ASSERT_ROWS_MODIFIED (20 bytes).
    if (word.size() < 2 || word.size() > 20) {
        return false;
    }
    // A word starting with '_' or a digit fails the letter test and is never reserved.
    char first = upper_ascii(word[0]);
    if (first < 'A' || first > 'Z') {
        return false;
    }
    // The words are sorted, so each first letter owns one run of them: search only that run.
    static const std::array<std::pair<size_t, size_t>, 26> kRuns = [] {
        std::array<std::pair<size_t, size_t>, 26> runs{};
        // The walk runs from the last entry down. That leaves first at the lowest index of each
        // letter, and sets second only once, at the highest index plus one. B gives {8, 10}
        // (BETWEEN, BY). Letters with no keyword, such as K or Z, keep {0, 0}, so the search loop
        // below does nothing.
        for (size_t i = kReservedKeywords.size(); i-- > 0;) {
            size_t letter = static_cast<size_t>(kReservedKeywords[i][0] - 'A');
            runs[letter].first = i;
            if (runs[letter].second == 0) {
                runs[letter].second = i + 1;
            }
        }
        return runs;
    }();
    auto [begin, end] = kRuns[static_cast<size_t>(first - 'A')];
    for (size_t i = begin; i < end; ++i) {
        if (equals_keyword(word, kReservedKeywords[i])) {
            return true;
        }
    }
    return false;
}

}  // namespace zelkor::sql
