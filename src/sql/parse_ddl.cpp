// Definition statements: CREATE, DROP, ALTER, TRUNCATE, EXPORT DATA, LOAD DATA.
#include "sql/parser.h"

namespace zelkor::sql {

Statement* Parser::parse_create(Position position) {
    Statement* statement = make_statement(StatementKind::CreateOther, position);
    accept_keywords({"OR", "REPLACE"});
    statement->temporary = accept_keyword("TEMP") || accept_keyword("TEMPORARY");
    if (accept_keyword("EXTERNAL") || accept_keyword("SNAPSHOT")) {
        if (!at_keyword("TABLE")) {
            fail_unexpected("TABLE");
            return nullptr;
        }
    }
    if (accept_keyword("TABLE")) {
        if (at_keyword("FUNCTION")) {
            take();
            return parse_create_function(statement, true);
        }
        statement->kind = StatementKind::CreateTable;
        return parse_create_table(statement);
    }
    if (accept_keyword("VIEW")) {
        statement->kind = StatementKind::CreateView;
        return parse_create_view(statement);
    }
    if (accept_keywords({"MATERIALIZED", "VIEW"})) {
        statement->kind = StatementKind::CreateMaterializedView;
        return parse_create_view(statement);
    }
    accept_keyword("AGGREGATE");
    if (accept_keyword("FUNCTION")) {
        return parse_create_function(statement, false);
    }
    if (accept_keyword("PROCEDURE")) {
        return parse_create_procedure(statement);
    }
    if (accept_keyword("MODEL")) {
        statement->kind = StatementKind::CreateModel;
        return parse_create_model(statement);
    }
    if (accept_keyword("SCHEMA")) {
        statement->kind = StatementKind::CreateSchema;
        accept_keywords({"IF", "NOT", "EXISTS"});
        if (!parse_table_path(statement->target)) {
            return nullptr;
        }
    }
    // Other objects (row access policies, search indexes, reservations) name no table
    // that lineage follows; their text is passed over.
    return skip_to_statement_end() ? statement : nullptr;
}

// Column definitions: ( name type [constraints] [OPTIONS(...)], ... ). Only the names matter;
// the rest is passed over with its brackets balanced.
bool Parser::parse_column_definitions() {
    take();  // (
    int depth = 0;
    while (!failed_) {
        const Token& token = peek();
        switch (token.kind) {
            case TokenKind::End:
                return fail_unexpected("')'");
            case TokenKind::LParen:
            case TokenKind::LBracket:
            case TokenKind::Less:
                ++depth;
                break;
            case TokenKind::RBracket:
            case TokenKind::Greater:
                --depth;
                break;
            case TokenKind::ShiftRight:
                depth -= 2;
                break;
            case TokenKind::RParen:
                if (depth == 0) {
                    take();
                    return true;
                }
                --depth;
                break;
            default:
                break;
        }
        take();
    }
    return false;
}

bool Parser::parse_options_clause() {
    take();  // OPTIONS
    if (!at(TokenKind::LParen)) {
        return fail_unexpected("'(' after OPTIONS");
    }
    return skip_balanced();
}

// PARTITION BY, CLUSTER BY, OPTIONS, DEFAULT COLLATE, WITH CONNECTION, WITH PARTITION COLUMNS,
// in the order written. None of them reads a table, so they are passed over.
bool Parser::parse_table_options() {
    while (!failed_) {
        if (accept_keywords({"PARTITION", "BY"})) {
            Expr* partition = parse_expr();
            if (!partition) {
                return false;
            }
        } else if (accept_keywords({"CLUSTER", "BY"})) {
            std::vector<Expr*> columns;
            if (!parse_expr_list(columns)) {
                return false;
            }
        } else if (at_keyword("OPTIONS")) {
            if (!parse_options_clause()) {
                return false;
            }
        } else if (accept_keywords({"DEFAULT", "COLLATE"})) {
            if (!expect(TokenKind::String, "a collation string")) {
                return false;
            }
        } else if (accept_keywords({"WITH", "CONNECTION"})) {
            PathName connection;
            if (!accept_keyword("DEFAULT") && !parse_table_path(connection)) {
                return false;
            }
        } else if (accept_keywords({"WITH", "PARTITION", "COLUMNS"})) {
            if (at(TokenKind::LParen) && !parse_column_definitions()) {
                return false;
            }
        } else {
            return true;
        }
    }
    return false;
}

// CREATE TABLE [IF NOT EXISTS] t [(columns)] [options] [AS query | LIKE t | COPY t | CLONE t]
Statement* Parser::parse_create_table(Statement* statement) {
    accept_keywords({"IF", "NOT", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    for (std::string_view source : {"LIKE", "COPY", "CLONE"}) {
        if (accept_keyword(source)) {
            PathName table;
            if (!parse_table_path(table)) {
                return nullptr;
            }
            if (at_keyword("FOR")) {
                FromItem holder;
                if (!parse_table_suffixes(&holder)) {
                    return nullptr;
                }
                for (Expr* when : holder.args) {
                    add_expr(statement, when);
                }
            }
            add_table(statement, std::move(table));
        }
    }
    if (at(TokenKind::LParen) && !at_query_start() && !parse_column_definitions()) {
        return nullptr;
    }
    if (!parse_table_options()) {
        return nullptr;
    }
    if (accept_keyword("AS")) {
        Query* query = parse_query();
        if (!query) {
            return nullptr;
        }
        add_query(statement, query);
    }
    return statement;
}

// CREATE [MATERIALIZED] VIEW [IF NOT EXISTS] v [(columns)] [options] AS query
Statement* Parser::parse_create_view(Statement* statement) {
    accept_keywords({"IF", "NOT", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    if (at(TokenKind::LParen) && !parse_column_definitions()) {
        return nullptr;
    }
    if (!parse_table_options() || !expect_keyword("AS")) {
        return nullptr;
    }
    Query* query = parse_query();
    if (!query) {
        return nullptr;
    }
    add_query(statement, query);
    return statement;
}

// CREATE [TABLE] FUNCTION f(params) [RETURNS type] [LANGUAGE l] [options] AS (expr) | AS query |
// AS 'code'
Statement* Parser::parse_create_function(Statement* statement, bool table_function) {
    statement->kind = StatementKind::CreateFunction;
    accept_keywords({"IF", "NOT", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    if (!at(TokenKind::LParen) || !skip_balanced()) {
        return fail_unexpected("'(' and the parameters"), nullptr;
    }
    while (!failed_) {
        if (accept_keyword("RETURNS")) {
            if (!skip_type()) {
                return nullptr;
            }
        } else if (accept_keyword("DETERMINISTIC") || accept_keywords({"NOT", "DETERMINISTIC"})) {
        } else if (accept_keyword("LANGUAGE")) {
            if (!expect(TokenKind::Identifier, "a language")) {
                return nullptr;
            }
        } else if (accept_keyword("REMOTE")) {
        } else if (at_keyword("OPTIONS") || (at_keyword("WITH") && at_keyword("CONNECTION", 1))) {
            // Only what parse_table_options consumes, or this loop would not advance.
            if (!parse_table_options()) {
                return nullptr;
            }
        } else {
            break;
        }
    }
    if (!accept_keyword("AS")) {
        return statement;  // a remote function has no body
    }
    if (at(TokenKind::String)) {
        take();
    } else if (table_function || at_query_keyword()) {
        if (at(TokenKind::LParen) && !at_query_start()) {
            fail_unexpected("a query");
            return nullptr;
        }
        Query* query = parse_query();
        if (!query) {
            return nullptr;
        }
        add_query(statement, query);
    } else {
        // A scalar body is an expression in parentheses, which may itself begin with a
        // parenthesised query: AS ((SELECT MAX(a) FROM t) * x).
        Expr* body = parse_expr();
        if (!body) {
            return nullptr;
        }
        add_expr(statement, body);
    }
    if (at_keyword("OPTIONS") && !parse_table_options()) {
        return nullptr;
    }
    return statement;
}

// CREATE PROCEDURE p(params) [OPTIONS(...)] BEGIN ... END
Statement* Parser::parse_create_procedure(Statement* statement) {
    statement->kind = StatementKind::CreateProcedure;
    accept_keywords({"IF", "NOT", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    if (!at(TokenKind::LParen) || !skip_balanced() || !parse_table_options()) {
        return fail_unexpected("'(' and the parameters"), nullptr;
    }
    Position position = peek().position;
    const uint32_t offset = peek().offset;
    if (!expect_keyword("BEGIN")) {
        return nullptr;
    }
    Statement* body = parse_begin(position);
    if (!body) {
        return nullptr;
    }
    body->offset = offset;
    add_statement(statement, body);
    return statement;
}

// CREATE MODEL [IF NOT EXISTS] m [TRANSFORM (select list)] [INPUT (columns) OUTPUT (columns)]
// [REMOTE WITH CONNECTION c] [OPTIONS(...)] [AS query | AS (training_data AS (query),
// custom_holiday AS (query))]. The model is no table, but its queries read tables.
Statement* Parser::parse_create_model(Statement* statement) {
    accept_keywords({"IF", "NOT", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    if (accept_keyword("TRANSFORM")) {
        // The select list reads the columns of the training query, no table.
        if (!expect(TokenKind::LParen, "'(' after TRANSFORM")) {
            return nullptr;
        }
        do {
            SelectItem item;
            if (!parse_select_item(item)) {
                return nullptr;
            }
        } while (accept(TokenKind::Comma));
        if (!expect(TokenKind::RParen, "')'")) {
            return nullptr;
        }
    }
    for (std::string_view clause : {"INPUT", "OUTPUT"}) {
        if (!accept_keyword(clause)) {
            continue;
        }
        if (!at(TokenKind::LParen)) {
            fail_unexpected("'('");
            return nullptr;
        }
        if (!parse_column_definitions()) {
            return nullptr;
        }
    }
    accept_keyword("REMOTE");
    if (!parse_table_options()) {
        return nullptr;
    }
    if (!accept_keyword("AS")) {
        return statement;
    }
    if (at(TokenKind::LParen) && at_identifier(1) && at_keyword("AS", 2)) {
        take();
        do {
            Identifier name;
            if (!parse_identifier(name) || !expect_keyword("AS") ||
                !expect(TokenKind::LParen, "'('")) {
                return nullptr;
            }
            Query* query = parse_query();
            if (!query || !expect(TokenKind::RParen, "')'")) {
                return nullptr;
            }
            add_query(statement, query);
        } while (accept(TokenKind::Comma));
        return expect(TokenKind::RParen, "')'") ? statement : nullptr;
    }
    Query* query = parse_query();
    if (!query) {
        return nullptr;
    }
    add_query(statement, query);
    return statement;
}

// DROP <object words> [IF EXISTS] name [CASCADE|RESTRICT]
Statement* Parser::parse_drop(Position position) {
    static constexpr std::string_view kObjectWords[] = {
        "TABLE",     "VIEW",  "MATERIALIZED", "SCHEMA",   "EXTERNAL",    "SNAPSHOT",   "FUNCTION",
        "PROCEDURE", "ROW",   "ACCESS",       "POLICY",   "POLICIES",    "ALL",        "SEARCH",
        "VECTOR",    "INDEX", "MODEL",        "CAPACITY", "RESERVATION", "ASSIGNMENT", "AGGREGATE",
    };
    // After the first word, one that what ends a name follows is the name: DROP TABLE model.
    auto ends_name = [this](size_t ahead) {
        return at(TokenKind::Dot, ahead) || at(TokenKind::Semicolon, ahead) ||
               at(TokenKind::End, ahead) || at_keyword("CASCADE", ahead) ||
               at_keyword("RESTRICT", ahead);
    };
    Statement* statement = make_statement(StatementKind::Drop, position);
    // DROP TABLE FUNCTION and DROP SNAPSHOT TABLE drop no plain table.
    const bool table_first = at_keyword("TABLE");
    size_t words = 0;
    for (bool more = true; more;) {
        more = false;
        for (std::string_view word : kObjectWords) {
            if (at_keyword(word) && (words == 0 || !ends_name(1))) {
                take();
                ++words;
                more = true;
                break;
            }
        }
    }
    statement->drops_table = table_first && words == 1;
    if (words == 0) {
        fail_unexpected("the kind of object to drop");
        return nullptr;
    }
    accept_keywords({"IF", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    return skip_to_statement_end() ? statement : nullptr;
}

// ALTER <object words> [IF EXISTS] name <actions>: the actions name no table that is read.
Statement* Parser::parse_alter(Position position) {
    Statement* statement = make_statement(StatementKind::Alter, position);
    accept_keyword("MATERIALIZED");
    if (peek().kind != TokenKind::Identifier) {
        fail_unexpected("TABLE, VIEW or SCHEMA");
        return nullptr;
    }
    take();
    accept_keywords({"IF", "EXISTS"});
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    return skip_to_statement_end() ? statement : nullptr;
}

// TRUNCATE TABLE t
Statement* Parser::parse_truncate(Position position) {
    Statement* statement = make_statement(StatementKind::Truncate, position);
    if (!expect_keyword("TABLE") || !parse_table_path(statement->target)) {
        return nullptr;
    }
    return statement;
}

// EXPORT DATA [WITH CONNECTION c] OPTIONS(...) AS query | EXPORT MODEL m [options]
Statement* Parser::parse_export(Position position) {
    if (accept_keyword("MODEL")) {
        // The model is its target; it is no table, so nothing is read.
        Statement* statement = make_statement(StatementKind::ExportModel, position);
        if (!parse_table_path(statement->target) || !parse_table_options()) {
            return nullptr;
        }
        return statement;
    }
    Statement* statement = make_statement(StatementKind::ExportData, position);
    if (!expect_keyword("DATA") || !parse_table_options() || !expect_keyword("AS")) {
        return nullptr;
    }
    Query* query = parse_query();
    if (!query) {
        return nullptr;
    }
    add_query(statement, query);
    return statement;
}

// LOAD DATA {INTO|OVERWRITE} [TEMP TABLE] t [(columns)] [options] FROM FILES(...) [options]
Statement* Parser::parse_load(Position position) {
    Statement* statement = make_statement(StatementKind::LoadData, position);
    if (!expect_keyword("DATA")) {
        return nullptr;
    }
    if (!accept_keyword("INTO") && !accept_keyword("OVERWRITE")) {
        fail_unexpected("INTO or OVERWRITE");
        return nullptr;
    }
    // TEMP only with TABLE after it: a dataset may be called temp (INTO temp.t).
    if (at_keyword("TABLE", 1) && (accept_keyword("TEMP") || accept_keyword("TEMPORARY"))) {
        take();  // TABLE
    }
    if (!parse_table_path(statement->target)) {
        return nullptr;
    }
    if (at(TokenKind::LParen) && !parse_column_definitions()) {
        return nullptr;
    }
    if (!parse_table_options() || !expect_keyword("FROM") || !expect_keyword("FILES") ||
        !at(TokenKind::LParen) || !skip_balanced() || !parse_table_options()) {
        return nullptr;
    }
    return statement;
}

// GRANT roles ON {SCHEMA|TABLE|VIEW|EXTERNAL TABLE} name TO users
Statement* Parser::parse_grant(Position position) {
    return parse_access_statement(StatementKind::Grant, position);
}

// REVOKE roles ON {SCHEMA|TABLE|VIEW|EXTERNAL TABLE} name FROM users
Statement* Parser::parse_revoke(Position position) {
    return parse_access_statement(StatementKind::Revoke, position);
}

// The two share their form; the object they name is their target, and nothing is read.
Statement* Parser::parse_access_statement(StatementKind kind, Position position) {
    Statement* statement = make_statement(kind, position);
    std::vector<Identifier> roles;
    if (!parse_identifier_list(roles) || !expect_keyword("ON")) {
        return nullptr;
    }
    if (accept_keyword("EXTERNAL")) {
        if (!expect_keyword("TABLE")) {
            return nullptr;
        }
    } else if (!accept_keyword("SCHEMA") && !accept_keyword("TABLE") && !accept_keyword("VIEW")) {
        fail_unexpected("SCHEMA, TABLE, VIEW or EXTERNAL TABLE");
        return nullptr;
    }
    if (!parse_table_path(statement->target) ||
        !expect_keyword(kind == StatementKind::Grant ? "TO" : "FROM")) {
        return nullptr;
    }
    do {
        if (!expect(TokenKind::String, "a user, group or domain string")) {
            return nullptr;
        }
    } while (accept(TokenKind::Comma));
    return statement;
}

}  // namespace zelkor::sql
