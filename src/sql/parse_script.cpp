// Procedural statements: variables, calls, dynamic SQL, assertions, transactions, blocks and
// control flow.
#include "sql/parser.h"

namespace zelkor::sql {

// DECLARE a, b [type] [DEFAULT expr]
Statement* Parser::parse_declare(Position position) {
    Statement* statement = make_statement(StatementKind::Declare, position);
    std::vector<Identifier> names;
    if (!parse_identifier_list(names)) {
        return nullptr;
    }
    // The type is optional: it is read only when the next token is not DEFAULT, ';' or the end of
    // input. So "DECLARE x DEFAULT 1" goes straight to the default, while "DECLARE x INT64" passes
    // the name to skip_type, which checks only its shape.
    if (!at_keyword("DEFAULT") && !at(TokenKind::Semicolon) && !at(TokenKind::End) &&
        !skip_type()) {
        return nullptr;
    }
    // The DEFAULT expression is the only thing added to the statement; the declared names and type
    // are read but not kept on it.
    if (accept_keyword("DEFAULT")) {
        Expr* value = parse_expr();
        if (!value) {
            return nullptr;
        }
        add_expr(statement, value);
    }
    return statement;
}

// SET x = expr, SET (a, b) = expr, SET @@system_variable = expr
Statement* Parser::parse_set(Position position) {
    Statement* statement = make_statement(StatementKind::Set, position);
    // Exactly one of three target forms is read: a parenthesised name list, a system variable or
    // parameter with optional dotted parts, or a path. None of them is stored on the statement;
    // only the assigned value is.
    if (accept(TokenKind::LParen)) {
        std::vector<Identifier> names;
        if (!parse_identifier_list(names) || !expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
    } else if (at(TokenKind::SystemVariable) || at(TokenKind::Parameter)) {
        take();
        // A dot is consumed only together with the identifier after it, so @@a.b.c takes five
        // tokens. A dot followed by anything else is left for expect('=') to report.
        while (at(TokenKind::Dot) && peek(1).kind == TokenKind::Identifier) {
            take();
            take();
        }
    } else {
        PathName name;
        if (!parse_path(name)) {
            return nullptr;
        }
    }
    if (!expect(TokenKind::Equal, "'='")) {
        return nullptr;
    }
    Expr* value = parse_expr();
    if (!value) {
        return nullptr;
    }
    add_expr(statement, value);
    return statement;
}

// CALL routine(args)
Statement* Parser::parse_call(Position position) {
    Statement* statement = make_statement(StatementKind::Call, position);
    // The routine name is read as a table path, so dashed or digit-led parts are accepted here as
    // in table names.
    if (!parse_table_path(statement->target) || !expect(TokenKind::LParen, "'('")) {
        return nullptr;
    }
    // An empty argument list, as in CALL f(), adds no expressions and goes straight to the closing
    // ')'.
    if (!at(TokenKind::RParen)) {
        std::vector<Expr*> args;
        if (!parse_expr_list(args)) {
            return nullptr;
        }
        for (Expr* arg : args) {
            add_expr(statement, arg);
        }
    }
    return expect(TokenKind::RParen, "')'") ? statement : nullptr;
}

// EXECUTE IMMEDIATE sql [INTO a, b] [USING expr [AS name], ...]
Statement* Parser::parse_execute(Position position) {
    Statement* statement = make_statement(StatementKind::ExecuteImmediate, position);
    if (!expect_keyword("IMMEDIATE")) {
        return nullptr;
    }
    Expr* sql = parse_expr();
    if (!sql) {
        return nullptr;
    }
    // The SQL text expression is always the statement's first expression, ahead of any USING
    // values.
    add_expr(statement, sql);
    if (accept_keyword("INTO")) {
        std::vector<Identifier> names;
        if (!parse_identifier_list(names)) {
            return nullptr;
        }
    }
    if (accept_keyword("USING")) {
        // Each USING value is added in order after the SQL text. The alias is optional, because
        // parse_alias succeeds without consuming anything when no name follows.
        do {
            Expr* value = parse_expr();
            Identifier alias;
            if (!value || !parse_alias(alias)) {
                return nullptr;
            }
            add_expr(statement, value);
        } while (accept(TokenKind::Comma));
    }
    return statement;
}

// ASSERT condition [AS description]
Statement* Parser::parse_assert(Position position) {
    Statement* statement = make_statement(StatementKind::Assert, position);
    Expr* condition = parse_expr();
    if (!condition) {
        return nullptr;
    }
    add_expr(statement, condition);
    // After AS a string literal is required; it is consumed but not kept.
    if (accept_keyword("AS") && !expect(TokenKind::String, "a description string")) {
        return nullptr;
    }
    return statement;
}

// RAISE [USING MESSAGE = expr]
Statement* Parser::parse_raise(Position position) {
    Statement* statement = make_statement(StatementKind::Raise, position);
    // Without USING the statement carries no expressions.
    if (accept_keyword("USING")) {
        if (!expect_keyword("MESSAGE") || !expect(TokenKind::Equal, "'='")) {
            return nullptr;
        }
        Expr* message = parse_expr();
        if (!message) {
            return nullptr;
        }
        add_expr(statement, message);
    }
    return statement;
}

// BEGIN [TRANSACTION] | START TRANSACTION | BEGIN statements [EXCEPTION WHEN ERROR THEN
// statements] END
Statement* Parser::parse_begin(Position position) {
    // previous_ is the dispatch word that parse_unlabelled_statement has already taken, since both
    // BEGIN and START are routed here. START must be followed by TRANSACTION.
    if (equals_keyword(previous_.text, "START")) {
        if (!expect_keyword("TRANSACTION")) {
            return nullptr;
        }
        return make_statement(StatementKind::BeginTransaction, position);
    }
    // A bare BEGIN followed by ';' or the end of input starts a transaction rather than opening an
    // empty block. So "BEGIN;" is a transaction, while "BEGIN SELECT 1; END" is a block.
    if (accept_keyword("TRANSACTION") || at(TokenKind::Semicolon) || at(TokenKind::End)) {
        return make_statement(StatementKind::BeginTransaction, position);
    }
    Statement* block = make_statement(StatementKind::Block, position);
    // The body stops at END or EXCEPTION. Handler statements are appended to the same block, so
    // the block's statement list does not record where the handler begins.
    if (!parse_statement_list(block, {"END", "EXCEPTION"})) {
        return nullptr;
    }
    if (accept_keyword("EXCEPTION")) {
        if (!expect_keyword("WHEN") || !expect_keyword("ERROR") || !expect_keyword("THEN") ||
            !parse_statement_list(block, {"END"})) {
            return nullptr;
        }
    }
    if (!expect_keyword("END")) {
        return nullptr;
    }
    // Any non-reserved name after END is taken as a closing label; it is not compared with the
    // opening label.
    accept_label();
    return block;
}

// The label that may close a labelled block or loop: outer: LOOP ... END LOOP outer.
void Parser::accept_label() {
    if (at_identifier()) {
        take();
    }
}

// Statements, each ended by ";", until one of the words that close the enclosing construct.
bool Parser::parse_statement_list(Statement* owner,
                                  std::initializer_list<std::string_view> enders) {
    // The loop also ends, returning false, once an error has been recorded by any nested parse.
    while (!failed_) {
        // Enders are checked before each statement, so a list that starts at an ender succeeds
        // with no statements.
        for (std::string_view ender : enders) {
            if (at_keyword(ender)) {
                return true;
            }
        }
        if (at(TokenKind::End)) {
            // At end of input the first ender is named as the expected word. Inside an IF branch,
            // for example, the message reads "expected ELSEIF but found end of input".
            return fail_unexpected(*enders.begin());
        }
        Statement* statement = parse_statement();
        if (!statement) {
            return false;
        }
        add_statement(owner, statement);
        // Every statement in a block needs its own ';', unlike parse_script, where the last
        // statement may be ended by the end of input.
        if (!expect(TokenKind::Semicolon, "';'")) {
            return false;
        }
    }
    return false;
}

// IF c THEN ... [ELSEIF c THEN ...]... [ELSE ...] END IF
Statement* Parser::parse_if(Position position) {
    Statement* statement = make_statement(StatementKind::If, position);
    // Conditions and bodies share one statement: conditions go in through add_expr and bodies
    // through add_statement, each in branch order.
    do {
        Expr* condition = parse_expr();
        if (!condition || !expect_keyword("THEN")) {
            return nullptr;
        }
        add_expr(statement, condition);
        if (!parse_statement_list(statement, {"ELSEIF", "ELSE", "END"})) {
            return nullptr;
        }
    } while (accept_keyword("ELSEIF"));
    // The ELSE body is appended after the last branch's body, with no expression of its own.
    if (accept_keyword("ELSE") && !parse_statement_list(statement, {"END"})) {
        return nullptr;
    }
    if (!expect_keyword("END") || !expect_keyword("IF")) {
        return nullptr;
    }
    return statement;
}

// LOOP ... END LOOP
Statement* Parser::parse_loop(Position position) {
    Statement* statement = make_statement(StatementKind::Loop, position);
    // The body runs until END, which must be followed by LOOP.
    if (!parse_statement_list(statement, {"END"}) || !expect_keyword("END") ||
        !expect_keyword("LOOP")) {
        return nullptr;
    }
    accept_label();
    return statement;
}

// WHILE c DO ... END WHILE
Statement* Parser::parse_while(Position position) {
    Statement* statement = make_statement(StatementKind::While, position);
    Expr* condition = parse_expr();
    if (!condition || !expect_keyword("DO")) {
        return nullptr;
    }
    add_expr(statement, condition);
    if (!parse_statement_list(statement, {"END"}) || !expect_keyword("END") ||
        !expect_keyword("WHILE")) {
        return nullptr;
    }
    accept_label();
    return statement;
}

// REPEAT ... UNTIL c END REPEAT
Statement* Parser::parse_repeat(Position position) {
    Statement* statement = make_statement(StatementKind::Repeat, position);
    // The body ends at UNTIL; the condition is read after the body and followed by END REPEAT.
    if (!parse_statement_list(statement, {"UNTIL"}) || !expect_keyword("UNTIL")) {
        return nullptr;
    }
    Expr* condition = parse_expr();
    if (!condition) {
        return nullptr;
    }
    add_expr(statement, condition);
    if (!expect_keyword("END") || !expect_keyword("REPEAT")) {
        return nullptr;
    }
    accept_label();
    return statement;
}

// FOR x IN (query) DO ... END FOR
Statement* Parser::parse_for(Position position) {
    Statement* statement = make_statement(StatementKind::For, position);
    // The loop variable and its query are stored together as the statement's only item. The query
    // must be parenthesised.
    Statement::Item rows;
    if (!parse_identifier(rows.alias) || !expect_keyword("IN") ||
        !expect(TokenKind::LParen, "'('")) {
        return nullptr;
    }
    rows.query = parse_query();
    if (!rows.query || !expect(TokenKind::RParen, "')'") || !expect_keyword("DO")) {
        return nullptr;
    }
    statement->items.push_back(std::move(rows));
    if (!parse_statement_list(statement, {"END"}) || !expect_keyword("END") ||
        !expect_keyword("FOR")) {
        return nullptr;
    }
    accept_label();
    return statement;
}

// CASE [expr] WHEN c THEN ... [ELSE ...] END CASE
Statement* Parser::parse_case_statement(Position position) {
    Statement* statement = make_statement(StatementKind::Case, position);
    // A simple CASE has an operand before the first WHEN, while a searched CASE begins directly
    // with WHEN. Only the simple form adds an operand expression.
    if (!at_keyword("WHEN")) {
        Expr* operand = parse_expr();
        if (!operand) {
            return nullptr;
        }
        add_expr(statement, operand);
    }
    // At least one WHEN branch is required, including after an operand.
    if (!at_keyword("WHEN")) {
        fail_unexpected("WHEN");
        return nullptr;
    }
    while (accept_keyword("WHEN")) {
        Expr* condition = parse_expr();
        if (!condition || !expect_keyword("THEN")) {
            return nullptr;
        }
        add_expr(statement, condition);
        // WHEN is among the enders, so each branch body stops where the next branch starts and the
        // loop takes it.
        if (!parse_statement_list(statement, {"WHEN", "ELSE", "END"})) {
            return nullptr;
        }
    }
    if (accept_keyword("ELSE") && !parse_statement_list(statement, {"END"})) {
        return nullptr;
    }
    if (!expect_keyword("END") || !expect_keyword("CASE")) {
        return nullptr;
    }
    return statement;
}

}  // namespace zelkor::sql
