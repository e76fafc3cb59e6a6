// Column tracing over inputs that grow along one dimension, at sizes where a walk per name or a
// copy of a growing source list per level would run for minutes or past any memory. The process
// runs under an address-space limit and ctest under a time limit (CMakeLists.txt), so that
// such a regression fails instead of filling the machine; each case also checks its answer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "sql/limits.h"
#include "sql/sql.h"

namespace zelkor::sql {
namespace {

// Far above what the linear analysis needs at these sizes (about 200 MiB), far below what a
// quadratic one would take.
constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;

class LinearColumns : public testing::Test {
protected:
    static void SetUpTestSuite() {
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer reserves its shadow memory as address space far beyond any such
        // limit; a sanitized build relies on the time limit alone.
        rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif
    }
};

// Item 0 to count - 1 of a list, joined with ", ".
template <typename Item>
std::string list_of(size_t count, Item item) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += item(std::to_string(i), i);
    }
    return out;
}

std::string numbered(std::string_view before, size_t count, std::string_view after = "") {
    return list_of(count, [&](const std::string& i, size_t) {
        return std::string(before) + i + std::string(after);
    });
}

std::vector<OutputColumn> columns_of(const std::string& sql) {
    auto analysis = analyze_query(sql);
    EXPECT_TRUE(analysis) << analysis.error().to_string();
    return analysis ? analysis.value().columns : std::vector<OutputColumn>{};
}

std::string describe(const ColumnSource& source) {
    return source.table.value_or("?") + "." + source.column;
}

// Every union level reads the level below and one more table: the name read at the top comes
// from every table, once each, in the order of the levels.
TEST_F(LinearColumns, UnionChainOfStars) {
    const size_t levels = 20000;
    for (bool named : {false, true}) {
        std::string select = named ? "SELECT a FROM " : "SELECT * FROM ";
        std::string sql = "WITH u0 AS (" + select + "raw.p0)";
        for (size_t k = 1; k < levels; ++k) {
            sql += ", u" + std::to_string(k) + " AS (" + select + "u" + std::to_string(k - 1) +
                   " UNION ALL " + select + "raw.p" + std::to_string(k) + ")";
        }
        sql += " SELECT a FROM u" + std::to_string(levels - 1);
        std::vector<OutputColumn> columns = columns_of(sql);
        ASSERT_EQ(columns.size(), 1u);
        const ColumnSources& sources = columns[0].sources;
        ASSERT_EQ(sources.size(), levels) << named;
        EXPECT_EQ(describe(sources.front()), "raw.p0.a");
        EXPECT_EQ(describe(sources[levels / 2]), "raw.p" + std::to_string(levels / 2) + ".a");
        EXPECT_EQ(describe(sources.back()), "raw.p" + std::to_string(levels - 1) + ".a");
    }
}

// A union chain that reads the level below twice, around a new table: the list of sources is a
// graph with two ways down per level, which must be walked once per node, not once per path.
TEST_F(LinearColumns, UnionChainReadingTheLevelBelowTwice) {
    const size_t levels = 5000;
    std::string sql = "WITH u0 AS (SELECT a FROM raw.p0)";
    for (size_t k = 1; k < levels; ++k) {
        std::string below = "SELECT a FROM u" + std::to_string(k - 1);
        sql += ", u" + std::to_string(k);
        sql += " AS (" + below + " UNION ALL SELECT a FROM raw.p" + std::to_string(k) +
               " UNION ALL " + below + ")";
    }
    sql += " SELECT a FROM u" + std::to_string(levels - 1);
    std::vector<OutputColumn> columns = columns_of(sql);
    ASSERT_EQ(columns.size(), 1u);
    ASSERT_EQ(columns[0].sources.size(), levels);
    EXPECT_EQ(describe(columns[0].sources.back()), "raw.p" + std::to_string(levels - 1) + ".a");
}

