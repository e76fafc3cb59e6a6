// Calls (arguments, aggregate modifiers, OVER clauses) and the constructor forms: CASE, CAST,
// EXTRACT, ARRAY, STRUCT and INTERVAL.
#include <array>

#include "sql/parser.h"

namespace zelkor::sql {
namespace {

// Functions whose later arguments may be a bare date part (DATE_DIFF(a, b, DAY)); the part is
// a literal there, not a column.
bool takes_date_part(std::string_view name) {
    // Compares the end of `name` with `suffix` through equals_keyword. The size check comes first
    // because `name.size() - suffix.size()` is unsigned and would wrap for a name shorter than the
    // suffix.
    auto ends_with = [&](std::string_view suffix) {
        return name.size() >= suffix.size() &&
               equals_keyword(name.substr(name.size() - suffix.size()), suffix);
    };
    // Matches by suffix, so DATE_TRUNC, TIMESTAMP_DIFF and plain LAST_DAY all qualify, as does any
    // other name ending in one of these.
    return ends_with("_TRUNC") || ends_with("_DIFF") || ends_with("LAST_DAY") ||
           ends_with("_BUCKET");
}

// The date parts such a function takes as its last argument.
constexpr std::array<std::string_view, 17> kDateParts{
    {"MICROSECOND", "MILLISECOND", "SECOND", "MINUTE", "HOUR", "DAY", "DAYOFWEEK", "DAYOFYEAR",
     "WEEK", "ISOWEEK", "MONTH", "QUARTER", "YEAR", "ISOYEAR", "DATE", "TIME", "DATETIME"}};

}  // namespace

// The caller has already taken the name token. The guard counts this call toward the nesting
// limit. Any failure returns nullptr and leaves the error that expect or the argument parser
// recorded.
Expr* Parser::parse_function_call(std::string_view name, Position position) {
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    // The name is stored before the arguments are parsed because parse_function_arguments reads
    // call->text to decide whether date parts are allowed.
    Expr* call = make_expr(ExprKind::Function, position);
    call->text = name;
    if (!expect(TokenKind::LParen, "'('") || !parse_function_arguments(call) ||
        !expect(TokenKind::RParen, "')'")) {
        return nullptr;
    }
    // OVER makes an analytic call.
    if (at_keyword("OVER") && !parse_over_clause(call)) {
        return nullptr;
    }
    return call;
}

// Appends every expression the call reads to call->args, including aggregate modifiers, so later
// passes see their columns. An empty call adds nothing. DISTINCT is consumed but not recorded.
bool Parser::parse_function_arguments(Expr* call) {
    if (at(TokenKind::RParen)) {
        return true;
    }
    accept_keyword("DISTINCT");
    // A star counts as COUNT(*) only when ')' follows directly; any other star is left to the
    // expression parser.
    if (at(TokenKind::Star) && at(TokenKind::RParen, 1)) {
        call->args.push_back(make_expr(ExprKind::Star, take().position));
        return true;
    }
    bool date_parts = takes_date_part(call->text);
    do {
        // Named argument: name => value.
        if (at_identifier() && at(TokenKind::Arrow, 1)) {
            take();
            take();
        }
        Expr* arg = nullptr;
        // A bare date part closes the call: DAY), or WEEK(MONDAY)).
        bool date_part = date_parts && !call->args.empty() &&
                         peek().kind == TokenKind::Identifier && is_one_of(peek().text, kDateParts);
        if (date_part && at(TokenKind::RParen, 1)) {
            arg = make_expr(ExprKind::Literal, peek().position);
            arg->text = take().text;
        } else if (date_part && at(TokenKind::LParen, 1) && at(TokenKind::Identifier, 2) &&
                   at(TokenKind::RParen, 3)) {
            arg = make_expr(ExprKind::Literal, peek().position);
            arg->text = take().text;
            take();
            take();
            take();
        } else if (at_keyword("MODEL") && at_identifier(1)) {
            // MODEL m names a model, which is no table: AI.GENERATE_BOOL(MODEL d.m, ...).
            arg = make_expr(ExprKind::Literal, take().position);
            PathName model;
            if (!parse_table_path(model)) {
                return false;
            }
            // The literal's text is the path exactly as written, from its first byte to the end of
            // the last token it consumed, so `MODEL d.m` yields d.m.
            arg->text = lexer_.text().substr(model.offset, previous_.end_offset() - model.offset);
        } else if (at_keyword("TABLE") && at_identifier(1)) {
            // TABLE t: the call reads t (or the WITH table t) whole, as SELECT * FROM t would,
            // so the argument stands as that query and t is read where the call stands.
            Position position = take().position;
            PathName table;
            if (!parse_table_path(table)) {
                return false;
            }
            arg = make_expr(ExprKind::Subquery, position);
            // The argument becomes a synthesized SELECT * FROM t. This lets table lineage find t
            // in the same way as in a FROM clause.
            arg->query = make_table_query(std::move(table));
        } else if (at_query_keyword()) {
            arg = make_expr(ExprKind::Subquery, peek().position);
            arg->query = parse_query();
            if (!arg->query) {
                return false;
            }
        } else {
            arg = parse_expr();
        }
        if (!arg) {
            return false;
        }
        call->args.push_back(arg);
    } while (accept(TokenKind::Comma));
    // Aggregate modifiers: IGNORE|RESPECT NULLS, HAVING MAX|MIN x, ORDER BY ..., LIMIT n.
    if (accept_keyword("IGNORE") || accept_keyword("RESPECT")) {
        if (!expect_keyword("NULLS")) {
            return false;
        }
    }
    if (accept_keyword("HAVING")) {
        if (!accept_keyword("MAX") && !accept_keyword("MIN")) {
            return fail_unexpected("MAX or MIN after HAVING");
        }
        Expr* bound = parse_expr();
        if (!bound) {
            return false;
        }
        call->args.push_back(bound);
    }
    // ORDER BY expressions are appended to args after the arguments. Their ASC, DESC and NULLS
    // words leave no trace.
    if (accept_keywords({"ORDER", "BY"}) && !parse_order_by_list(call->args)) {
        return false;
    }
    if (accept_keyword("LIMIT")) {
        Expr* limit = parse_expr();
        if (!limit) {
            return false;
        }
        call->args.push_back(limit);
    }
    return true;
}

// All four nodes are arena-made and positioned at the table path. The result has one star item and
// one FROM element, the same shape that parsing SELECT * FROM t would give.
Query* Parser::make_table_query(PathName table) {
    FromItem* item = arena_.make<FromItem>();
    item->kind = FromKind::Table;
    item->position = table.position;
    item->path = std::move(table);
    Query* query = arena_.make<Query>();
    query->position = item->position;
    query->kind = QueryKind::Select;
    query->select = arena_.make<Select>();
    SelectItem star;
    star.star = true;
    star.position = item->position;
    query->select->items.push_back(std::move(star));
    JoinElement first;
    first.item = item;
    query->select->from.push_back(std::move(first));
    return query;
}

// The caller must stand at OVER. A named window (OVER w) is consumed with nothing recorded.
bool Parser::parse_over_clause(Expr* call) {
    take();  // OVER
    if (at_identifier()) {
        take();  // a named window
        return true;
    }
    if (!expect(TokenKind::LParen, "'(' after OVER")) {
        return false;
    }
    return parse_window_spec(call) && expect(TokenKind::RParen, "')'");
}

// [name] [PARTITION BY ...] [ORDER BY ...] [ROWS|RANGE frame]; the expressions go to `call`.
bool Parser::parse_window_spec(Expr* call) {
    // A leading identifier that is not one of the clause words names a base window, as in OVER (w
    // ORDER BY x). It is dropped.
    if (at_identifier() && !at_keyword("PARTITION") && !at_keyword("ORDER") &&
        !at_keyword("ROWS") && !at_keyword("RANGE")) {
        take();  // the window it refines
    }
    // PARTITION BY expressions join call->args after the function's own arguments.
    if (accept_keywords({"PARTITION", "BY"}) && !parse_expr_list(call->args)) {
        return false;
    }
    if (accept_keywords({"ORDER", "BY"}) && !parse_order_by_list(call->args)) {
        return false;
    }
    if (accept_keyword("ROWS") || accept_keyword("RANGE")) {
        // With BETWEEN two bounds are read, joined by AND; without it, one.
        bool between = accept_keyword("BETWEEN");
        for (int bound = 0; bound < (between ? 2 : 1); ++bound) {
            if (bound == 1 && !expect_keyword("AND")) {
                return false;
            }
            if (accept_keyword("UNBOUNDED")) {
                if (!accept_keyword("PRECEDING") && !accept_keyword("FOLLOWING")) {
                    return fail_unexpected("PRECEDING or FOLLOWING");
                }
            } else if (accept_keyword("CURRENT")) {
                if (!expect_keyword("ROW")) {
                    return false;
                }
            } else {
                // The offset is parsed at the kBitOr level rather than with parse_expr. A full
                // expression could take the AND between two bounds into the offset.
                Expr* offset = parse_binary(kBitOr);
                if (!offset) {
                    return false;
                }
                call->args.push_back(offset);
                if (!accept_keyword("PRECEDING") && !accept_keyword("FOLLOWING")) {
                    return fail_unexpected("PRECEDING or FOLLOWING");
                }
            }
        }
    }
    return true;
}

// args hold the optional operand, then each WHEN and THEN pair, then the optional ELSE. CASE x
// WHEN 1 THEN 'a' ELSE 'b' END gives [x, 1, 'a', 'b'].
Expr* Parser::parse_case(Position position) {
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Expr* expr = make_expr(ExprKind::Case, position);
    if (!at_keyword("WHEN") && !at_keyword("END")) {
        Expr* operand = parse_expr();
        if (!operand) {
            return nullptr;
        }
        expr->args.push_back(operand);
    }
    // At least one WHEN is required, so CASE END and CASE x END fail here.
    if (!at_keyword("WHEN")) {
        fail_unexpected("WHEN");
        return nullptr;
    }
    while (accept_keyword("WHEN")) {
        Expr* when = parse_expr();
        if (!when || !expect_keyword("THEN")) {
            return nullptr;
        }
        Expr* then = parse_expr();
        if (!then) {
            return nullptr;
        }
        expr->args.push_back(when);
        expr->args.push_back(then);
    }
    if (accept_keyword("ELSE")) {
        Expr* otherwise = parse_expr();
        if (!otherwise) {
            return nullptr;
        }
        expr->args.push_back(otherwise);
    }
    return expect_keyword("END") ? expr : nullptr;
}

// CAST(x AS type [FORMAT f [AT TIME ZONE z]]), SAFE_CAST likewise.
Expr* Parser::parse_cast(const Token& word) {
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Expr* cast = make_expr(ExprKind::Cast, word.position);
    cast->text = word.text;
    take();  // (
    Expr* value = parse_expr();
    if (!value || !expect_keyword("AS") || !skip_type()) {
        return nullptr;
    }
    cast->args.push_back(value);
    if (accept_keyword("FORMAT")) {
        Expr* format = parse_expr();
        if (!format) {
            return nullptr;
        }
        cast->args.push_back(format);
        if (accept_keywords({"AT", "TIME", "ZONE"})) {
            Expr* zone = parse_expr();
            if (!zone) {
                return nullptr;
            }
            cast->args.push_back(zone);
        }
    }
    return expect(TokenKind::RParen, "')'") ? cast : nullptr;
}

// EXTRACT(part FROM x [AT TIME ZONE z]); the part is a word, or WEEK(MONDAY).
Expr* Parser::parse_extract(Position position) {
    // The caller must stand at the '('. The date part and any parenthesised argument of it are
    // consumed but not stored, so args hold only the value and the optional zone.
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    take();  // (
    Expr* call = make_expr(ExprKind::Function, position);
    call->text = "EXTRACT";
    if (peek().kind != TokenKind::Identifier) {
        fail_unexpected("a date part");
        return nullptr;
    }
    take();
    if (at(TokenKind::LParen) && !skip_balanced()) {
        return nullptr;
    }
    if (!expect_keyword("FROM")) {
        return nullptr;
    }
    Expr* value = parse_expr();
    if (!value) {
        return nullptr;
    }
    call->args.push_back(value);
    if (accept_keywords({"AT", "TIME", "ZONE"})) {
        Expr* zone = parse_expr();
        if (!zone) {
            return nullptr;
        }
        call->args.push_back(zone);
    }
    return expect(TokenKind::RParen, "')'") ? call : nullptr;
}

// [a, b], ARRAY[a, b], ARRAY<T>[...], ARRAY(subquery).
Expr* Parser::parse_array_constructor(Position position) {
    // An element type in angle brackets is skipped without being recorded. ARRAY( takes the
    // subquery path. An empty [] yields no args.
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Expr* array = make_expr(ExprKind::Array, position);
    if (at(TokenKind::Less) && !skip_balanced()) {
        return nullptr;
    }
    if (accept(TokenKind::LParen)) {
        array->query = parse_query();
        if (!array->query || !expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
        return array;
    }
    if (!expect(TokenKind::LBracket, "'['")) {
        return nullptr;
    }
    if (!at(TokenKind::RBracket) && !parse_expr_list(array->args)) {
        return nullptr;
    }
    return expect(TokenKind::RBracket, "']'") ? array : nullptr;
}

// STRUCT(a AS x, b), STRUCT<x INT64, y STRING>(1, 'a').
Expr* Parser::parse_struct_constructor(Position position) {
    // names stays parallel to args: a field without AS gets a default Identifier. In STRUCT(a AS
    // x, b), args is [a, b] and names is [x, empty].
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Expr* record = make_expr(ExprKind::Struct, position);
    if (at(TokenKind::Less) && !skip_balanced()) {
        return nullptr;
    }
    if (!expect(TokenKind::LParen, "'(' after STRUCT")) {
        return nullptr;
    }
    if (!at(TokenKind::RParen)) {
        do {
            Expr* field = parse_expr();
            if (!field) {
                return nullptr;
            }
            Identifier alias;
            if (accept_keyword("AS") && !parse_identifier(alias)) {
                return nullptr;
            }
            record->args.push_back(field);
            record->names.push_back(alias);
        } while (accept(TokenKind::Comma));
    }
    return expect(TokenKind::RParen, "')'") ? record : nullptr;
}

// INTERVAL value unit [TO unit]; the value may be a string such as '1-2'.
Expr* Parser::parse_interval(Position position) {
    // Only the first unit word is stored, in text. INTERVAL '1-2' YEAR TO MONTH gives args ['1-2']
    // and text YEAR, and MONTH is checked but dropped.
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Expr* interval = make_expr(ExprKind::Interval, position);
    // The value is any arithmetic (INTERVAL 3 * 60 MINUTE); the date part after it ends it.
    Expr* value = parse_binary(kBitOr);
    if (!value) {
        return nullptr;
    }
    interval->args.push_back(value);
    if (peek().kind != TokenKind::Identifier) {
        fail_unexpected("a date part after INTERVAL");
        return nullptr;
    }
    interval->text = take().text;
    if (accept_keyword("TO") && !expect(TokenKind::Identifier, "a date part")) {
        return nullptr;
    }
    return interval;
}

// Reads one or more expressions and appends them to `out` without clearing it, so callers can
// merge several lists into one args vector.
bool Parser::parse_expr_list(std::vector<Expr*>& out) {
    do {
        Expr* expr = parse_expr();
        if (!expr) {
            return false;
        }
        out.push_back(expr);
    } while (accept(TokenKind::Comma));
    return true;
}

// Only the sort expressions are kept. COLLATE strings, ASC or DESC (at most one is consumed) and
// NULLS FIRST or LAST are checked, then dropped.
bool Parser::parse_order_by_list(std::vector<Expr*>& out) {
    do {
        Expr* expr = parse_expr();
        if (!expr) {
            return false;
        }
        out.push_back(expr);
        if (accept_keyword("COLLATE") && !expect(TokenKind::String, "a collation string")) {
            return false;
        }
        if (!accept_keyword("ASC")) {
            accept_keyword("DESC");
        }
        if (accept_keyword("NULLS") && !accept_keyword("FIRST") && !accept_keyword("LAST")) {
            return fail_unexpected("FIRST or LAST");
        }
    } while (accept(TokenKind::Comma));
    return true;
}

}  // namespace zelkor::sql
