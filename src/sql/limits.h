// Every limit of the SQL layer, in one place, each with the reason for its value.
// Each role keeps its limits in its own section below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::sql {

// ---- Parser ----

// Deepest nesting of parentheses, subqueries, CASE, function arguments, unary operators and
// script blocks. Each level costs a handful of parser and analyser frames (well under 2 KiB
// together), so 256 levels stay below 512 KiB of stack, safe on any ordinary thread, while
// hand-written and generated SQL rarely nests past a few dozen levels.
inline constexpr int kMaxNestingDepth = 256;

// Longest SQL text, in bytes. Token offsets are 32-bit, so the bound must stay below 4 GiB;
// callers hand over single statements and scripts of at most a few MiB, so 256 MiB leaves
// room while keeping a parse's memory (a small multiple of the text) bounded.
inline constexpr size_t kMaxTextBytes = 256 * 1024 * 1024;

// Most statements in one text. Scripts that callers hand us are routine bodies and job
// queries; 100,000 statements is far past any of them yet bounds the result's size.
inline constexpr size_t kMaxStatements = 100000;

// ---- Pipe queries ----

// Most operators in one pipe query. Each operator that renames, drops or replaces columns
// looks its names up among the columns the chain has built so far, so a chain's cost grows
// with its length times its width; hand-written pipe queries run to a few dozen operators,
// and 1,000 keeps the worst chain a 1 MiB text can spell well under a second.
inline constexpr size_t kMaxPipeOperators = 1000;

// ---- Set operations ----

// Most lookups of result columns through the stars of a set operation's operands when it
// matches columns by name. A star may hold any name, so an operand with one is asked for every
// column of the result: written SQL unions a few operands of at most a few hundred columns, far
// below 65,536 lookups, while a wide first operand followed by thousands of star operands would
// cost their product. Past the bound the result keeps a star, which says that its columns are
// not all traced, and further stars are not followed.
inline constexpr size_t kMaxSetOperationStarLookups = 65536;

// ---- PIVOT and UNPIVOT ----

// Most PIVOT and UNPIVOT clauses after one FROM item. Each clause reads the columns of the one
// before, so a name new to a clause is looked up through every clause below it; written SQL
// applies one or two, and 16 keeps the lookups of any text a small multiple of its size.
inline constexpr size_t kMaxPivotClauses = 16;

// ---- Column tracing ----

// Steps one query's column tracing may take: answers combined from several shapes for a name,
// groups of relations asked for a name, and nodes and sources of the lists flattened into the
// result. Tracing costs a few steps per name a query reads, so a 1 MiB query needs well under a
// million; only reading many names through shapes that each answer for all of them (n names
// over a UNION of n stars, whose answers hold n sources each) asks for more, as the product of
// the two. 2^21 steps keep such a query to about a second and a few hundred MB; past them the
// analysis fails, as for a text it cannot parse.
inline constexpr size_t kMaxTraceSteps = size_t{1} << 21;

}  // namespace zelkor::sql
