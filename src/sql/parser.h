// The recursive-descent parser over the lexer. Internal to the SQL layer; callers use sql.h.
// Every recursive rule passes through a DepthGuard, so the parser's stack use is bounded by
// kMaxNestingDepth whatever the input.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/ast.h"
#include "sql/lexer.h"

namespace zelkor::sql {

// Binary operator levels, lowest first. NOT sits between AND and the comparisons.
enum ExprLevel : int {
    // Levels start at 1, so the value 0 lies below every operator level.
    kOr = 1,
    kAnd = 2,
    kNot = 3,
    kComparison = 4,
    kBitOr = 5,
    kBitXor = 6,
    kBitAnd = 7,
    kShift = 8,
    kAdditive = 9,
    kMultiplicative = 10,
};

// True when the word is one of the (upper-case) words, in any letter case.
template <size_t N>
inline bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    // A linear scan that stops at the first match, so an empty array gives false; letter case is
    // left to equals_keyword, which compares each word against the upper-case spellings in the
    // array.
    for (std::string_view w : words) {
        if (equals_keyword(word, w)) {
            return true;
        }
    }
    return false;
}

// The text in single quotes, for messages.
std::string quoted(std::string_view text);

// Set through the fail helpers and read through error(); parse_script in sql.cpp copies its
// message and position into the public Error it returns.
struct ParseError {
    std::string message;
    Position position;
};

// Reads tokens from lexer_ through a small lookahead buffer and builds nodes in the arena it was
// given. Rules report failure by returning false or nullptr, as parse_optional_where shows, and
// leave the reason in error_.
class Parser {
public:
    // Holds a reference to arena, so the arena must outlive every node handed out; sql.cpp passes
    // the Script's own arena, tying the nodes' lifetime to the Script.
    Parser(std::string_view text, Arena& arena);

    // Parses a whole script; on failure returns false and fills error().
    bool parse_script(std::vector<Statement*>& statements);

    // Meaningful only after parse_script has returned false; before that it holds a
    // default-constructed error.
    const ParseError& error() const { return error_; }

private:
    // Gives DepthGuard access to the private enter() and leave(), which should be paired only
    // through a guard.
    friend class DepthGuard;

    // ---- tokens (parser.cpp) ----
    const Token& peek(size_t ahead = 0);
    Token take();
    bool at(TokenKind kind, size_t ahead = 0);
    bool at_keyword(std::string_view keyword, size_t ahead = 0);
    bool accept(TokenKind kind);
    bool accept_keyword(std::string_view keyword);
    bool accept_keywords(std::initializer_list<std::string_view> keywords);
    // `what` names the expected token in the failure message, since a TokenKind alone has no
    // spelling to quote.
    bool expect(TokenKind kind, std::string_view what);
    bool expect_keyword(std::string_view keyword);
    bool fail(std::string message);
    bool fail_at(const Token& token, std::string message);
    bool fail_unexpected(std::string_view expected);
    bool adjacent_to_previous();
    // Counts one level of nesting; false once the limit is passed, with the error set, which is
    // what DepthGuard::ok() reports.
    bool enter();
    // Decrements on every call, so each enter() needs exactly one matching leave(), whether
    // enter() succeeded or not.
    void leave() { --depth_; }

    // ---- names (parser.cpp) ----
    bool at_identifier(size_t ahead = 0);
    bool parse_identifier(Identifier& out);
    bool parse_alias(Identifier& out);
    bool parse_path(PathName& out);
    bool accept_digit_led_part(Identifier& out);
    bool parse_table_path(PathName& out);
    bool parse_identifier_list(std::vector<Identifier>& out);
    bool skip_balanced();
    bool skip_type();

    // ---- expressions (parse_expr.cpp) ----
    Expr* parse_expr();
    Expr* parse_binary(int min_precedence);
    Expr* parse_comparison_tail(Expr* left, int min_precedence, bool& matched);
    Expr* parse_unary();
    Expr* parse_postfix(Expr* operand);
    Expr* parse_primary();
    Expr* parse_parenthesised();
    Expr* parse_word_expr();
    Expr* parse_function_call(std::string_view name, Position position);
    bool parse_function_arguments(Expr* call);
    Query* make_table_query(PathName table);
    bool parse_over_clause(Expr* call);
    bool parse_window_spec(Expr* call);
    Expr* parse_case(Position position);
    Expr* parse_cast(const Token& word);
    Expr* parse_extract(Position position);
    Expr* parse_array_constructor(Position position);
    Expr* parse_struct_constructor(Position position);
    Expr* parse_interval(Position position);
    Expr* parse_typed_literal(const Token& word);
    Expr* parse_string_literal();
    Expr* make_expr(ExprKind kind, Position position);
    bool parse_expr_list(std::vector<Expr*>& out);
    bool parse_order_by_list(std::vector<Expr*>& out);

