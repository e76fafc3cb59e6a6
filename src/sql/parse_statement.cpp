// Statements: the script loop, the dispatch on the first word, queries and DML.
#include <string>

#include "sql/limits.h"
#include "sql/parser.h"

namespace zelkor::sql {

bool Parser::parse_script(std::vector<Statement*>& statements) {
    while (!failed_) {
        // Empty statements such as ";;" are skipped. This is also where the ';' after each
        // statement is consumed.
        while (accept(TokenKind::Semicolon)) {
        }
        if (at(TokenKind::End)) {
            break;
        }
        // The cap is checked before each new statement is parsed. If kMaxStatements is N, a script
        // with N statements passes and the (N+1)th fails here.
        if (statements.size() >= kMaxStatements) {
            return fail("more than " + std::to_string(kMaxStatements) + " statements");
        }
        Statement* statement = parse_statement();
        if (!statement) {
            return false;
        }
        statements.push_back(statement);
        // A statement must be followed by ';' or the end of input. The ';' itself is left for the
        // skip loop on the next pass.
        if (!at(TokenKind::End) && !at(TokenKind::Semicolon)) {
            return fail_unexpected("';' or the end of the statement");
        }
    }
    // The loop also exits when failed_ was set without a false return, and that case is reported
    // here.
    return !failed_;
}

Statement* Parser::make_statement(StatementKind kind, Position position) {
    // Statements live in the arena; only kind and position are set here, and callers fill the
    // rest.
    Statement* statement = arena_.make<Statement>();
    statement->kind = kind;
    statement->position = position;
    return statement;
}

Statement* Parser::parse_statement() {
    // Every statement goes through this guard, including those nested in blocks, loops and
    // branches, which call back into parse_statement. Nothing is parsed when the guard reports not
    // ok.
    DepthGuard guard(*this);
    if (!guard.ok()) {
        return nullptr;
    }
    // A label: name: BEGIN ... END name, name: LOOP ...
    if (at_identifier() && at(TokenKind::Colon, 1)) {
        // The label name and its colon are consumed and not kept on the statement.
        take();
        take();
    }
    // The offset is taken after any label, so for "outer: LOOP" it points at LOOP, not at outer.
    const uint32_t offset = peek().offset;
    Statement* statement = parse_unlabelled_statement();
    if (statement) {
        statement->offset = offset;
    }
    return statement;
}

Statement* Parser::parse_unlabelled_statement() {
    // Queries are recognised before the keyword tables are searched.
    if (at_query_start()) {
        return parse_query_statement();
    }
    // Any statement keyword must lex as a plain Identifier token; whether it is reserved is not
    // checked here.
    if (peek().kind != TokenKind::Identifier) {
        fail_unexpected("a statement");
        return nullptr;
    }
    using Handler = Statement* (Parser::*)(Position);
    struct Entry {
        std::string_view word;
        Handler handler;
    };
    // The table is searched in order. BEGIN and START share parse_begin, which tells them apart
    // through previous_.
    static constexpr Entry kHandlers[] = {
        {"INSERT", &Parser::parse_insert},   {"UPDATE", &Parser::parse_update},
        {"DELETE", &Parser::parse_delete},   {"MERGE", &Parser::parse_merge},
        {"CREATE", &Parser::parse_create},   {"DROP", &Parser::parse_drop},
        {"ALTER", &Parser::parse_alter},     {"TRUNCATE", &Parser::parse_truncate},
        {"DECLARE", &Parser::parse_declare}, {"SET", &Parser::parse_set},
        {"CALL", &Parser::parse_call},       {"EXECUTE", &Parser::parse_execute},
        {"EXPORT", &Parser::parse_export},   {"LOAD", &Parser::parse_load},
        {"ASSERT", &Parser::parse_assert},   {"RAISE", &Parser::parse_raise},
        {"BEGIN", &Parser::parse_begin},     {"START", &Parser::parse_begin},
        {"IF", &Parser::parse_if},           {"LOOP", &Parser::parse_loop},
        {"WHILE", &Parser::parse_while},     {"REPEAT", &Parser::parse_repeat},
        {"FOR", &Parser::parse_for},         {"CASE", &Parser::parse_case_statement},
        {"GRANT", &Parser::parse_grant},     {"REVOKE", &Parser::parse_revoke},
    };
    // The word is copied before take() so that its position can still be passed to the handler
    // once it is consumed.
    Token word = peek();
    for (const Entry& entry : kHandlers) {
        if (equals_keyword(word.text, entry.word)) {
            take();
            // Each handler is entered with its keyword already consumed and receives that
            // keyword's position.
            return (this->*entry.handler)(word.position);
        }
    }
    struct Simple {
        std::string_view word;
        StatementKind kind;
    };
    // These statements carry only a kind. LEAVE maps to the same kind as BREAK, and ITERATE to the
    // same kind as CONTINUE.
    static constexpr Simple kSimple[] = {
        {"COMMIT", StatementKind::Commit},     {"ROLLBACK", StatementKind::Rollback},
        {"BREAK", StatementKind::Break},       {"LEAVE", StatementKind::Break},
        {"CONTINUE", StatementKind::Continue}, {"ITERATE", StatementKind::Continue},
        {"RETURN", StatementKind::Return},
    };
    for (const Simple& entry : kSimple) {
        if (equals_keyword(word.text, entry.word)) {
            take();
            return parse_simple_statement(entry.kind, word.position);
        }
    }
    fail_at(word, "unknown statement " + quoted(word.text));
    return nullptr;
}

// COMMIT [TRANSACTION], BREAK [label] and the like: one optional word.
Statement* Parser::parse_simple_statement(StatementKind kind, Position position) {
    Statement* statement = make_statement(kind, position);
    // At most one further word is consumed: a label, as in "BREAK outer", or TRANSACTION, as in
    // "COMMIT TRANSACTION".
    if (at_identifier() || at_keyword("TRANSACTION")) {
        take();
    }
    return statement;
}

Statement* Parser::parse_query_statement() {
    Statement* statement = make_statement(StatementKind::Query, peek().position);
    Query* query = parse_query();
    if (!query) {
        return nullptr;
    }
    add_query(statement, query);
    return statement;
}

// INSERT [INTO] t [(columns)] { VALUES (...), ... | query }
Statement* Parser::parse_insert(Position position) {
    Statement* statement = make_statement(StatementKind::Insert, position);
    // INTO is optional.
    accept_keyword("INTO");
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    // A '(' that begins a query, as in "INSERT t (SELECT ...)", is not treated as a column list.
    // The column names are read but not stored.
    if (at(TokenKind::LParen) && !at_query_start()) {
        std::vector<Identifier> columns;
        take();
        if (!parse_identifier_list(columns) || !expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
    }
    if (accept_keyword("VALUES")) {
        // All rows' values are added flat, in order, and DEFAULT adds nothing. So "VALUES (1,
        // DEFAULT), (2, 3)" adds three expressions, and row boundaries are not recorded.
        do {
            if (!expect(TokenKind::LParen, "'('")) {
                return nullptr;
            }
            do {
                if (accept_keyword("DEFAULT")) {
                    // continue in a do-while jumps to the condition, so a comma after DEFAULT
                    // still moves on to the next value.
                    continue;
                }
                Expr* value = parse_expr();
                if (!value) {
                    return nullptr;
                }
                add_expr(statement, value);
            } while (accept(TokenKind::Comma));
            if (!expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
        } while (accept(TokenKind::Comma));
        return statement;
    }
    Query* query = parse_query();
    if (!query) {
        return nullptr;
    }
    add_query(statement, query);
    return statement;
}

// UPDATE t [[AS] alias] SET a = x, ... [FROM items] WHERE condition
Statement* Parser::parse_update(Position position) {
    Statement* statement = make_statement(StatementKind::Update, position);
    Identifier alias;
    // The alias is optional and not stored.
    if (!parse_table_path(statement->target) || !parse_alias(alias) || !expect_keyword("SET")) {
        return nullptr;
    }
    do {
        PathName column;
        if (!parse_path(column) || !expect(TokenKind::Equal, "'='")) {
            return nullptr;
        }
        // A DEFAULT assignment adds no expression, so SET values are not aligned one to one with
        // columns.
        if (!accept_keyword("DEFAULT")) {
            Expr* value = parse_expr();
            if (!value) {
                return nullptr;
            }
            add_expr(statement, value);
        }
    } while (accept(TokenKind::Comma));
    if (accept_keyword("FROM")) {
        // The FROM items become a query over them, so that tables, subqueries and aliases are
        // read by the one walk that reads every FROM clause.
        Query* query = arena_.make<Query>();
        // previous_ is the FROM keyword here, so the built query is positioned at FROM.
        query->position = previous_.position;
        query->select = arena_.make<Select>();
        if (!parse_join_list(query->select->from)) {
            return nullptr;
        }
        add_query(statement, query);
    }
    // The WHERE clause is read by parse_optional_where; the statement is returned only if that
    // succeeds.
    return parse_optional_where(statement) ? statement : nullptr;
}

// DELETE [FROM] t [[AS] alias] [WHERE condition]
Statement* Parser::parse_delete(Position position) {
    Statement* statement = make_statement(StatementKind::Delete, position);
    // FROM is optional, so "DELETE t" and "DELETE FROM t" parse the same way.
    accept_keyword("FROM");
    Identifier alias;
    if (!parse_table_path(statement->target) || !parse_alias(alias)) {
        return nullptr;
    }
    return parse_optional_where(statement) ? statement : nullptr;
}

// MERGE [INTO] t [[AS] alias] USING source [[AS] alias] ON condition WHEN ... THEN ...
Statement* Parser::parse_merge(Position position) {
    Statement* statement = make_statement(StatementKind::Merge, position);
    accept_keyword("INTO");
    Identifier alias;
    if (!parse_table_path(statement->target) || !parse_alias(alias) || !expect_keyword("USING")) {
        return nullptr;
    }
    Statement::Item source;
    // The source is either a parenthesised query or a table path, stored as the statement's only
    // item together with its optional alias.
    if (at(TokenKind::LParen)) {
        take();
        source.query = parse_query();
        if (!source.query || !expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
    } else if (!parse_table_path(source.table)) {
        return nullptr;
    }
    if (!parse_alias(source.alias)) {
        return nullptr;
    }
    statement->items.push_back(std::move(source));
    if (!expect_keyword("ON")) {
        return nullptr;
    }
    Expr* condition = parse_expr();
    if (!condition) {
        return nullptr;
    }
    add_expr(statement, condition);
    // At least one WHEN clause is required. All clauses' conditions and values are added to the
    // same statement after the ON condition.
    if (!at_keyword("WHEN")) {
        fail_unexpected("WHEN");
        return nullptr;
    }
    while (accept_keyword("WHEN")) {
        if (!parse_merge_clause(statement)) {
            return nullptr;
        }
    }
    return statement;
}

// [NOT] MATCHED [BY TARGET|BY SOURCE] [AND condition] THEN UPDATE SET ... | DELETE |
// INSERT [(columns)] VALUES (...) | INSERT ROW
bool Parser::parse_merge_clause(Statement* statement) {
    // NOT is optional and not recorded, so MATCHED and NOT MATCHED clauses look the same in the
    // result.
    accept_keyword("NOT");
    if (!expect_keyword("MATCHED")) {
        return false;
    }
    // After BY, exactly TARGET or SOURCE must follow.
    if (accept_keyword("BY") && !accept_keyword("TARGET") && !accept_keyword("SOURCE")) {
        return fail_unexpected("TARGET or SOURCE");
    }
    if (accept_keyword("AND")) {
        Expr* condition = parse_expr();
        if (!condition) {
            return false;
        }
        add_expr(statement, condition);
    }
    if (!expect_keyword("THEN")) {
        return false;
    }
    // DELETE takes no further text.
    if (accept_keyword("DELETE")) {
        return true;
    }
    if (accept_keyword("UPDATE")) {
        if (!expect_keyword("SET")) {
            return false;
        }
        do {
            PathName column;
            if (!parse_path(column) || !expect(TokenKind::Equal, "'='")) {
                return false;
            }
            Expr* value = parse_expr();
            if (!value) {
                return false;
            }
            add_expr(statement, value);
        } while (accept(TokenKind::Comma));
        return true;
    }
    if (!expect_keyword("INSERT")) {
        return false;
    }
    if (accept_keyword("ROW")) {
        return true;
    }
    if (at(TokenKind::LParen)) {
        std::vector<Identifier> columns;
        take();
        if (!parse_identifier_list(columns) || !expect(TokenKind::RParen, "')'")) {
            return false;
        }
    }
    // ROW is also accepted after a column list, with no VALUES.
    if (accept_keyword("ROW")) {
        return true;
    }
    if (!expect_keyword("VALUES") || !expect(TokenKind::LParen, "'('")) {
        return false;
    }
    do {
        // As in INSERT, DEFAULT adds no expression and a comma after it continues the list.
        if (accept_keyword("DEFAULT")) {
            continue;
        }
        Expr* value = parse_expr();
        if (!value) {
            return false;
        }
        add_expr(statement, value);
    } while (accept(TokenKind::Comma));
    return expect(TokenKind::RParen, "')'");
}

bool Parser::skip_to_statement_end() {
    // depth counts open '(' and '[' so that a ';' inside them does not end the statement. Closers
    // never take depth below zero. For "f(a; b); c" the walk stops at the second ';', without
    // consuming it.
    int depth = 0;
    while (!failed_) {
        const Token& token = peek();
        if (token.kind == TokenKind::End || (depth == 0 && token.kind == TokenKind::Semicolon)) {
            return true;
        }
        if (token.kind == TokenKind::LParen || token.kind == TokenKind::LBracket) {
            ++depth;
        } else if ((token.kind == TokenKind::RParen || token.kind == TokenKind::RBracket) &&
                   depth > 0) {
            --depth;
        }
        take();
    }
    return false;
}

}  // namespace zelkor::sql