TEST_F(LinearColumns, WideScopes) {
    const size_t n = 100000;
    struct Case {
        std::string name;
        std::string sql;
        // The expected sources of output column i, one each.
        std::string (*source)(size_t i);
    };
    const Case cases[] = {
        // Each name is the element of one UNNEST; x can only be the one table's.
        {"unqualified",
         "SELECT " + numbered("e", n) + ", x FROM raw.t AS t, " +
             list_of(n,
                     [](const std::string& i, size_t) { return "UNNEST(t.a" + i + ") AS e" + i; }),
         [](size_t i) { return i == n ? std::string("raw.t.x") : "raw.t.a" + std::to_string(i); }},
        {"qualified",
         "SELECT " + numbered("x", n, ".c") + " FROM " +
             list_of(n, [](const std::string& i, size_t) { return "raw.t" + i + " AS x" + i; }),
         [](size_t i) { return "raw.t" + std::to_string(i) + ".c"; }},
        // Each name is the one column of one subquery among n.
        {"subqueries",
         "SELECT " + numbered("c", n) + " FROM " +
             list_of(n, [](const std::string& i,
                           size_t) { return "(SELECT c" + i + " FROM raw.t) AS s" + i; }),
         [](size_t i) { return "raw.t.c" + std::to_string(i); }},
        // n subqueries that each drop a name from a star: any of them may have the others.
        {"subqueries dropping a name",
         "SELECT " + numbered("c", n) + " FROM " +
             list_of(n,
                     [](const std::string& i, size_t) {
                         return "(SELECT * EXCEPT (z) FROM raw.t" + i + ") AS s" + i;
                     }),
         [](size_t i) { return "?.c" + std::to_string(i); }},
        // A star over n joined tables: any of them may have each name.
        {"star over joined tables",
         "SELECT " + numbered("c", n) + " FROM (SELECT * FROM " + numbered("raw.t", n) + ")",
         [](size_t i) { return "?.c" + std::to_string(i); }},
        {"wide WITH table",
         "WITH w AS (SELECT " + numbered("t.c", n) + " FROM raw.t AS t) SELECT " +
             numbered("c", n) + " FROM w",
         [](size_t i) { return "raw.t.c" + std::to_string(i); }},
        {"pipe RENAME",
         "FROM raw.t |> SELECT " + numbered("c", n) + " |> RENAME " + numbered("c", n, " AS d"),
         [](size_t i) { return "raw.t.c" + std::to_string(i); }},
        // SET takes each value from the column before the operator, in reverse.
        {"pipe SET",
         "FROM raw.t |> SELECT " + numbered("c", n) + " |> SET " +
             list_of(n, [](const std::string& i,
                           size_t k) { return "c" + i + " = c" + std::to_string(n - 1 - k); }),
         [](size_t i) { return "raw.t.c" + std::to_string(n - 1 - i); }},
    };
    for (const Case& c : cases) {
        std::vector<OutputColumn> columns = columns_of(c.sql);
        size_t expected = c.name == "unqualified" ? n + 1 : n;
        ASSERT_EQ(columns.size(), expected) << c.name;
        for (size_t i : {size_t{0}, n / 2, expected - 1}) {
            ASSERT_EQ(columns[i].sources.size(), 1u) << c.name << " column " << i;
            EXPECT_EQ(describe(columns[i].sources[0]), c.source(i)) << c.name << " column " << i;
        }
    }
    // DROP of half the columns keeps the other half, in order.
    std::vector<OutputColumn> kept =
        columns_of("FROM raw.t |> SELECT " + numbered("c", n) + " |> DROP " + numbered("c", n / 2));
    ASSERT_EQ(kept.size(), n - n / 2);
    EXPECT_EQ(kept.front().name, "c" + std::to_string(n / 2));
    EXPECT_EQ(kept.back().name, "c" + std::to_string(n - 1));
}

// Every lone * of a select list stands for the columns of every FROM item; written n times over
// n tables it is still one list of origins, and a name behind two of them is ambiguous. A name
// one * EXCEPT drops, another * gives back.
TEST_F(LinearColumns, ManyStarsOverManyTables) {
    const size_t n = 50000;
    struct Case {
        std::string from;
        std::string star;
        size_t stars;
        std::string source;
    };
    const Case cases[] = {
        {numbered("raw.t", n), "*", n, "?.a"},
        {"raw.t", "*", 1, "raw.t.a"},
        {"raw.t", "*", 2, "?.a"},
        {numbered("raw.t", n), "* EXCEPT (a)", n, "?.a"},
        {"raw.t", "* EXCEPT (b)", 1, "raw.t.a"},
        {"raw.t", "* EXCEPT (a)", 1, "?.a"},
    };
    for (const Case& c : cases) {
        std::string select = list_of(c.stars, [&](const std::string&, size_t) { return c.star; });
        std::vector<OutputColumn> columns =
            columns_of("SELECT a FROM (SELECT " + select + " FROM " + c.from + ")");
        ASSERT_EQ(columns.size(), 1u);
        ASSERT_EQ(columns[0].sources.size(), 1u);
        EXPECT_EQ(describe(columns[0].sources[0]), c.source) << c.star << " x " << c.stars;
    }
}

