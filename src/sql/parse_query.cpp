// Queries: WITH, set operations, SELECT with its clauses, and FROM items with their joins.
#include "sql/parser.h"

namespace zelkor::sql {
namespace {

bool starts_query_word(std::string_view rest) {
    for (std::string_view word :
         {std::string_view("SELECT"), std::string_view("WITH"), std::string_view("FROM")}) {
        if (rest.size() >= word.size() && equals_keyword(rest.substr(0, word.size()), word) &&
            (rest.size() == word.size() || !is_word_byte(rest[word.size()]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Parser::at_query_keyword() {
    return at_keyword("SELECT") || at_keyword("WITH") || at_keyword("FROM");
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

bool Parser::at_set_operation_or_tail() {
    return at_set_operation() || (at_keyword("ORDER") && at_keyword("BY", 1)) ||
           at_keyword("LIMIT") || at(TokenKind::PipeArrow);
}

// SELECT or WITH, possibly behind opening parentheses: ((SELECT 1) UNION ALL (SELECT 2)).
// Where an expression may stand instead, parse_query_or_expr decides without this look.
bool Parser::at_query_start() {
    if (at_query_keyword()) {
        return true;
    }
    if (!at(TokenKind::LParen)) {
        return false;
    }
    std::string_view text = lexer_.text();
    size_t i = peek().offset;
    while (i < text.size() && (text[i] == '(' || text[i] == ' ' || text[i] == '\t' ||
                               text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    return starts_query_word(text.substr(i));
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
        if (!accept_keyword("INNER") && (accept_keyword("FULL") || accept_keyword("LEFT"))) {
            accept_keyword("OUTER");
        }
        query->operators.push_back(take().text);
        if (!accept_keyword("ALL") && !accept_keyword("DISTINCT")) {
            return fail_unexpected("ALL or DISTINCT"), nullptr;
        }
        // The matched column list, BY NAME ON (a, b) or CORRESPONDING BY (a, b), names
        // columns only.
        if (accept_keywords({"BY", "NAME"})) {
            if (accept_keyword("ON") && !skip_balanced()) {
                return nullptr;
            }
        } else if (accept_keyword("STRICT") || at_keyword("CORRESPONDING")) {
            if (!expect_keyword("CORRESPONDING")) {
                return nullptr;
            }
            if (accept_keyword("BY") && !skip_balanced()) {
                return nullptr;
            }
        }
        Query* next = parse_query_operand();
        if (!next) {
            return nullptr;
        }
        query->operands.push_back(next);
    }
    if (query->operands.size() > 1) {
        query->kind = QueryKind::SetOperation;
    } else if (first->kind == QueryKind::Select && first->order_by.empty() && !first->limit) {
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
    } while (accept(TokenKind::Comma) && !at_keyword("FROM"));  // a trailing comma is allowed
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
            Expr* expr = parse_expr();
            Identifier name;
            if (!expr || !expect_keyword("AS") || !parse_identifier(name)) {
                return false;
            }
            item.replace_exprs.push_back(expr);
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
        if (at_query_start()) {
            item->kind = FromKind::Subquery;
            take();
            item->query = parse_query();
            if (!item->query || !expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
        } else {
            item->kind = FromKind::Joins;
            take();
            if (!parse_join_list(item->joins) || !expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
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
                } else if (at_query_start()) {
                    Query* query = parse_query();
                    if (!query) {
                        return nullptr;
                    }
                    item->queries.push_back(query);
                } else {
                    if (at_identifier() && at(TokenKind::Arrow, 1)) {
                        take();
                        take();
                    }
                    Expr* arg = parse_expr();
                    if (!arg) {
                        return nullptr;
                    }
                    item->args.push_back(arg);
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
            take();
            if (accept_keyword("INCLUDE") || accept_keyword("EXCLUDE")) {
                if (!expect_keyword("NULLS")) {
                    return false;
                }
            }
            item->pivoted = true;
            if (!at(TokenKind::LParen)) {
                return fail_unexpected("'('");
            }
            if (!skip_balanced() || !parse_alias(item->pivot_alias)) {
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
