// Pipe queries: a FROM clause standing as a whole query, and the |> operators that may follow
// it or any other query. The operators are kept flat in the query, in the order written.
#include <string>

#include "sql/analyzer.h"
#include "sql/limits.h"
#include "sql/parser.h"

namespace zelkor::sql {

// Reads the operators of one pipe query. A friend of the parser, so that the pipe grammar
// lives apart from the grammar of ordinary queries.
class PipeParser {
public:
    explicit PipeParser(Parser& parser) : p_(parser) {}

    bool parse_operators(Query* pipe);

private:
    using Handler = bool (PipeParser::*)(PipeOperator&);

    bool parse_operator(PipeOperator& op);
    bool parse_select(PipeOperator& op);
    bool parse_extend(PipeOperator& op);
    bool parse_set(PipeOperator& op);
    bool parse_drop(PipeOperator& op);
    bool parse_rename(PipeOperator& op);
    bool parse_as(PipeOperator& op);
    bool parse_where(PipeOperator& op);
    bool parse_aggregate(PipeOperator& op);
    bool parse_order_by(PipeOperator& op);
    bool parse_limit(PipeOperator& op);
    bool parse_join(PipeOperator& op);
    bool parse_call(PipeOperator& op);
    bool parse_set_operation(PipeOperator& op);
    bool parse_tablesample(PipeOperator& op);
    bool parse_pivot(PipeOperator& op);

    bool parse_item_list(std::vector<SelectItem>& items, bool allow_star);
    bool parse_grouping_item(std::vector<SelectItem>& items);
    bool parse_grouping_sets(std::vector<SelectItem>& keys);
    bool parse_grouping_set_element(std::vector<SelectItem>& keys);
    bool at_list_end();
    bool skip_order_suffix();

