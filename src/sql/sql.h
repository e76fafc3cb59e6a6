// BigQuery SQL: parse scripts, summarise statements, trace the output columns of a query.
//
// The API, in the order a caller uses it:
//
//   auto parsed = zelkor::sql::parse_script(text);      // Result<Script>
//   if (!parsed) use parsed.error().to_string();        // "message at line L, column C"
//   for (const StatementSummary& s : summarize_statements(parsed.value()))
//       s.kind, s.target (the written table, if any), s.tables (names read, in text order),
//       s.nested (the statements inside a block, IF, loop or procedure)
//
//   auto lineage = zelkor::sql::analyze_query(text);     // Result<QueryAnalysis>, one query only
//   lineage.value().tables, lineage.value().columns (name, star, sources traced to base tables)
//   auto within = zelkor::sql::analyze_query(text, allowance);  // tracing paid from a call's
//                                                               // allowance; never fails for it
//
// Names are views into `text`: keep the text alive while a Script, a summary or an analysis
// is in use. A name keeps its parts as written: `p.d.t` in backquotes is one quoted part whose
// text holds the dots, p.d.t bare is three parts; dotted_name() joins either form to "p.d.t".
//
// Table references say what they name: a table, a WITH table of the statement, or an array
// path over an earlier FROM item (FROM t, t.items). UNNEST(...) names no table.
//
// Parsing is bounded: nesting past kMaxNestingDepth (sql/limits.h) is an error, never a stack
// overflow, so the functions are safe on an ordinary thread stack. They throw nothing but
// std::bad_alloc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/call_allowance.h"
#include "sql/ast.h"

namespace zelkor::sql {

struct Error {
    std::string message;
    Position position;

    // "message at line L, column C"
    std::string to_string() const;
};

// A value or the error that prevented it.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    explicit operator bool() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

// A parsed script: its statements, and the tree they point into.
class Script {
public:
    const std::vector<Statement*>& statements() const { return statements_; }

private:
    friend Result<Script> parse_script(std::string_view text);
    std::unique_ptr<Arena> arena_ = std::make_unique<Arena>();
    std::vector<Statement*> statements_;
};

Result<Script> parse_script(std::string_view text);

// The parts of a name joined with "." ("p.d.t" for p.d.t and for `p.d.t`).
std::string dotted_name(const PathName& name);

enum class TableRefKind : uint8_t {
    Table,        // a table or view
    CommonTable,  // a name that a WITH clause in scope defines
    ArrayPath,    // a path through an earlier FROM item: FROM t, t.items
};

struct TableRef {
    PathName name;
    TableRefKind kind = TableRefKind::Table;
};

// "QUERY", "INSERT", "CREATE TABLE", "CREATE VIEW", ...
std::string_view statement_kind_name(StatementKind kind);

struct StatementSummary {
    StatementKind kind = StatementKind::Query;
    Position position;
    uint32_t offset = 0;     // byte offset of the statement's first word in the text
    bool temporary = false;  // CREATE TEMP: the object lives in the script's session
    // DROP TABLE: a table is dropped, not a view, a table function or a snapshot.
    bool drops_table = false;
    // The table, view, routine or schema the statement writes, creates, alters, drops or calls;
    // none for queries and procedural statements.
    std::optional<PathName> target;
    // The names the statement itself reads, in text order; the target's own occurrence is not
    // among them, nor are the names of the statements nested in it.
    std::vector<TableRef> tables;
    // The statements of a block, branch, loop or procedure body, in text order.
    std::vector<StatementSummary> nested;
};

// The names a statement and every statement nested in it read, in text order.
std::vector<TableRef> tables_read(const StatementSummary& summary);

StatementSummary summarize_statement(const Statement& statement);
std::vector<StatementSummary> summarize_statements(const Script& script);

struct ColumnSource {
    std::optional<std::string> table;  // dotted base table; none when the SQL leaves it open
    std::string column;
};

// The sources of one output column, in the order met, without repeats (column names compare in
// any letter case: a column read as A and as a is one source, spelt as first met). Columns that
// read the same list (the fields of one STRUCT column, say) share one copy of it.
class ColumnSources {
public:
    ColumnSources() = default;
    explicit ColumnSources(std::shared_ptr<const std::vector<ColumnSource>> list)
        : list_(std::move(list)) {}

    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const ColumnSource& operator[](size_t i) const { return (*list_)[i]; }
    const ColumnSource& front() const { return list_->front(); }
    const ColumnSource& back() const { return list_->back(); }
    const ColumnSource* begin() const { return list_ ? list_->data() : nullptr; }
    const ColumnSource* end() const { return begin() + size(); }
    // The same for every column sharing the list, so that a reader can convert each list once.
    const void* identity() const { return list_.get(); }

private:
    std::shared_ptr<const std::vector<ColumnSource>> list_;
};

struct OutputColumn {
    std::optional<std::string> name;  // the alias or the column's own name; none for a bare
                                      // expression such as COUNT(*)
    bool star = false;                // * or t.*
    std::optional<std::string> star_relation;  // the table (or alias) a t.* or lone * reads
    ColumnSources sources;
};

// Why a query's columns were not traced.
enum class TraceCut : uint8_t {
    None,
    StepBound,  // the tracing would take more than kMaxTraceSteps
    Allowance,  // the call's allowance could not pay for the tracing
};

struct QueryAnalysis {
    std::vector<TableRef> tables;  // every name the query reads, in text order
    std::vector<OutputColumn> columns;
    TraceCut cut = TraceCut::None;  // when not None, `columns` is empty
};

// Analyses one query (a text holding exactly one query statement) without any schema. A query
// whose tracing would take more than kMaxTraceSteps (sql/limits.h) fails.
Result<QueryAnalysis> analyze_query(std::string_view text);

// The same for a query already parsed; `position` is where an error points.
Result<QueryAnalysis> analyze_query(const Query& query, Position position = {});

// Analyses one query as above, its tracing paying kTraceStepUnits (sql/limits.h) a step from
// `allowance` while that keeps `reserve` units for other work. A query whose tracing would take
// more than kMaxTraceSteps, or than the allowance can pay, answers the tables it reads and no
// column, with `cut` saying which bound stopped it; only a text that does not parse, or holds
// anything but one query, fails. The parse itself is the caller's to pay for.
Result<QueryAnalysis> analyze_query(std::string_view text, base::CallAllowance& allowance,
                                    uint64_t reserve = 0);

}  // namespace zelkor::sql