// Matching by name costs each operand a lookup per column it names, not one per column of the
// result, however wide the result is or grows.
TEST_F(LinearColumns, SetOperationsByNameOverManyOperands) {
    const size_t n = 20000;
    std::string left = "SELECT " + numbered("c", n) + " FROM raw.t";
    std::string full = "SELECT a FROM raw.t";
    for (size_t k = 0; k < n; ++k) {
        std::string i = std::to_string(k);
        left += " LEFT UNION ALL BY NAME SELECT c" + i + " FROM raw.p" + i;
        full += " FULL UNION ALL BY NAME SELECT d" + i + " FROM raw.p" + i;
    }
    std::vector<OutputColumn> kept = columns_of(left);
    ASSERT_EQ(kept.size(), n);
    for (size_t k : {size_t{0}, n - 1}) {
        std::string i = std::to_string(k);
        ASSERT_EQ(kept[k].sources.size(), 2u);
        EXPECT_EQ(describe(kept[k].sources[1]), "raw.p" + i + ".c" + i);
    }
    std::vector<OutputColumn> grown = columns_of(full);
    ASSERT_EQ(grown.size(), n + 1);
    EXPECT_EQ(grown.back().name, "d" + std::to_string(n - 1));
}

// An operand with a star is asked for every column of the result, so those lookups are bounded:
// past the bound the result keeps a star, and later star operands add nothing.
TEST_F(LinearColumns, SetOperationByNameOverManyStarOperands) {
    const size_t n = 20000;
    static_assert(kMaxSetOperationStarLookups > 2 * n);
    std::string sql = "SELECT " + numbered("c", n) + " FROM raw.t";
    for (size_t k = 0; k < n; ++k) {
        sql += " UNION ALL BY NAME SELECT * FROM raw.s";
    }
    std::vector<OutputColumn> columns = columns_of(sql);
    ASSERT_EQ(columns.size(), n + 1);
    EXPECT_TRUE(columns.back().star);
    for (size_t k : {size_t{0}, n - 1}) {
        ASSERT_EQ(columns[k].sources.size(), 2u);
        EXPECT_EQ(describe(columns[k].sources[1]), "raw.s.c" + std::to_string(k));
    }
}

// WITH chains whose every level reads the one before through a star, at 10,000 levels: a name
// is answered where the nearest level that names it is, not level by level.
TEST_F(LinearColumns, ChainsOfStars) {
    const size_t n = 10000;
    struct Case {
        std::string name;
        std::string level;  // level K over level P, with K and P standing for their numbers
        std::string select;
        // The expected sources of output column i (1, a middle one, the last), one each.
        std::string (*source)(size_t i);
    };
    const Case cases[] = {
        // Each level reads a name of the base table through every level below it.
        {"a column per level", "SELECT *, bK + 1 AS nK FROM cP", "SELECT " + numbered("n", n),
         [](size_t i) { return "raw.t.b" + std::to_string(i); }},
        {"plain stars read by n names", "SELECT * FROM cP", "SELECT " + numbered("x", n),
         [](size_t i) { return "raw.t.x" + std::to_string(i); }},
        {"pipe queries", "FROM cP |> EXTEND bK + 1 AS nK", "SELECT " + numbered("n", n),
         [](size_t i) { return "raw.t.b" + std::to_string(i); }},
        // Every level joins a table of its own, which may have any name: only the names the
        // levels add are known.
        {"a table joined per level", "SELECT *, bK AS nK FROM cP, raw.uK",
         "SELECT " + numbered("n", n), [](size_t i) { return "?.b" + std::to_string(i); }},
        // Each level gives a name of its own through its star, or drops one from it.
        {"a REPLACE per level", "SELECT * replace (xK + 1 AS yK) FROM cP",
         "SELECT " + numbered("y", n), [](size_t i) { return "raw.t.x" + std::to_string(i); }},
        {"an EXCEPT per level", "SELECT * except (xK) FROM cP", "SELECT " + numbered("x", n),
         [](size_t i) { return "?.x" + std::to_string(i); }},
    };
    for (const Case& c : cases) {
        std::string sql = "WITH c0 AS (SELECT * FROM raw.t)";
        for (size_t k = 1; k < n; ++k) {
            std::string level = c.level;
            level.replace(level.find('P'), 1, std::to_string(k - 1));
            for (size_t at = level.find('K'); at != std::string::npos; at = level.find('K')) {
                level.replace(at, 1, std::to_string(k));
            }
            sql += ", c" + std::to_string(k) + " AS (" + level + ")";
        }
        sql += " " + c.select + " FROM c" + std::to_string(n - 1);
        std::vector<OutputColumn> columns = columns_of(sql);
        ASSERT_EQ(columns.size(), n) << c.name;
        for (size_t i : {size_t{1}, n / 2, n - 1}) {
            ASSERT_EQ(columns[i].sources.size(), 1u) << c.name << " column " << i;
            EXPECT_EQ(describe(columns[i].sources[0]), c.source(i)) << c.name << " column " << i;
        }
    }
}

