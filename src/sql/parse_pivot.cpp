// PIVOT and UNPIVOT clauses, after a FROM item or as pipe operators:
//
//   PIVOT (aggregate [AS alias], ... FOR pivot_column IN (value [AS alias], ...))
//   UNPIVOT [INCLUDE NULLS | EXCLUDE NULLS]
//       (value_column FOR name_column IN (column [AS label], ...))
//       ((value_column, ...) FOR name_column IN ((column, ...) [AS label], ...))
#include "sql/parser.h"

namespace zelkor::sql {

// At the PIVOT or UNPIVOT keyword; parses through the clause's closing parenthesis.
PivotClause* Parser::parse_pivot_clause() {
    PivotClause* clause = arena_.make<PivotClause>();
    clause->unpivot = at_keyword("UNPIVOT");
    take();
    if (clause->unpivot && (accept_keyword("INCLUDE") || accept_keyword("EXCLUDE")) &&
        !expect_keyword("NULLS")) {
        return nullptr;
    }
    if (!expect(TokenKind::LParen, "'('")) {
        return nullptr;
    }
    bool parsed = clause->unpivot ? parse_unpivot_body(*clause) : parse_pivot_body(*clause);
    if (!parsed || !expect(TokenKind::RParen, "')'")) {
        return nullptr;
    }
    return clause;
}

// expr [AS alias], ...
bool Parser::parse_aliased_exprs(std::vector<SelectItem>& items) {
    do {
        SelectItem& item = items.emplace_back();
        item.position = peek().position;
        item.expr = parse_expr();
        if (!item.expr || !parse_alias(item.alias)) {
            return false;
        }
    } while (accept(TokenKind::Comma));
    return true;
}

bool Parser::parse_pivot_body(PivotClause& clause) {
    // The pivot column stops short of IN, which would otherwise read as an IN test.
    return parse_aliased_exprs(clause.aggregates) && expect_keyword("FOR") &&
           (clause.pivot_column = parse_binary(kBitOr)) && expect_keyword("IN") &&
           expect(TokenKind::LParen, "'('") && parse_aliased_exprs(clause.values) &&
           expect(TokenKind::RParen, "')'");
}

// A name or a parenthesised list of names.
bool Parser::parse_name_group(std::vector<Identifier>& names) {
    if (!accept(TokenKind::LParen)) {
        Identifier name;
        if (!parse_identifier(name)) {
            return false;
        }
        names.push_back(name);
        return true;
    }
    return parse_identifier_list(names) && expect(TokenKind::RParen, "')'");
}

bool Parser::parse_unpivot_body(PivotClause& clause) {
    if (!parse_name_group(clause.value_columns) || !expect_keyword("FOR") ||
        !parse_identifier(clause.name_column) || !expect_keyword("IN") ||
        !expect(TokenKind::LParen, "'('")) {
        return false;
    }
    do {
        std::vector<Identifier>& group = clause.column_groups.emplace_back();
        if (!parse_name_group(group)) {
            return false;
        }
        // The label (a name or a literal) only names a row value: no column reads it.
        if (accept_keyword("AS")) {
            if (at(TokenKind::RParen) || at(TokenKind::Comma)) {
                return fail_unexpected("a label");
            }
            take();
        } else if (at_identifier()) {
            take();
        }
    } while (accept(TokenKind::Comma));
    return expect(TokenKind::RParen, "')'");
}

}  // namespace zelkor::sql
