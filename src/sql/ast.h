// The syntax tree of BigQuery SQL. Nodes live in an Arena owned by the parse result and point
// at each other with plain pointers, so a tree of any shape is freed without recursion. Every
// text in a node is a view into the SQL text, which must outlive the tree.
//
// Lists that the grammar chains without bound (joins, set operations) are kept flat, so the
// only nesting in the tree is the nesting that the parser's depth limit counts, plus binary
// operator chains, which the analyser walks with an explicit stack.
#pragma once

#include <deque>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sql/token.h"

namespace zelkor::sql {

// One identifier as written: its text without backquotes, and whether it was backquoted. A
// backquoted text may hold dots (`p.d.t` is one part).
struct Identifier {
    std::string_view text;
    bool quoted = false;
    uint32_t offset = 0;
    Position position;

    bool empty() const { return text.empty(); }
};

// A dotted path: a.b.c, `p.d.t`, my-proj.ds.events_*.
struct PathName {
    std::vector<Identifier> parts;
    Position position;
    uint32_t offset = 0;

    bool empty() const { return parts.empty(); }
};

struct Query;

enum class ExprKind : uint8_t {
    Literal,      // text: the literal token (typed literals: text is the type word, args[0])
    Column,       // path: a column, alias or field path
    Parameter,    // text: @name, @@name or ?
    Star,         // COUNT(*) and the like
    Unary,        // text: operator; args[0]
    Binary,       // text: operator; args[0], args[1] (IN, LIKE, BETWEEN, IS use args too)
    Function,     // text: name; args: arguments, then window clause expressions
    Case,         // args: operand (may be null-free), WHEN and THEN and ELSE expressions
    Cast,         // text: CAST or SAFE_CAST; args[0] the value
    Subquery,     // query: scalar subquery, or the query of EXISTS, ARRAY, IN
    Array,        // args: elements (query set for ARRAY(subquery))
    Struct,       // args: fields; names: field aliases
    Subscript,    // args[0] the value, args[1] the index
    FieldAccess,  // args[0] the value; text: the field name
    Interval,     // args[0] the value; text: the unit
    Unnest,       // args[0] the array (in IN UNNEST(...))
};

struct Expr {
    ExprKind kind = ExprKind::Literal;
    Position position;
    std::string_view text;
    PathName path;
    std::vector<Expr*> args;
    std::vector<Identifier> names;
    Query* query = nullptr;
};

// One `expr AS name` of a star's REPLACE list.
struct StarReplacement {
    Expr* expr = nullptr;
    Identifier name;
};

// One entry of a select list.
struct SelectItem {
    Expr* expr = nullptr;                       // null for a star
    bool star = false;                          // *, t.*, or expr.*
    PathName star_qualifier;                    // t in t.*
    Identifier alias;                           // empty when none
    std::vector<StarReplacement> replacements;  // * REPLACE (expr AS name, ...)
    std::vector<Identifier> except_names;
    Position position;
};

struct FromItem;

// A PIVOT or UNPIVOT clause, after a FROM item or as a pipe operator.
struct PivotClause {
    bool unpivot = false;
    // PIVOT: the aggregates and the IN values, each with its alias, and the pivot column.
    std::vector<SelectItem> aggregates;
    Expr* pivot_column = nullptr;
    std::vector<SelectItem> values;
    // UNPIVOT: the value columns, the name column, and the columns of each IN entry.
    std::vector<Identifier> value_columns;
    Identifier name_column;
    std::vector<std::vector<Identifier>> column_groups;
};

enum class JoinKind : uint8_t { First, Comma, Inner, Cross, Left, Right, Full };

// One element of a flat join list: how it is joined to everything before it.
struct JoinElement {
    JoinKind kind = JoinKind::First;
    FromItem* item = nullptr;
    Expr* on = nullptr;
    std::vector<Identifier> using_columns;
};

enum class FromKind : uint8_t {
    Table,          // path (a table, a CTE or a correlated array path)
    Subquery,       // query
    Unnest,         // args: the arrays
    TableFunction,  // path: the function; args; tables: TABLE t arguments
    Joins,          // joins: a parenthesised join list
};

struct FromItem {
    FromKind kind = FromKind::Table;
    Position position;
    PathName path;
    Query* query = nullptr;
    std::vector<Expr*> args;         // UNNEST and TVF arguments, FOR SYSTEM_TIME, TABLESAMPLE
    std::vector<PathName> tables;    // TABLE t arguments of a table-valued function
    std::vector<Query*> queries;     // query arguments of a table-valued function
    std::vector<JoinElement> joins;  // Joins
    Identifier alias;
    Identifier offset_alias;  // WITH OFFSET [AS] name
    bool has_offset = false;
    std::vector<PivotClause*> pivots;  // PIVOT and UNPIVOT clauses, applied in order
    Identifier pivot_alias;  // the alias after PIVOT(...), UNPIVOT(...), MATCH_RECOGNIZE(...)
    bool pivoted = false;    // one of those clauses reshapes the rows
    // MATCH_RECOGNIZE: its rows are matches, whose columns are not traced to the item's.
    bool match_recognize = false;
    std::vector<Query*> pattern_queries;  // subqueries inside MATCH_RECOGNIZE (...)
};

struct Select {
    bool distinct = false;
    bool as_struct = false;
    bool as_value = false;
    std::vector<SelectItem> items;
    std::vector<JoinElement> from;  // empty without FROM
    Expr* where = nullptr;
    std::vector<Expr*> group_by;
    Expr* having = nullptr;
    Expr* qualify = nullptr;
    std::vector<Expr*> window_exprs;  // named window definitions, flattened
};

struct CommonTable {
    Identifier name;
    std::vector<Identifier> columns;
    Query* query = nullptr;
};

// How a set operation pairs the columns of its operands.
enum class ColumnMatch : uint8_t {
    Position,  // column by column; names from the first operand
    Strict,    // BY NAME, STRICT CORRESPONDING: every operand has the same names
    Inner,     // INNER ... BY NAME, CORRESPONDING: the names every operand has
    Left,      // LEFT ... BY NAME or CORRESPONDING: the first operand's names
    Full,      // FULL ... BY NAME or CORRESPONDING: the names of any operand
};

// UNION, INTERSECT or EXCEPT, with the way it matches columns.
struct SetOperator {
    std::string_view name;
    ColumnMatch match = ColumnMatch::Position;
    // BY NAME ON (...) and CORRESPONDING BY (...): the result's columns, in this order.
    std::vector<Identifier> match_columns;
};

// One operator of a pipe query (query |> operator |> ...), in the order written.
enum class PipeKind : uint8_t {
    Select,        // items
    Extend,        // items (also WINDOW, whose items are window function calls)
    Set,           // items: each value, aliased by the column it replaces
    Drop,          // names
    Rename,        // names: old, new, old, new, ...
    As,            // alias
    Where,         // exprs[0]
    Aggregate,     // items: the aggregates; group_items: the keys
    OrderBy,       // exprs
    Limit,         // exprs: count, then the offset when there is one
    Join,          // join
    Call,          // join.item: the table-valued function, which reads the pipe's table
    SetOperation,  // set_operator; queries: the right-hand operands
    TableSample,   // nothing the analysis needs
    Pivot,         // alias (PIVOT and UNPIVOT)
};

struct PipeOperator {
    PipeKind kind = PipeKind::Where;
    Position position;
    std::vector<SelectItem> items;
    std::vector<SelectItem> group_items;
    std::vector<Identifier> names;
    Identifier alias;
    std::vector<Expr*> exprs;
    JoinElement join;
    SetOperator set_operator;
    std::vector<Query*> queries;
    PivotClause* pivot = nullptr;  // Pivot
};

enum class QueryKind : uint8_t { Select, SetOperation, Nested, Pipe };

// A query expression. Set operations are flat: operands[0] op[0] operands[1] op[1] ...
struct Query {
    QueryKind kind = QueryKind::Select;
    Position position;
    bool recursive = false;
    std::vector<CommonTable> with;
    Select* select = nullptr;            // Select
    std::vector<Query*> operands;        // SetOperation
    std::vector<SetOperator> operators;  // the operator before each operand after the first
    Query* nested = nullptr;             // Nested: (query); Pipe: the input query
    std::vector<JoinElement> pipe_from;  // Pipe: the input FROM clause, when no query
    std::vector<PipeOperator> pipe;      // Pipe: its operators, in order
    std::vector<Expr*> order_by;
    Expr* limit = nullptr;
    Expr* offset = nullptr;
};

enum class StatementKind : uint8_t {
    Query,
    Insert,
    Update,
    Delete,
    Merge,
    CreateTable,
    CreateView,
    CreateMaterializedView,
    CreateFunction,
    CreateProcedure,
    CreateSchema,
    CreateModel,
    CreateOther,
    Drop,
    Alter,
    Truncate,
    Declare,
    Set,
    Call,
    ExecuteImmediate,
    ExportData,
    ExportModel,
    LoadData,
    Assert,
    Raise,
    BeginTransaction,
    Commit,
    Rollback,
    Block,
    If,
    Loop,
    While,
    Repeat,
    For,
    Case,
    Break,
    Continue,
    Return,
    Grant,
    Revoke,
};

// A statement. Its items are kept in the order the text gives them, so an analysis that walks
// `items` meets everything in source order.
struct Statement {
    StatementKind kind = StatementKind::Query;
    Position position;
    uint32_t offset = 0;     // byte offset of its first word, after any label
    bool temporary = false;  // CREATE TEMP TABLE: the table lives in the script's session
    // DROP TABLE: a table is dropped, not a view, a table function or a snapshot.
    bool drops_table = false;
    PathName target;  // the written table, view, function or routine; empty when none
    // The tables, queries, expressions and nested statements of the statement, in text order.
    struct Item {
        PathName table;  // a table the statement reads or names (LIKE, CLONE, USING)
        Query* query = nullptr;
        Expr* expr = nullptr;
        Statement* statement = nullptr;
        // A loop variable or alias that names the rows of `query` (FOR x IN, MERGE USING ... AS x).
        Identifier alias;
    };
    std::vector<Item> items;
};

// Owns every node of one parse, in one pool per node type: nodes are allocated in blocks and
// freed all at once, none of them by another.
class Arena {
public:
    template <typename T>
    T* make() {
        return &pool<T>().emplace_back();
    }

private:
    template <typename T>
    std::deque<T>& pool() {
        if constexpr (std::is_same_v<T, Expr>) {
            return exprs_;
        } else if constexpr (std::is_same_v<T, Query>) {
            return queries_;
        } else if constexpr (std::is_same_v<T, Select>) {
            return selects_;
        } else if constexpr (std::is_same_v<T, FromItem>) {
            return from_items_;
        } else if constexpr (std::is_same_v<T, PivotClause>) {
            return pivots_;
        } else {
            static_assert(std::is_same_v<T, Statement>);
            return statements_;
        }
    }

    std::deque<Expr> exprs_;
    std::deque<Query> queries_;
    std::deque<PivotClause> pivots_;
    std::deque<Select> selects_;
    std::deque<FromItem> from_items_;
    std::deque<Statement> statements_;
};

}  // namespace zelkor::sql
