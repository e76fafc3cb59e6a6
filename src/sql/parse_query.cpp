// Queries: WITH, set operations, SELECT with its clauses, and FROM items with their joins.
#include <array>

#include "sql/limits.h"
#include "sql/parser.h"

namespace zelkor::sql {

bool Parser::at_query_keyword(size_t ahead) {
    return at_keyword("SELECT", ahead) || at_keyword("WITH", ahead) || at_keyword("FROM", ahead);
}

// UNION, INTERSECT or EXCEPT, possibly behind the column-matching mode FULL|LEFT [OUTER] or
// INNER; those words also open joins, so the operator after them decides.
bool Parser::at_set_operation() {
    size_t ahead = 0;
    if (at_keyword("FULL") || at_keyword("LEFT")) {
        ahead = at_keyword("OUTER", 1) ? 2 : 1;
    } else if (at_keyword("INNER")) {
        ahead = 1;
    }
    return at_keyword("UNION", ahead) || at_keyword("INTERSECT", ahead) ||
           at_keyword("EXCEPT", ahead);
}

// What may follow a select list: a clause, a set operation, the end of the query. Only
// reserved words count, so no expression can begin with one.
bool Parser::at_select_list_end() {
    static constexpr std::array<std::string_view, 8> kClauseWords{
        {"FROM", "WHERE", "GROUP", "HAVING", "QUALIFY", "WINDOW", "ORDER", "LIMIT"}};
    const Token& token = peek();
    if (token.kind == TokenKind::End || token.kind == TokenKind::Semicolon ||
        token.kind == TokenKind::RParen) {
        return true;
    }
    return (token.kind == TokenKind::Identifier && is_one_of(token.text, kClauseWords)) ||
           at_set_operation();
}

bool Parser::at_set_operation_or_tail() {
    return at_set_operation() || (at_keyword("ORDER") && at_keyword("BY", 1)) ||
           at_keyword("LIMIT") || at(TokenKind::PipeArrow);
}

// SELECT or WITH, possibly behind opening parentheses: ((SELECT 1) UNION ALL (SELECT 2)).
// Where an expression may stand instead, parse_query_or_expr decides without this look.
// The look runs on a copy of the lexer, so that comments between the parentheses and the
// keyword are skipped as everywhere else. It stops past the deepest nesting a parse can
// reach, so a long run of parentheses costs no repeated long looks; such a run fails on its
// depth whatever it holds, and reading it as a query lets that be the error reported.
bool Parser::at_query_start() {
    if (at_query_keyword()) {
        return true;
    }
    if (!at(TokenKind::LParen)) {
        return false;
    }
    Lexer look = lexer_;
    const Token& first = peek();
    look.seek(first, first.offset);
    Token token;
    LexError lex_error;
    for (int parens = 0; parens <= kMaxNestingDepth; ++parens) {
        if (!look.next(token, lex_error)) {
            return false;  // the parse itself reports the error when it gets there
        }
        if (token.kind != TokenKind::LParen) {
            return token.kind == TokenKind::Identifier &&
                   (equals_keyword(token.text, "SELECT") || equals_keyword(token.text, "WITH") ||
                    equals_keyword(token.text, "FROM"));
        }
    }
    return true;
}

Query* Parser::parse_query() {
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Query* query = arena_.make<Query>();
    query->position = peek().position;
    if (at_keyword("WITH") && !parse_with(query)) {
        return nullptr;
    }
    if (at_keyword("FROM")) {
        return parse_from_query(query);
    }
    Query* first = parse_query_operand();
    if (!first) {
        return nullptr;
    }
    return finish_query(query, first);
}

// A query whose first operand is already read: its set operations, then ORDER BY and LIMIT.
Query* Parser::finish_query(Query* query, Query* first) {
    query->operands.push_back(first);
    while (at_set_operation()) {
        if (!parse_set_operator(query->operators.emplace_back())) {
            return nullptr;
        }
        Query* next = parse_query_operand();
        if (!next) {
            return nullptr;
        }
        query->operands.push_back(next);
    }
    if (query->operands.size() > 1) {
        query->kind = QueryKind::SetOperation;
    } else if (first->kind == QueryKind::Select && first->with.empty() && first->order_by.empty() &&
               !first->limit) {
        // A lone operand that is a plain SELECT merges into this query; one that opens its own
        // WITH stays nested, so its WITH names stay in scope for it: (WITH b AS (...) SELECT ...).
        query->kind = QueryKind::Select;
        query->select = first->select;
        query->operands.clear();
    } else {
        query->kind = QueryKind::Nested;
        query->nested = first;
        query->operands.clear();
    }
    if (!parse_query_tail(query)) {
        return nullptr;
    }
    return at(TokenKind::PipeArrow) ? parse_pipe_suffix(query) : query;
}

// [INNER | FULL [OUTER] | LEFT [OUTER]] UNION | INTERSECT | EXCEPT ALL | DISTINCT, then how
// columns are matched: BY NAME [ON (columns)], or [STRICT] CORRESPONDING [BY (columns)]. The
// word before the operator only tells which names a match by name keeps.
bool Parser::parse_set_operator(SetOperator& op) {
    ColumnMatch by_name = ColumnMatch::Strict;
    if (accept_keyword("INNER")) {
        by_name = ColumnMatch::Inner;
    } else if (at_keyword("FULL") || at_keyword("LEFT")) {
        by_name = equals_keyword(take().text, "FULL") ? ColumnMatch::Full : ColumnMatch::Left;
        accept_keyword("OUTER");
    }
    op.name = take().text;
    if (!accept_keyword("ALL") && !accept_keyword("DISTINCT")) {
        return fail_unexpected("ALL or DISTINCT");
    }
    bool listed = false;
    if (accept_keywords({"BY", "NAME"})) {
        op.match = by_name;
        listed = accept_keyword("ON");
    } else if (accept_keyword("STRICT")) {
        op.match = ColumnMatch::Strict;
        if (!expect_keyword("CORRESPONDING")) {
            return false;
        }
        listed = accept_keyword("BY");
    } else if (accept_keyword("CORRESPONDING")) {
        // Without a word before it, CORRESPONDING keeps the names every operand has.
        op.match = by_name == ColumnMatch::Strict ? ColumnMatch::Inner : by_name;
        listed = accept_keyword("BY");
    }
    if (!listed) {
        return true;
    }
    return expect(TokenKind::LParen, "'('") && parse_identifier_list(op.match_columns) &&
           expect(TokenKind::RParen, "')'");
}

Query* Parser::parse_query_operand() {
    if (at(TokenKind::LParen)) {
        take();
        Query* inner = parse_query();
        if (!inner || !expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
        return inner;
    }
    if (!at_keyword("SELECT")) {
        return fail_unexpected("SELECT"), nullptr;
    }
    Query* query = arena_.make<Query>();
    query->position = peek().position;
    query->kind = QueryKind::Select;
    query->select = parse_select();
    return query->select ? query : nullptr;
}

bool Parser::parse_with(Query* query) {
    take();  // WITH
    query->recursive = accept_keyword("RECURSIVE");
    do {
        CommonTable cte;
        if (!parse_identifier(cte.name)) {
            return false;
        }
        if (at(TokenKind::LParen)) {
            take();
            if (!parse_identifier_list(cte.columns) || !expect(TokenKind::RParen, "')'")) {
                return false;
            }
        }
        if (!expect_keyword("AS") || !expect(TokenKind::LParen, "'('")) {
            return false;
        }
        cte.query = parse_query();
        if (!cte.query || !expect(TokenKind::RParen, "')'")) {
            return false;
        }
        query->with.push_back(std::move(cte));
    } while (accept(TokenKind::Comma));
    return true;
}

bool Parser::parse_query_tail(Query* query) {
    if (accept_keywords({"ORDER", "BY"}) && !parse_order_by_list(query->order_by)) {
        return false;
    }
    if (accept_keyword("LIMIT")) {
        query->limit = parse_expr();
        if (!query->limit) {
            return false;
        }
        if (accept_keyword("OFFSET")) {
            query->offset = parse_expr();
            if (!query->offset) {
                return false;
            }
        }
    }
    return true;
}

Select* Parser::parse_select() {
    take();  // SELECT
    Select* select = arena_.make<Select>();
    // WITH DIFFERENTIAL_PRIVACY OPTIONS (...): how the aggregates add noise; the privacy unit
    // column it names is a column the query reads anyway, never one it outputs.
    if (at_keyword("WITH") && accept_keywords({"WITH", "DIFFERENTIAL_PRIVACY"}) &&
        at_keyword("OPTIONS") && !parse_options_clause()) {
        return nullptr;
    }
    if (accept_keyword("DISTINCT")) {
        select->distinct = true;
    } else {
        accept_keyword("ALL");
    }
    if (at_keyword("AS") && (at_keyword("STRUCT", 1) || at_keyword("VALUE", 1))) {
        take();
        select->as_struct = equals_keyword(take().text, "STRUCT");
        select->as_value = !select->as_struct;
    }
    do {
        SelectItem item;
        if (!parse_select_item(item)) {
            return nullptr;
        }
        select->items.push_back(std::move(item));
    } while (accept(TokenKind::Comma) && !at_select_list_end());  // a trailing comma is allowed
    if (accept_keyword("FROM") && !parse_join_list(select->from)) {
        return nullptr;
    }
    if (accept_keyword("WHERE") && !(select->where = parse_expr())) {
        return nullptr;
    }
    if (accept_keywords({"GROUP", "BY"}) && !parse_group_by(select)) {
        return nullptr;
    }
    if (accept_keyword("HAVING") && !(select->having = parse_expr())) {
        return nullptr;
    }
    if (accept_keyword("QUALIFY") && !(select->qualify = parse_expr())) {
        return nullptr;
    }
    if (at_keyword("WINDOW") && !parse_window_clause(select)) {
        return nullptr;
    }
    return select;
}

bool Parser::parse_select_item(SelectItem& item) {
    item.position = peek().position;
    if (at(TokenKind::Star)) {
        take();
        item.star = true;
        return parse_star_modifiers(item);
    }
    item.expr = parse_expr();
    if (!item.expr) {
        return false;
    }
    if (at(TokenKind::Dot) && at(TokenKind::Star, 1)) {
        take();
        take();
        item.star = true;
        if (item.expr->kind == ExprKind::Column) {
            item.star_qualifier = item.expr->path;
        }
        return parse_star_modifiers(item);
    }
    return parse_alias(item.alias);
}

// * EXCEPT (a, b) REPLACE (expr AS a).
bool Parser::parse_star_modifiers(SelectItem& item) {
    if (accept_keyword("EXCEPT")) {
        if (!expect(TokenKind::LParen, "'(' after EXCEPT") ||
            !parse_identifier_list(item.except_names) || !expect(TokenKind::RParen, "')'")) {
            return false;
        }
    }
    if (accept_keyword("REPLACE")) {
        if (!expect(TokenKind::LParen, "'(' after REPLACE")) {
            return false;
        }
        do {
            StarReplacement replacement;
            replacement.expr = parse_expr();
            if (!replacement.expr || !expect_keyword("AS") || !parse_identifier(replacement.name)) {
                return false;
            }
            item.replacements.push_back(replacement);
        } while (accept(TokenKind::Comma));
        return expect(TokenKind::RParen, "')'");
    }
    return true;
}

bool Parser::parse_group_by(Select* select) {
    if (accept_keyword("ALL")) {
        return true;
    }
    // ROLLUP(...), CUBE(...) and GROUPING SETS(...) contribute their expressions; an empty
    // grouping set () contributes nothing.
    do {
        bool sets = accept_keywords({"GROUPING", "SETS"});
        if (sets || accept_keyword("ROLLUP") || accept_keyword("CUBE")) {
            if (!expect(TokenKind::LParen, "'('")) {
                return false;
            }
            do {
                if (sets && (accept_keyword("ROLLUP") || accept_keyword("CUBE")) &&
                    !at(TokenKind::LParen)) {
                    return fail_unexpected("'('");
                }
                if (at(TokenKind::LParen) && at(TokenKind::RParen, 1)) {
                    take();
                    take();
                    continue;
                }
                Expr* expr = parse_expr();
                if (!expr) {
                    return false;
                }
                select->group_by.push_back(expr);
            } while (accept(TokenKind::Comma));
            if (!expect(TokenKind::RParen, "')'")) {
                return false;
            }
        } else if (at(TokenKind::LParen) && at(TokenKind::RParen, 1)) {
            take();
            take();
        } else {
            Expr* expr = parse_expr();
            if (!expr) {
                return false;
            }
            select->group_by.push_back(expr);
        }
    } while (accept(TokenKind::Comma));
    return true;
}

bool Parser::parse_window_clause(Select* select) {
    take();  // WINDOW
    do {
        Identifier name;
        if (!parse_identifier(name) || !expect_keyword("AS") || !expect(TokenKind::LParen, "'('")) {
            return false;
        }
        Expr* holder = make_expr(ExprKind::Function, name.position);
        if (!parse_window_spec(holder) || !expect(TokenKind::RParen, "')'")) {
            return false;
        }
        select->window_exprs.insert(select->window_exprs.end(), holder->args.begin(),
                                    holder->args.end());
    } while (accept(TokenKind::Comma));
    return true;
}

bool Parser::parse_join_kind(JoinKind& kind, bool& matched) {
    matched = true;
    if (accept(TokenKind::Comma)) {
        kind = JoinKind::Comma;
        return true;
    }
    if (accept_keyword("JOIN")) {
        kind = JoinKind::Inner;
        return true;
    }
    struct Word {
        std::string_view word;
        JoinKind kind;
    };
    static constexpr Word kWords[] = {{"INNER", JoinKind::Inner},
                                      {"CROSS", JoinKind::Cross},
                                      {"LEFT", JoinKind::Left},
                                      {"RIGHT", JoinKind::Right},
                                      {"FULL", JoinKind::Full}};
    for (const Word& w : kWords) {
        if (at_keyword(w.word) && !at(TokenKind::LParen, 1) && !at_set_operation()) {
            take();
            kind = w.kind;
            if (kind != JoinKind::Inner && kind != JoinKind::Cross) {
                accept_keyword("OUTER");
            }
            return expect_keyword("JOIN");
        }
    }
    matched = false;
    return true;
}

bool Parser::parse_join_list(std::vector<JoinElement>& joins) {
    JoinElement first;
    first.item = parse_from_item();
    if (!first.item) {
        return false;
    }
    joins.push_back(std::move(first));
    while (true) {
        JoinElement element;
        bool matched = false;
        if (!parse_join_kind(element.kind, matched)) {
            return false;
        }
        if (!matched) {
            return true;
        }
        element.item = parse_from_item();
        if (!element.item) {
            return false;
        }
        if (element.kind != JoinKind::Comma && element.kind != JoinKind::Cross) {
            if (accept_keyword("ON")) {
                element.on = parse_expr();
                if (!element.on) {
                    return false;
                }
            } else if (accept_keyword("USING")) {
                if (!expect(TokenKind::LParen, "'(' after USING") ||
                    !parse_identifier_list(element.using_columns) ||
                    !expect(TokenKind::RParen, "')'")) {
                    return false;
                }
            }
        }
        joins.push_back(std::move(element));
    }
}

FromItem* Parser::parse_from_item() {
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    FromItem* item = arena_.make<FromItem>();
    item->position = peek().position;
    if (at(TokenKind::LParen)) {
        if (!parse_parenthesised_from_item(item)) {
            return nullptr;
        }
    } else if (at_keyword("UNNEST") && at(TokenKind::LParen, 1)) {
        item->kind = FromKind::Unnest;
        take();
        take();
        if (!parse_expr_list(item->args) || !expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
    } else {
        if (!parse_table_path(item->path)) {
            return nullptr;
        }
        if (at(TokenKind::LParen)) {
            item->kind = FromKind::TableFunction;
            take();
            while (!at(TokenKind::RParen)) {
                // TABLE t names a table the call reads; MODEL m names a model, which is no
                // table.
                if ((at_keyword("TABLE") || at_keyword("MODEL")) && !at(TokenKind::LParen, 1) &&
                    !at(TokenKind::Comma, 1) && !at(TokenKind::RParen, 1)) {
                    bool model = equals_keyword(take().text, "MODEL");
                    PathName table;
                    if (!parse_table_path(table)) {
                        return nullptr;
                    }
                    if (!model) {
                        item->tables.push_back(std::move(table));
                    }
                } else {
                    if (at_identifier() && at(TokenKind::Arrow, 1)) {
                        take();
                        take();
                    }
                    // A query argument, or an expression that may begin with a scalar
                    // subquery: f((SELECT MAX(a) FROM t) + 1).
                    Expr* arg = parse_query_or_expr();
                    if (!arg) {
                        return nullptr;
                    }
                    if (arg->kind == ExprKind::Subquery && arg->text.empty()) {
                        item->queries.push_back(arg->query);
                    } else {
                        item->args.push_back(arg);
                    }
                }
                if (!accept(TokenKind::Comma)) {
                    break;
                }
            }
            if (!expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
        }
    }
    return parse_table_suffixes(item) ? item : nullptr;
}

// After "(": a query, or a parenthesised join list. A list of one unaliased subquery that a set
// operation, ORDER BY or LIMIT follows is a query with that subquery as its first operand, as
// in ((SELECT 1) UNION ALL (SELECT 2)); deciding after the first item needs no look-ahead, so
// ((SELECT 1) AS a JOIN t ON TRUE) stays a join.
bool Parser::parse_parenthesised_from_item(FromItem* item) {
    take();  // (
    if (at_query_keyword()) {
        item->kind = FromKind::Subquery;
        item->query = parse_query();
        return item->query && expect(TokenKind::RParen, "')'");
    }
    item->kind = FromKind::Joins;
    if (!parse_join_list(item->joins)) {
        return false;
    }
    const FromItem* only = item->joins.size() == 1 ? item->joins[0].item : nullptr;
    if (only && only->kind == FromKind::Subquery && only->alias.empty() && !only->has_offset &&
        !only->pivoted && only->args.empty()) {
        item->kind = FromKind::Subquery;
        item->query = only->query;
        item->joins.clear();
        if (at_set_operation_or_tail()) {
            Query* query = arena_.make<Query>();
            query->position = item->query->position;
            item->query = finish_query(query, item->query);
            if (!item->query) {
                return false;
            }
        }
    }
    return expect(TokenKind::RParen, "')'");
}

// MATCH_RECOGNIZE (PARTITION BY ... ORDER BY ... MEASURES ... PATTERN (...) DEFINE ...): its
// expressions read only the columns of the item it follows, so the clause is passed over, all
// but the subqueries in it: the tables they name are read like any other.
bool Parser::parse_match_recognize(FromItem* item) {
    int depth = 0;
    do {
        const Token& token = peek();
        if (token.kind == TokenKind::End) {
            return fail_unexpected("')'");
        }
        if (depth == 1 && at_keyword("PATTERN") && at(TokenKind::LParen, 1)) {
            take();
            if (!skip_row_pattern()) {
                return false;
            }
            continue;
        }
        if (depth >= 1 && token.kind == TokenKind::LParen && at_query_keyword(1)) {
            take();
            Query* query = parse_query();
            if (!query || !expect(TokenKind::RParen, "')'")) {
                return false;
            }
            item->pattern_queries.push_back(query);
            continue;
        }
        if (token.kind == TokenKind::LParen) {
            ++depth;
        } else if (token.kind == TokenKind::RParen) {
            --depth;
        }
        take();
    } while (depth > 0 && !failed_);
    return !failed_;
}

// The row pattern after PATTERN is no SQL ($ and ^ anchor it, {- -} exclude rows, and the
// lexer refuses $), so it is skipped in the raw text to its balanced closing parenthesis, and
// the lexer goes on after it. Only "(" may have been read from it.
bool Parser::skip_row_pattern() {
    Token open = peek();
    std::string_view text = lexer_.text();
    size_t end = open.offset;
    int depth = 0;
    while (end < text.size()) {
        char c = text[end++];
        if (c == '`') {
            size_t close = text.find('`', end);
            end = close == std::string_view::npos ? text.size() : close + 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            break;
        }
    }
    if (depth != 0) {
        return fail_at(open, "unclosed row pattern");
    }
    buffered_ = 0;
    lexer_.seek(open, static_cast<uint32_t>(end));
    previous_ = open;
    previous_.text = text.substr(open.offset, end - open.offset);
    return true;
}

// [AS alias], FOR SYSTEM_TIME AS OF, WITH OFFSET [AS o], TABLESAMPLE, PIVOT, UNPIVOT, in any
// order the dialect's writers use them.
bool Parser::parse_table_suffixes(FromItem* item) {
    while (!failed_) {
        if (at_keyword("FOR") && (at_keyword("SYSTEM_TIME", 1) || at_keyword("SYSTEM", 1))) {
            take();
            if (accept_keyword("SYSTEM") && !expect_keyword("TIME")) {
                return false;
            }
            accept_keyword("SYSTEM_TIME");
            if (!expect_keyword("AS") || !expect_keyword("OF")) {
                return false;
            }
            Expr* when = parse_expr();
            if (!when) {
                return false;
            }
            item->args.push_back(when);
        } else if (at_keyword("WITH") && at_keyword("OFFSET", 1)) {
            take();
            take();
            item->has_offset = true;
            if (!parse_alias(item->offset_alias)) {
                return false;
            }
        } else if (accept_keyword("TABLESAMPLE")) {
            if (!expect_keyword("SYSTEM") || !skip_balanced()) {
                return false;
            }
        } else if ((at_keyword("PIVOT") || at_keyword("UNPIVOT")) &&
                   (at(TokenKind::LParen, 1) || at_keyword("INCLUDE", 1) ||
                    at_keyword("EXCLUDE", 1))) {
            item->pivoted = true;
            if (item->pivots.size() >= kMaxPivotClauses) {
                return fail("more than " + std::to_string(kMaxPivotClauses) +
                            " PIVOT and UNPIVOT clauses after one FROM item");
            }
            PivotClause* pivot = parse_pivot_clause();
            if (!pivot) {
                return false;
            }
            item->pivots.push_back(pivot);
            if (!parse_alias(item->pivot_alias)) {
                return false;
            }
        } else if (at_keyword("MATCH_RECOGNIZE") && at(TokenKind::LParen, 1)) {
            take();
            item->pivoted = true;
            item->match_recognize = true;
            if (!parse_match_recognize(item) || !parse_alias(item->pivot_alias)) {
                return false;
            }
        } else if (item->alias.empty() && (at_keyword("AS") || at_identifier())) {
            if (!parse_alias(item->alias)) {
                return false;
            }
            if (item->alias.empty()) {
                return true;
            }
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace zelkor::sql
