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

// What one tracing step costs from the allowance of the call that asks for the analysis, in
// the call's work units (base/call_allowance.h, about 10 to 20 ns each). A query that reaches
// kMaxTraceSteps with n names over a UNION of n stars (n = 1,400, 58 KB) takes 0.95 s on this
// machine, about 450 ns a step, the flattening of its long source lists included; at 15 ns a unit
// that is 30 units. So one such query spends 63 million units, and a call that shares its SQL
// among many places, each text of its own, traces a couple of them before the rest fall back to
// table lineage.
inline constexpr uint64_t kTraceStepUnits = 30;

// What parsing a byte of SQL and walking it for the tables it reads cost, in the same units. The
// 58 KB query above parses in 6.5 ms and its tables are found in 4 ms more, about 180 ns a byte:
// 12 units. Whoever hands a text to the parser on behalf of a call pays this first.
inline constexpr uint64_t kParseUnitsPerByte = 12;

}  // namespace zelkor::sql