// Many relations over one shape in one FROM clause: the shape's 100,000 names are indexed for
// the scope once, not once per relation, and relations over a plain SELECT * of it count as its.
TEST_F(LinearColumns, ManyRelationsOverOneWideTable) {
    const size_t n = 20000;
    std::string with = "WITH w AS (SELECT " + numbered("c", 100000) + " FROM raw.t) ";
    struct Case {
        std::string name;
        std::string relation;  // relation I
    };
    const Case cases[] = {
        {"the WITH table", "w AS aI"},
        {"plain stars over it", "(SELECT * FROM w) AS aI"},
    };
    for (const Case& c : cases) {
        std::string relations = list_of(n, [&](const std::string& i, size_t) {
            std::string relation = c.relation;
            relation.replace(relation.find('I'), 1, i);
            return relation;
        });
        // x is no relation's; c7 is every relation's, so no one relation's.
        std::vector<OutputColumn> columns =
            columns_of(with + "SELECT x, c7, a9.c7 FROM " + relations);
        ASSERT_EQ(columns.size(), 3u) << c.name;
        EXPECT_EQ(describe(columns[0].sources[0]), "?.x") << c.name;
        EXPECT_EQ(describe(columns[1].sources[0]), "?.c7") << c.name;
        EXPECT_EQ(describe(columns[2].sources[0]), "raw.t.c7") << c.name;
    }
}

// Fields of one STRUCT column read one by one: each reads the whole column, whose list of
// sources is listed once and shared, not copied into every column.
TEST_F(LinearColumns, FieldsOfOneStruct) {
    const size_t n = 50000;
    std::vector<OutputColumn> columns =
        columns_of("SELECT " + numbered("s.f", n) + " FROM (SELECT STRUCT(" + numbered("a", n) +
                   ") AS s FROM raw.t)");
    ASSERT_EQ(columns.size(), n);
    for (size_t i : {size_t{0}, n - 1}) {
        ASSERT_EQ(columns[i].sources.size(), n);
        EXPECT_EQ(describe(columns[i].sources.back()), "raw.t.a" + std::to_string(n - 1));
        EXPECT_EQ(columns[i].sources.identity(), columns[0].sources.identity());
    }
}

// n names over a UNION of n stars over tables: every name comes from every operand, so the
// answers would hold n * n sources. Tracing stops at its bound with an error.
TEST_F(LinearColumns, TracingPastItsBoundFails) {
    const size_t n = 3000;
    std::string operands = "SELECT * FROM raw.t0";
    for (size_t k = 1; k < n; ++k) {
        operands += " UNION ALL SELECT * FROM raw.t" + std::to_string(k);
    }
    auto analysis = analyze_query("SELECT " + numbered("c", n) + " FROM (" + operands + ")");
    ASSERT_FALSE(analysis);
    EXPECT_EQ(analysis.error().to_string(), "tracing the query's columns takes more than " +
                                                std::to_string(kMaxTraceSteps) +
                                                " steps at line 1, column 1");
}