    Parser& p_;
};

Query* Parser::parse_from_query(Query* query) {
    take();  // FROM
    query->kind = QueryKind::Pipe;
    if (!parse_join_list(query->pipe_from)) {
        return nullptr;
    }
    return PipeParser(*this).parse_operators(query) ? query : nullptr;
}

// The operators apply to the whole of `input`, set operations, ORDER BY and LIMIT included.
// Its WITH tables stay visible to the operators, so the pipe query takes them over.
Query* Parser::parse_pipe_suffix(Query* input) {
    Query* pipe = arena_.make<Query>();
    pipe->kind = QueryKind::Pipe;
    pipe->position = input->position;
    pipe->recursive = input->recursive;
    pipe->with = std::move(input->with);
    input->with.clear();
    input->recursive = false;
    pipe->nested = input;
    return PipeParser(*this).parse_operators(pipe) ? pipe : nullptr;
}

bool PipeParser::parse_operators(Query* pipe) {
    while (p_.at(TokenKind::PipeArrow)) {
        if (pipe->pipe.size() >= kMaxPipeOperators) {
            return p_.fail("more than " + std::to_string(kMaxPipeOperators) +
                           " pipe operators in one query");
        }
        p_.take();
        PipeOperator& op = pipe->pipe.emplace_back();
        op.position = p_.peek().position;
        if (!parse_operator(op)) {
            return false;
        }
    }
    return true;
}

bool PipeParser::parse_operator(PipeOperator& op) {
    // Set operations first: LEFT and FULL also open joins, and the word after them decides.
    if (p_.at_set_operation()) {
        op.kind = PipeKind::SetOperation;
        return parse_set_operation(op);
    }
    struct Entry {
        std::string_view word;
        PipeKind kind;
        Handler handler;
    };
    static constexpr Entry kOperators[] = {
        {"SELECT", PipeKind::Select, &PipeParser::parse_select},
        {"EXTEND", PipeKind::Extend, &PipeParser::parse_extend},
        {"WINDOW", PipeKind::Extend, &PipeParser::parse_extend},
        {"SET", PipeKind::Set, &PipeParser::parse_set},
        {"DROP", PipeKind::Drop, &PipeParser::parse_drop},
        {"RENAME", PipeKind::Rename, &PipeParser::parse_rename},
        {"AS", PipeKind::As, &PipeParser::parse_as},
        {"WHERE", PipeKind::Where, &PipeParser::parse_where},
        {"AGGREGATE", PipeKind::Aggregate, &PipeParser::parse_aggregate},
        {"ORDER", PipeKind::OrderBy, &PipeParser::parse_order_by},
        {"LIMIT", PipeKind::Limit, &PipeParser::parse_limit},
        {"JOIN", PipeKind::Join, &PipeParser::parse_join},
        {"INNER", PipeKind::Join, &PipeParser::parse_join},
        {"CROSS", PipeKind::Join, &PipeParser::parse_join},
        {"LEFT", PipeKind::Join, &PipeParser::parse_join},
        {"RIGHT", PipeKind::Join, &PipeParser::parse_join},
        {"FULL", PipeKind::Join, &PipeParser::parse_join},
        {"CALL", PipeKind::Call, &PipeParser::parse_call},
        {"TABLESAMPLE", PipeKind::TableSample, &PipeParser::parse_tablesample},
        {"PIVOT", PipeKind::Pivot, &PipeParser::parse_pivot},
        {"UNPIVOT", PipeKind::Pivot, &PipeParser::parse_pivot},
    };
    for (const Entry& entry : kOperators) {
        if (p_.at_keyword(entry.word)) {
            op.kind = entry.kind;
            return (this->*entry.handler)(op);
        }
    }
    return p_.fail_unexpected("a pipe operator");
}

// Where a list of a pipe operator may end, after an optional trailing comma.
bool PipeParser::at_list_end() {
    return p_.at(TokenKind::PipeArrow) || p_.at(TokenKind::RParen) || p_.at(TokenKind::Semicolon) ||
           p_.at(TokenKind::End);
}

// SELECT and EXTEND items: the select list's own form. Lists of items and of grouping keys
// may end with a comma.
bool PipeParser::parse_item_list(std::vector<SelectItem>& items, bool allow_star) {
    do {
        SelectItem item;
        if (!allow_star && p_.at(TokenKind::Star)) {
            return p_.fail_unexpected("an expression");
        }
        if (!p_.parse_select_item(item)) {
            return false;
        }
        if (item.star && !allow_star) {
            return p_.fail("a star is not allowed here");
        }
        items.push_back(std::move(item));
    } while (p_.accept(TokenKind::Comma) && !at_list_end());
    return true;
}

bool PipeParser::parse_select(PipeOperator& op) {
    p_.take();  // SELECT
    if (!p_.accept_keyword("DISTINCT")) {
        p_.accept_keyword("ALL");
    }
    if (p_.at_keyword("AS") && (p_.at_keyword("STRUCT", 1) || p_.at_keyword("VALUE", 1))) {
        p_.take();
        p_.take();
    }
    return parse_item_list(op.items, true);
}

// EXTEND items, and WINDOW items, which are window function calls and add columns alike.
bool PipeParser::parse_extend(PipeOperator& op) {
    p_.take();  // EXTEND or WINDOW
    return parse_item_list(op.items, false);
}

// SET column = value, ...: each value is kept as an item aliased by the column it replaces.
bool PipeParser::parse_set(PipeOperator& op) {
    p_.take();  // SET
    do {
        SelectItem item;
        item.position = p_.peek().position;
        if (!p_.parse_identifier(item.alias) || !p_.expect(TokenKind::Equal, "'='")) {
            return false;
        }
        item.expr = p_.parse_expr();
        if (!item.expr) {
            return false;
        }
        op.items.push_back(std::move(item));
    } while (p_.accept(TokenKind::Comma));
    return true;
}

bool PipeParser::parse_drop(PipeOperator& op) {
    p_.take();  // DROP
    do {
        Identifier name;
        if (!p_.parse_identifier(name)) {
            return false;
        }
        op.names.push_back(name);
    } while (p_.accept(TokenKind::Comma));
    return true;
}

// RENAME old [AS] new, ...: the names are kept in pairs.
bool PipeParser::parse_rename(PipeOperator& op) {
    p_.take();  // RENAME
    do {
        Identifier old_name;
        Identifier new_name;
        if (!p_.parse_identifier(old_name)) {
            return false;
        }
        p_.accept_keyword("AS");
        if (!p_.parse_identifier(new_name)) {
            return false;
        }
        op.names.push_back(old_name);
        op.names.push_back(new_name);
    } while (p_.accept(TokenKind::Comma));
    return true;
}

bool PipeParser::parse_as(PipeOperator& op) {
    p_.take();  // AS
    return p_.parse_identifier(op.alias);
}

bool PipeParser::parse_where(PipeOperator& op) {
    p_.take();  // WHERE
    Expr* condition = p_.parse_expr();
    if (!condition) {
        return false;
    }
    op.exprs.push_back(condition);
    return true;
}

// [ASC | DESC] [NULLS FIRST | NULLS LAST] after an AGGREGATE or GROUP BY item.
bool PipeParser::skip_order_suffix() {
    if (!p_.accept_keyword("ASC")) {
        p_.accept_keyword("DESC");
    }
    if (p_.accept_keyword("NULLS") && !p_.accept_keyword("FIRST") && !p_.accept_keyword("LAST")) {
        return p_.fail_unexpected("FIRST or LAST");
    }
    return true;
}

bool PipeParser::parse_grouping_item(std::vector<SelectItem>& items) {
    SelectItem item;
    item.position = p_.peek().position;
    item.expr = p_.parse_expr();
    if (!item.expr || !p_.parse_alias(item.alias) || !skip_order_suffix()) {
        return false;
    }
    items.push_back(std::move(item));
    return true;
}

namespace {

// Column names compare without regard to case, so a.X and A.x are one key.
bool same_column(const Expr* a, const Expr* b) {
    if (a->kind != ExprKind::Column || b->kind != ExprKind::Column ||
        a->path.parts.size() != b->path.parts.size()) {
        return false;
    }
    for (size_t i = 0; i < a->path.parts.size(); ++i) {
        if (!equals_ignoring_case(a->path.parts[i].text, b->path.parts[i].text)) {
            return false;
        }
    }
    return true;
}

// A key that several grouping sets share is one output column.
void add_grouping_key(std::vector<SelectItem>& keys, Expr* expr) {
    for (const SelectItem& key : keys) {
        if (same_column(key.expr, expr)) {
            return;
        }
    }
    SelectItem& key = keys.emplace_back();
    key.expr = expr;
    key.position = expr->position;
}

}  // namespace

// One element of a grouping-set list: (), a key, or a parenthesised list of keys.
bool PipeParser::parse_grouping_set_element(std::vector<SelectItem>& keys) {
    if (p_.at(TokenKind::LParen) && p_.at(TokenKind::RParen, 1)) {
        p_.take();
        p_.take();
        return true;
    }
    const bool parenthesised = p_.at(TokenKind::LParen);
    Expr* expr = p_.parse_expr();
    if (!expr) {
        return false;
    }
    // (a, b) reads as a tuple; its fields are the keys of the set.
    if (parenthesised && expr->kind == ExprKind::Struct) {
        for (Expr* field : expr->args) {
            add_grouping_key(keys, field);
        }
    } else {
        add_grouping_key(keys, expr);
    }
    return true;
}

// ROLLUP (...), CUBE (...) or GROUPING SETS (...), whose lists may hold ROLLUP and CUBE in
// turn: they choose which groups are formed, and the output has each key once, in the order
// first written.
bool PipeParser::parse_grouping_sets(std::vector<SelectItem>& keys) {
    const bool sets = p_.accept_keywords({"GROUPING", "SETS"});
    if (!sets) {
        p_.take();  // ROLLUP or CUBE
    }
    if (!p_.expect(TokenKind::LParen, "'('")) {
        return false;
    }
    do {
        if (sets && (p_.accept_keyword("ROLLUP") || p_.accept_keyword("CUBE")) &&
            !p_.at(TokenKind::LParen)) {
            return p_.fail_unexpected("'('");
        }
        if (!parse_grouping_set_element(keys)) {
            return false;
        }
    } while (p_.accept(TokenKind::Comma));
    return p_.expect(TokenKind::RParen, "')'");
}

// AGGREGATE [aggregate [AS alias], ...] [GROUP [AND ORDER] BY key [AS alias], ...]: one of the
// two lists at least. A key may also be a ROLLUP, CUBE or GROUPING SETS list.
bool PipeParser::parse_aggregate(PipeOperator& op) {
    p_.take();  // AGGREGATE
    if (!p_.at_keyword("GROUP")) {
        do {
            if (!parse_grouping_item(op.items)) {
                return false;
            }
        } while (p_.accept(TokenKind::Comma) && !at_list_end() && !p_.at_keyword("GROUP"));
    }
    if (!p_.accept_keyword("GROUP")) {
        return true;
    }
    if (p_.accept_keyword("AND") && !p_.expect_keyword("ORDER")) {
        return false;
    }
    if (!p_.expect_keyword("BY")) {
        return false;
    }
    do {
        const bool grouping_sets = (p_.at_keyword("GROUPING") && p_.at_keyword("SETS", 1)) ||
                                   ((p_.at_keyword("ROLLUP") || p_.at_keyword("CUBE")) &&
                                    p_.at(TokenKind::LParen, 1));
        if (grouping_sets ? !parse_grouping_sets(op.group_items)
                          : !parse_grouping_item(op.group_items)) {
            return false;
        }
    } while (p_.accept(TokenKind::Comma) && !at_list_end());
    return true;
}

bool PipeParser::parse_order_by(PipeOperator& op) {
    p_.take();  // ORDER
    return p_.expect_keyword("BY") && p_.parse_order_by_list(op.exprs);
}

bool PipeParser::parse_limit(PipeOperator& op) {
    p_.take();  // LIMIT
    Expr* count = p_.parse_expr();
    if (!count) {
        return false;
    }
    op.exprs.push_back(count);
    if (p_.accept_keyword("OFFSET")) {
        Expr* offset = p_.parse_expr();
        if (!offset) {
            return false;
        }
        op.exprs.push_back(offset);
    }
    return true;
}

// [INNER | CROSS | LEFT [OUTER] | RIGHT [OUTER] | FULL [OUTER]] JOIN item [ON ... | USING (...)]
bool PipeParser::parse_join(PipeOperator& op) {
    bool matched = false;
    if (!p_.parse_join_kind(op.join.kind, matched)) {
        return false;
    }
    if (!matched) {
        return p_.fail_unexpected("JOIN");
    }
    op.join.item = p_.parse_from_item();
    if (!op.join.item) {
        return false;
    }
    if (op.join.kind == JoinKind::Cross) {
        return true;
    }
    if (p_.accept_keyword("ON")) {
        op.join.on = p_.parse_expr();
        return op.join.on != nullptr;
    }
    if (p_.accept_keyword("USING")) {
        return p_.expect(TokenKind::LParen, "'(' after USING") &&
               p_.parse_identifier_list(op.join.using_columns) &&
               p_.expect(TokenKind::RParen, "')'");
    }
    return true;
}

// CALL tvf(arguments) [AS alias]: the function takes the pipe's table as its first argument.
bool PipeParser::parse_call(PipeOperator& op) {
    p_.take();  // CALL
    Position position = p_.peek().position;
    op.join.item = p_.parse_from_item();
    if (!op.join.item) {
        return false;
    }
    const FromItem& call = *op.join.item;
    if (call.kind != FromKind::TableFunction || call.has_offset || call.pivoted) {
        Token at;
        at.position = position;
        return p_.fail_at(at, "CALL takes a table-valued function call");
    }
    return true;
}

// A set operator (as between queries), then (query), (query), ...
bool PipeParser::parse_set_operation(PipeOperator& op) {
    if (!p_.parse_set_operator(op.set_operator)) {
        return false;
    }
    do {
        if (!p_.expect(TokenKind::LParen, "'('")) {
            return false;
        }
        Query* query = p_.parse_query();
        if (!query || !p_.expect(TokenKind::RParen, "')'")) {
            return false;
        }
        op.queries.push_back(query);
    } while (p_.accept(TokenKind::Comma));
    return true;
}

bool PipeParser::parse_tablesample(PipeOperator& /*op*/) {
    p_.take();  // TABLESAMPLE
    if (!p_.expect_keyword("SYSTEM")) {
        return false;
    }
    if (!p_.at(TokenKind::LParen)) {
        return p_.fail_unexpected("'('");
    }
    return p_.skip_balanced();
}

// PIVOT (...) [AS alias], UNPIVOT [INCLUDE NULLS | EXCLUDE NULLS] (...) [AS alias], as after a
// table.
bool PipeParser::parse_pivot(PipeOperator& op) {
    op.pivot = p_.parse_pivot_clause();
    return op.pivot && p_.parse_alias(op.alias);
}

}  // namespace zelkor::sql