    // ---- queries (parse_query.cpp) ----
    bool at_query_start();
    bool at_query_keyword(size_t ahead = 0);
    bool at_set_operation();
    bool at_set_operation_or_tail();
    bool at_select_list_end();
    Query* parse_query();
    Query* finish_query(Query* query, Query* first);
    bool parse_set_operator(SetOperator& op);
    Expr* parse_query_or_expr();
    Query* parse_query_operand();
    bool parse_with(Query* query);
    Select* parse_select();
    bool parse_select_item(SelectItem& item);
    bool parse_star_modifiers(SelectItem& item);
    bool parse_from(std::vector<JoinElement>& joins);
    bool parse_join_list(std::vector<JoinElement>& joins);
    bool parse_join_kind(JoinKind& kind, bool& matched);
    FromItem* parse_from_item();
    bool parse_parenthesised_from_item(FromItem* item);
    bool parse_table_suffixes(FromItem* item);
    bool parse_match_recognize(FromItem* item);
    // ---- PIVOT and UNPIVOT (parse_pivot.cpp) ----
    PivotClause* parse_pivot_clause();
    bool parse_pivot_body(PivotClause& clause);
    bool parse_unpivot_body(PivotClause& clause);
    bool parse_name_group(std::vector<Identifier>& names);
    bool parse_aliased_exprs(std::vector<SelectItem>& items);
    bool skip_row_pattern();
    bool parse_group_by(Select* select);
    bool parse_window_clause(Select* select);
    bool parse_query_tail(Query* query);

    // ---- pipe queries (parse_pipe.cpp) ----
    friend class PipeParser;
    Query* parse_from_query(Query* query);
    Query* parse_pipe_suffix(Query* input);

    // ---- statements (parse_statement.cpp, parse_ddl.cpp, parse_script.cpp) ----
    Statement* parse_statement();
    Statement* parse_unlabelled_statement();
    Statement* make_statement(StatementKind kind, Position position);
    // Each Statement item carries one of a path, a query, an expression or a child statement, and
    // leaves the other fields empty. These helpers append items in parse order, so a reader finds
    // a statement's parts by their position in items.
    void add_query(Statement* s, Query* q) { s->items.push_back({{}, q, nullptr, nullptr, {}}); }
    void add_expr(Statement* s, Expr* e) { s->items.push_back({{}, nullptr, e, nullptr, {}}); }
    // [WHERE condition] of UPDATE and DELETE; false when the condition does not parse.
    bool parse_optional_where(Statement* statement) {
        // A missing WHERE is no error: it returns true and adds no item, so a caller can tell from
        // the item count whether a condition was given.
        if (!accept_keyword("WHERE")) return true;
        Expr* condition = parse_expr();
        // The error is left as parse_expr recorded it; this only passes the failure up.
        if (!condition) return false;
        add_expr(statement, condition);
        return true;
    }
    // Moves the path into the new item, so the caller's PathName is left moved-from.
    void add_table(Statement* s, PathName p) {
        s->items.push_back({std::move(p), nullptr, nullptr, nullptr, {}});
    }
    // Nests a child statement, such as a statement inside a block, as an item of its owner; the
    // child is not added to the script's top-level list.
    void add_statement(Statement* s, Statement* c) {
        s->items.push_back({{}, nullptr, nullptr, c, {}});
    }
    Statement* parse_query_statement();
    Statement* parse_insert(Position position);
    Statement* parse_update(Position position);
    Statement* parse_delete(Position position);
    Statement* parse_merge(Position position);
    bool parse_merge_clause(Statement* s);
    Statement* parse_create(Position position);
    Statement* parse_create_table(Statement* s);
    Statement* parse_create_view(Statement* s);
    Statement* parse_create_function(Statement* s, bool table_function);
    Statement* parse_create_procedure(Statement* s);
    Statement* parse_create_model(Statement* s);
    bool parse_table_options();
    bool parse_options_clause();
    bool parse_column_definitions();
    Statement* parse_drop(Position position);
    Statement* parse_alter(Position position);
    Statement* parse_truncate(Position position);
    Statement* parse_declare(Position position);
    Statement* parse_set(Position position);
    Statement* parse_call(Position position);
    Statement* parse_execute(Position position);
    Statement* parse_export(Position position);
    Statement* parse_load(Position position);
    Statement* parse_grant(Position position);
    Statement* parse_revoke(Position position);
    Statement* parse_access_statement(StatementKind kind, Position position);
    Statement* parse_assert(Position position);
    Statement* parse_raise(Position position);
    Statement* parse_begin(Position position);
    Statement* parse_if(Position position);
    Statement* parse_loop(Position position);
    Statement* parse_while(Position position);
    Statement* parse_repeat(Position position);
    Statement* parse_for(Position position);
    Statement* parse_case_statement(Position position);
    Statement* parse_simple_statement(StatementKind kind, Position position);
    // Parses statements into owner until one of the enders keywords comes next; the ender itself
    // is for the caller to consume.
    bool parse_statement_list(Statement* owner, std::initializer_list<std::string_view> enders);
    bool skip_to_statement_end();
    void accept_label();

    Lexer lexer_;
    Arena& arena_;
    // Lookahead buffer of up to four tokens, with buffered_ of them filled; peek and at index into
    // it through their `ahead` argument.
    Token tokens_[4];
    size_t buffered_ = 0;
    Token previous_;
    // Current nesting level, raised by enter() and lowered by leave(); it returns to zero only if
    // every guard has been destroyed.
    int depth_ = 0;
    bool failed_ = false;
    ParseError error_;
};

// Counts one level of nesting for as long as it lives; ok() is false past the limit, with the
// parser's error set.
class DepthGuard {
public:
    // enter() runs in the member initializer, so the level is counted before the guarded rule
    // parses anything, and ok_ records whether the limit was passed.
    explicit DepthGuard(Parser& parser) : parser_(parser), ok_(parser.enter()) {}
    // Calls leave() even when ok() is false, so depth_ is restored only if enter() counts the
    // level on failure as well as on success.
    ~DepthGuard() { parser_.leave(); }
    // A copy would run leave() a second time in its own destructor and undercount the depth.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return ok_; }

private:
    Parser& parser_;
    bool ok_;
};

}  // namespace zelkor::sql