// Tracing paid from a call's allowance stops where the allowance, less what it must keep, can
// no longer pay, or at its own bound; the query then answers every table it reads and no column.
TEST_F(LinearColumns, TracingPastItsAllowanceKeepsTheTables) {
    const size_t n = 3000;
    std::string operands = "SELECT * FROM raw.t0";
    for (size_t k = 1; k < n; ++k) {
        operands += " UNION ALL SELECT * FROM raw.t" + std::to_string(k);
    }
    const std::string heavy = "SELECT " + numbered("c", n) + " FROM (" + operands + ")";
    const std::string light = "SELECT a, b FROM raw.t0 JOIN raw.t1 USING (k)";
    struct Case {
        const std::string& query;
        uint64_t units;
        uint64_t reserve;
        TraceCut cut;
        size_t tables;
    };
    const uint64_t ample = uint64_t{1} << 40;
    const Case cases[] = {
        {light, ample, 0, TraceCut::None, 2},          {light, 0, 0, TraceCut::Allowance, 2},
        {light, ample, ample, TraceCut::Allowance, 2}, {heavy, 1000000, 0, TraceCut::Allowance, n},
        {heavy, ample, 0, TraceCut::StepBound, n},
    };
    for (const Case& c : cases) {
        base::CallAllowance allowance(c.units);
        auto analysis = analyze_query(c.query, allowance, c.reserve);
        ASSERT_TRUE(analysis) << c.query.substr(0, 40);
        EXPECT_EQ(analysis.value().cut, c.cut) << c.query.substr(0, 40) << " " << c.units;
        EXPECT_EQ(analysis.value().tables.size(), c.tables);
        EXPECT_EQ(analysis.value().columns.empty(), c.cut != TraceCut::None);
        EXPECT_GE(allowance.left(), std::min(c.units, c.reserve));
    }
}

// A scan for the tables a statement reads follows no name: USING keys and set operations by
// name over many star operands cost it nothing per name.
TEST_F(LinearColumns, TableScansFollowNoNames) {
    const size_t n = 16000;
    std::string joins = "SELECT * FROM raw.w";
    std::string by_name = "SELECT " + numbered("c", n) +
                          " FROM raw.t UNION ALL BY NAME SELECT * "
                          "FROM (SELECT * FROM raw.a0";
    for (size_t k = 0; k < n; ++k) {
        std::string i = std::to_string(k);
        joins += " JOIN (SELECT *, " + i + " AS z FROM raw.w) s" + i + " USING (k" + i + ")";
        if (k > 0) {
            by_name += " UNION ALL SELECT * FROM raw.a" + i;
        }
    }
    by_name += ")";
    for (const std::string& sql : {joins, by_name}) {
        auto script = parse_script(sql);
        ASSERT_TRUE(script) << script.error().to_string();
        std::vector<StatementSummary> summaries = summarize_statements(script.value());
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0].tables.size(), n + 1);
    }
}

// Lone stars after many qualified ones: each looks at the origins the first lone star added,
// not at every origin before them.
TEST_F(LinearColumns, LoneStarsAfterQualifiedStars) {
    const size_t n = 80000;
    std::string stars = numbered("t", n, ".*") + ", " +
                        list_of(n, [](const std::string&, size_t) { return "* EXCEPT (a)"; });
    std::vector<OutputColumn> columns = columns_of(
        "SELECT a FROM (SELECT " + stars + " FROM " +
        list_of(n, [](const std::string& i, size_t) { return "raw.t" + i + " AS t" + i; }) + ")");
    ASSERT_EQ(columns.size(), 1u);
    ASSERT_EQ(columns[0].sources.size(), 1u);
    EXPECT_EQ(describe(columns[0].sources[0]), "?.a");
}

// Each clause after a FROM item reads through the ones before it, so their number is bounded.
TEST_F(LinearColumns, PivotClausesAfterOneItemAreBounded) {
    std::string sql = "SELECT c FROM raw.t";
    for (size_t i = 0; i < kMaxPivotClauses; ++i) {
        sql += " UNPIVOT (c FOR k" + std::to_string(i) + " IN (a, b))";
    }
    std::vector<OutputColumn> columns = columns_of(sql);
    ASSERT_EQ(columns.size(), 1u);
    // The first clause consumed a and b: the last one reads them from no known table.
    ASSERT_EQ(columns[0].sources.size(), 2u);
    EXPECT_EQ(describe(columns[0].sources[0]), "?.a");
    auto past_limit = analyze_query(sql + " UNPIVOT (c FOR z IN (a, b))");
    ASSERT_FALSE(past_limit);
    EXPECT_EQ(past_limit.error().message, "more than " + std::to_string(kMaxPivotClauses) +
                                              " PIVOT and UNPIVOT clauses after one FROM item");
}

}  // namespace
}  // namespace zelkor::sql
