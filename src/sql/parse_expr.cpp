// Expressions: precedence climbing over BigQuery's operator levels, then the primary forms
// (literals, paths, calls, CASE, CAST, EXTRACT, constructors, subqueries, INTERVAL).
#include <array>
#include <string>

#include "sql/parser.h"

namespace zelkor::sql {
namespace {

struct OperatorLevel {
    TokenKind kind;
    int level;
};

// Only symbol operators are listed here; the word operators OR, AND, IS, IN, LIKE, BETWEEN and NOT
// are recognised by keyword inside parse_binary. Concat shares the multiplicative level with Star
// and Slash.
constexpr std::array<OperatorLevel, 16> kOperatorLevels{{
    {TokenKind::Equal, kComparison},
    {TokenKind::NotEqual, kComparison},
    {TokenKind::Less, kComparison},
    {TokenKind::LessEqual, kComparison},
    {TokenKind::Greater, kComparison},
    {TokenKind::GreaterEqual, kComparison},
    {TokenKind::Pipe, kBitOr},
    {TokenKind::Caret, kBitXor},
    {TokenKind::Ampersand, kBitAnd},
    {TokenKind::ShiftLeft, kShift},
    {TokenKind::ShiftRight, kShift},
    {TokenKind::Plus, kAdditive},
    {TokenKind::Minus, kAdditive},
    {TokenKind::Star, kMultiplicative},
    {TokenKind::Slash, kMultiplicative},
    {TokenKind::Concat, kMultiplicative},
}};

// Does a linear scan over the table. Any token kind not listed gets 0, which parse_binary treats
// as "no operator here" and uses to end the expression.
int symbol_level(TokenKind kind) {
    for (const OperatorLevel& op : kOperatorLevels) {
        if (op.kind == kind) {
            return op.level;
        }
    }
    return 0;
}

// Words that read as a typed literal when a string follows them: DATE '2024-01-01'.
constexpr std::array<std::string_view, 8> kTypedLiteralWords{
    {"DATE", "DATETIME", "TIME", "TIMESTAMP", "NUMERIC", "BIGNUMERIC", "JSON", "BIGDECIMAL"}};

// Functions that the grammar calls without parentheses.
constexpr std::array<std::string_view, 4> kNiladicFunctions{
    {"CURRENT_DATE", "CURRENT_DATETIME", "CURRENT_TIME", "CURRENT_TIMESTAMP"}};

// Reserved words that name functions when "(" follows them.
constexpr std::array<std::string_view, 6> kReservedFunctionNames{
    {"IF", "LEFT", "RIGHT", "GROUPING", "RANGE", "COLLATE"}};

}  // namespace

// The node comes from the parser's arena, and only its kind and position are set here; text, args
// and the other fields keep their defaults until the caller fills them.
Expr* Parser::make_expr(ExprKind kind, Position position) {
    Expr* expr = arena_.make<Expr>();
    expr->kind = kind;
    expr->position = position;
    return expr;
}

// Starting at kOr, the lowest level handled here, lets every binary operator take part.
Expr* Parser::parse_expr() {
    return parse_binary(kOr);
}

// Precedence climbing: an operator joins the loop only if its level is at least min_level, and its
// right operand is parsed at level + 1. For a - b - c, the first right operand stops before the
// second minus because kAdditive < kAdditive + 1. That gives (a - b) - c, so operators of one
// level associate to the left.
Expr* Parser::parse_binary(int min_level) {
    Expr* left = nullptr;
    // Prefix NOT is accepted only when the caller allows level kNot. Its operand is parsed from
    // kNot upward, so operators below kNot stay with this loop and apply to the whole NOT
    // expression.
    if (min_level <= kNot && at_keyword("NOT")) {
        // Nested NOT NOT ... recurses once per NOT; if the guard reports too much depth, the parse
        // stops with null.
        DepthGuard guard(*this);
        if (!guard.ok()) {
            return nullptr;
        }
        Token op = take();
        Expr* operand = parse_binary(kNot);
        if (!operand) {
            return nullptr;
        }
        left = make_expr(ExprKind::Unary, op.position);
        left->text = op.text;
        left->args.push_back(operand);
    } else {
        left = parse_unary();
    }
    while (left && !failed_) {
        const Token& token = peek();
        int level = 0;
        // NOT counts as an operator only when IN, LIKE or BETWEEN follows it. A lone NOT after an
        // operand ends the expression.
        if (token.kind == TokenKind::Identifier) {
            if (equals_keyword(token.text, "OR")) {
                level = kOr;
            } else if (equals_keyword(token.text, "AND")) {
                level = kAnd;
            } else if (equals_keyword(token.text, "IS") || equals_keyword(token.text, "IN") ||
                       equals_keyword(token.text, "LIKE") ||
                       equals_keyword(token.text, "BETWEEN") ||
                       (equals_keyword(token.text, "NOT") &&
                        (at_keyword("IN", 1) || at_keyword("LIKE", 1) ||
                         at_keyword("BETWEEN", 1)))) {
                level = kComparison;
            }
        } else {
            level = symbol_level(token.kind);
        }
        // A level of 0 means the token is not an operator. A level below min_level means the
        // operator belongs to an outer call, which will see the same token next.
        if (level == 0 || level < min_level) {
            break;
        }
        // Word comparisons go to parse_comparison_tail, whose `matched` result is not used here.
        // If the tail returns null, the loop ends and the method returns null.
        if (level == kComparison && token.kind == TokenKind::Identifier) {
            bool matched = false;
            left = parse_comparison_tail(left, level, matched);
            continue;
        }
        Token op = take();
        // level + 1 keeps same-level operators out of the right operand, which makes them
        // left-associative.
        Expr* right = parse_binary(level + 1);
        if (!right) {
            return nullptr;
        }
        // Symbol operators become a Binary node whose text is the operator token and whose args
        // are exactly [left, right].
        Expr* binary = make_expr(ExprKind::Binary, op.position);
        binary->text = op.text;
        binary->args = {left, right};
        left = binary;
    }
    return failed_ ? nullptr : left;
}

// IS [NOT] NULL|TRUE|FALSE|UNKNOWN, IS [NOT] DISTINCT FROM, [NOT] IN, [NOT] LIKE [ANY|SOME|ALL],
// [NOT] BETWEEN.
Expr* Parser::parse_comparison_tail(Expr* left, int level, bool& matched) {
    // The result is a Binary node whose first arg is always `left`; each branch below appends the
    // remaining operands.
    matched = true;
    Token op = take();
    Expr* result = make_expr(ExprKind::Binary, op.position);
    result->text = op.text;
    result->args.push_back(left);
    // The NOT in IS NOT is consumed but not stored. For NULL, TRUE, FALSE and UNKNOWN the node
    // keeps `left` as its only arg. DISTINCT FROM adds a right operand parsed above the comparison
    // level.
    if (equals_keyword(op.text, "IS")) {
        accept_keyword("NOT");
        if (accept_keywords({"DISTINCT", "FROM"})) {
            Expr* right = parse_binary(level + 1);
            if (!right) {
                return nullptr;
            }
            result->args.push_back(right);
        } else if (!accept_keyword("NULL") && !accept_keyword("TRUE") && !accept_keyword("FALSE") &&
                   !accept_keyword("UNKNOWN")) {
            fail_unexpected("NULL, TRUE, FALSE or DISTINCT FROM after IS");
            return nullptr;
        }
        return result;
    }
    // After NOT, the node's text is replaced by the word that follows (IN, LIKE or BETWEEN).
    if (equals_keyword(op.text, "NOT")) {
        op = take();
        result->text = op.text;
    }
    // IN UNNEST(list) stores an Unnest node as the second arg. Otherwise each item in the
    // parentheses follows `left`: x IN (1, 2) gives args [x, 1, 2], and an item may be a whole
    // query.
    if (equals_keyword(op.text, "IN")) {
        if (at_keyword("UNNEST")) {
            Position position = take().position;
            Expr* unnest = make_expr(ExprKind::Unnest, position);
            if (!expect(TokenKind::LParen, "'('") || !parse_expr_list(unnest->args) ||
                !expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
            result->args.push_back(unnest);
            return result;
        }
        if (!expect(TokenKind::LParen, "'(' after IN")) {
            return nullptr;
        }
        DepthGuard guard(*this);
        if (!guard.ok()) {
            return nullptr;
        }
        do {
            Expr* item = parse_query_or_expr();
            if (!item) {
                return nullptr;
            }
            result->args.push_back(item);
        } while (accept(TokenKind::Comma));
        return expect(TokenKind::RParen, "')'") ? result : nullptr;
    }
    if (equals_keyword(op.text, "LIKE")) {
        // For LIKE ANY/SOME/ALL the quantifier word and "(" are consumed without being recorded,
        // and the patterns follow `left` in args. This form needs "(" right after the quantifier;
        // otherwise the word is parsed as an ordinary pattern.
        if ((at_keyword("ANY") || at_keyword("SOME") || at_keyword("ALL")) &&
            at(TokenKind::LParen, 1)) {
            take();
            take();
            if (!parse_expr_list(result->args) || !expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
            return result;
        }
        Expr* right = parse_binary(level + 1);
        if (!right) {
            return nullptr;
        }
        result->args.push_back(right);
        return result;
    }
    // BETWEEN low AND high: the bounds bind tighter than AND.
    Expr* low = parse_binary(level + 1);
    // BETWEEN yields args [left, low, high].
    if (!low || !expect_keyword("AND")) {
        return nullptr;
    }
    Expr* high = parse_binary(level + 1);
    if (!high) {
        return nullptr;
    }
    result->args.push_back(low);
    result->args.push_back(high);
    return result;
}

// Sign and tilde recurse on themselves, so -~x nests two Unary nodes. Postfix operators attach to
// the primary before the sign applies, so -a[0] negates the subscript.
Expr* Parser::parse_unary() {
    const Token& token = peek();
    if (token.kind == TokenKind::Minus || token.kind == TokenKind::Plus ||
        token.kind == TokenKind::Tilde) {
        DepthGuard guard(*this);
        if (!guard.ok()) {
            return nullptr;
        }
        Token op = take();
        Expr* operand = parse_unary();
        if (!operand) {
            return nullptr;
        }
        Expr* unary = make_expr(ExprKind::Unary, op.position);
        unary->text = op.text;
        unary->args.push_back(operand);
        return unary;
    }
    Expr* primary = parse_primary();
    return primary ? parse_postfix(primary) : nullptr;
}

// Subscripts and field access: a[OFFSET(0)], f(x).field, (s).a.b.
Expr* Parser::parse_postfix(Expr* operand) {
    // Subscripts and field accesses are applied left to right, each wrapping the node built so far
    // as its first arg.
    while (!failed_) {
        if (at(TokenKind::LBracket)) {
            Position position = take().position;
            Expr* index = parse_expr();
            if (!index || !expect(TokenKind::RBracket, "']'")) {
                return nullptr;
            }
            Expr* subscript = make_expr(ExprKind::Subscript, position);
            subscript->args = {operand, index};
            operand = subscript;
        } else if (at(TokenKind::Dot) &&
                   (at(TokenKind::Identifier, 1) || at(TokenKind::QuotedIdentifier, 1))) {
            Position position = take().position;
            Token name = take();
            Expr* access = make_expr(ExprKind::FieldAccess, position);
            // A quoted field name is stored without its first and last characters, the quote
            // marks.
            access->text = name.kind == TokenKind::QuotedIdentifier
                               ? name.text.substr(1, name.text.size() - 2)
                               : name.text;
            access->args.push_back(operand);
            operand = access;
        } else if (Identifier part; accept_digit_led_part(part)) {
            Expr* access = make_expr(ExprKind::FieldAccess, part.position);
            access->text = part.text;
            access->args.push_back(operand);
            operand = access;
        } else {
            break;
        }
    }
    return failed_ ? nullptr : operand;
}

Expr* Parser::parse_primary() {
    const Token& token = peek();
    switch (token.kind) {
        case TokenKind::String:
        case TokenKind::Bytes:
            return parse_string_literal();
        case TokenKind::Integer:
        // Numbers are stored as their token text, unconverted.
        case TokenKind::Float: {
            Expr* literal = make_expr(ExprKind::Literal, token.position);
            literal->text = take().text;
            return literal;
        }
        case TokenKind::Parameter:
        case TokenKind::SystemVariable:
        case TokenKind::Positional: {
            Expr* parameter = make_expr(ExprKind::Parameter, token.position);
            parameter->text = take().text;
            return parameter;
        }
        case TokenKind::LParen:
            return parse_parenthesised();
        // A bare "[" starts an array constructor, the same as ARRAY followed by "[".
        case TokenKind::LBracket:
            return parse_array_constructor(token.position);
        case TokenKind::Identifier:
        case TokenKind::QuotedIdentifier:
            return parse_word_expr();
        default:
            fail_unexpected("an expression");
            return nullptr;
    }
}

// ( expr ), ( query ), or a tuple ( a, b ) that STRUCT and IN comparisons use.
Expr* Parser::parse_parenthesised() {
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    Position position = take().position;
    Expr* inner = parse_query_or_expr();
    if (!inner) {
        return nullptr;
    }
    // A comma after the first item makes a Struct node: (a, b) gives args [a, b]. The first item
    // may be a query, but the items after the comma are parsed as plain expressions only.
    if (at(TokenKind::Comma)) {
        Expr* tuple = make_expr(ExprKind::Struct, position);
        tuple->args.push_back(inner);
        while (accept(TokenKind::Comma)) {
            Expr* field = parse_expr();
            if (!field) {
                return nullptr;
            }
            tuple->args.push_back(field);
        }
        inner = tuple;
    }
    return expect(TokenKind::RParen, "')'") ? inner : nullptr;
}

// After "(": a query, or an expression. A parenthesised query that a set operation, ORDER BY
// or LIMIT follows, as in ((SELECT a) UNION ALL (SELECT b)), goes on as a query; that is
// decided after the first operand, so no look-ahead over the parentheses is needed.
Expr* Parser::parse_query_or_expr() {
    // A query keyword right after "(" means a subquery; the Subquery node holds the parsed query.
    if (at_query_keyword()) {
        Expr* sub = make_expr(ExprKind::Subquery, peek().position);
        sub->query = parse_query();
        return sub->query ? sub : nullptr;
    }
    Expr* expr = parse_expr();
    // An empty text means a plain parenthesised subquery. EXISTS sets text to its word, so it is
    // never continued here. finish_query then continues the query with the subquery as its first
    // operand.
    if (expr && expr->kind == ExprKind::Subquery && expr->text.empty() &&
        at_set_operation_or_tail()) {
        Query* query = arena_.make<Query>();
        query->position = expr->position;
        expr->query = finish_query(query, expr->query);
        if (!expr->query) {
            return nullptr;
        }
    }
    return expr;
}

// The order of checks matters: CASE, CAST, EXISTS and the other special words are tried before the
// reserved-word check, so they still parse even if the lexer marks them reserved.
Expr* Parser::parse_word_expr() {
    const Token& token = peek();
    if (token.kind == TokenKind::Identifier) {
        std::string_view word = token.text;
        Position position = token.position;
        if (equals_keyword(word, "NULL") || equals_keyword(word, "TRUE") ||
            equals_keyword(word, "FALSE")) {
            Expr* literal = make_expr(ExprKind::Literal, position);
            literal->text = take().text;
            return literal;
        }
        if (equals_keyword(word, "CASE")) {
            take();
            return parse_case(position);
        }
        if ((equals_keyword(word, "CAST") || equals_keyword(word, "SAFE_CAST")) &&
            at(TokenKind::LParen, 1)) {
            return parse_cast(take());
        }
        if (equals_keyword(word, "EXTRACT") && at(TokenKind::LParen, 1)) {
            take();
            return parse_extract(position);
        }
        if (equals_keyword(word, "ARRAY")) {
            take();
            return parse_array_constructor(position);
        }
        if (equals_keyword(word, "STRUCT")) {
            take();
            return parse_struct_constructor(position);
        }
        if (equals_keyword(word, "INTERVAL")) {
            take();
            return parse_interval(position);
        }
        if (equals_keyword(word, "EXISTS") && at(TokenKind::LParen, 1)) {
            take();
            Expr* exists = parse_parenthesised();
            if (!exists) {
                return nullptr;
            }
            if (exists->kind != ExprKind::Subquery) {
                fail_at(previous_, "EXISTS needs a subquery");
                return nullptr;
            }
            // EXISTS reuses the Subquery node and marks it by setting text to the keyword.
            exists->text = word;
            return exists;
        }
        // A typed literal requires a string or bytes token right after the word. Without one, as
        // in DATE(x), the word falls through to the path and function-call handling.
        if (is_one_of(word, kTypedLiteralWords) &&
            (at(TokenKind::String, 1) || at(TokenKind::Bytes, 1))) {
            return parse_typed_literal(take());
        }
        // skip_balanced is relied on to step past the <...> element type. The resulting literal
        // records only the word RANGE and consumes the following string without storing it.
        if (equals_keyword(word, "RANGE") && at(TokenKind::Less, 1)) {
            take();  // RANGE<DATE> '[2024-01-01, 2024-02-01)'
            if (!skip_balanced()) {
                return nullptr;
            }
            Expr* literal = make_expr(ExprKind::Literal, position);
            literal->text = word;
            if (!at(TokenKind::String)) {
                fail_unexpected("a string after RANGE<...>");
                return nullptr;
            }
            take();
            return literal;
        }
        // A reserved word is an error unless it is in kReservedFunctionNames and "(" follows it.
        if (token.reserved) {
            if (is_one_of(word, kReservedFunctionNames) && at(TokenKind::LParen, 1)) {
                take();
                return parse_function_call(word, position);
            }
            fail(quoted(word) + " is a reserved keyword");
            return nullptr;
        }
        // With "(" or "." after it, a niladic name is parsed as an ordinary path or call instead.
        if (is_one_of(word, kNiladicFunctions) && !at(TokenKind::LParen, 1) &&
            !at(TokenKind::Dot, 1)) {
            Expr* call = make_expr(ExprKind::Function, position);
            call->text = take().text;
            return call;
        }
    }
    // A column path, or a function named by a path (SAFE.DIVIDE, `p.d.f`).
    PathName path;
    if (!parse_path(path)) {
        return nullptr;
    }
    if (at(TokenKind::LParen)) {
        // The function name is the raw source slice from the path start to the end of its last
        // token, so spacing and quoting between parts stay as written. A single quoted part uses
        // its parsed text instead.
        std::string_view text = lexer_.text();
        std::string_view name = text.substr(path.offset, previous_.end_offset() - path.offset);
        if (path.parts.size() == 1 && path.parts[0].quoted) {
            name = path.parts[0].text;
        }
        return parse_function_call(name, path.position);
    }
    Expr* column = make_expr(ExprKind::Column, path.position);
    column->path = std::move(path);
    return column;
}

// Adjacent literals of one kind are one literal: 'a' 'b', also with a comment between.
Expr* Parser::parse_string_literal() {
    // Only tokens of the first token's kind are merged, so a String followed by Bytes stays two
    // literals. The text is the source slice from the first start to the last end, gaps included:
    // 'a' 'b' yields text "'a' 'b'".
    Token first = take();
    uint32_t end = first.end_offset();
    while (at(first.kind)) {
        end = take().end_offset();
    }
    Expr* literal = make_expr(ExprKind::Literal, first.position);
    literal->text = lexer_.text().substr(first.offset, end - first.offset);
    return literal;
}

// The literal's text is only the type word, such as DATE; the string token after it is consumed
// without being stored.
Expr* Parser::parse_typed_literal(const Token& word) {
    Expr* literal = make_expr(ExprKind::Literal, word.position);
    literal->text = word.text;
    take();  // the string
    return literal;
}

}  // namespace zelkor::sql
