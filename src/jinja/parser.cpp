// Statement grammar: data, print tags and the block tags, each block parsed up to its end tag.
#include "jinja/parser.h"

#include <string>

#include "jinja/limits.h"

namespace zelkor::jinja {

namespace {

StmtPtr make(StmtKind kind, uint32_t line) {
    return std::make_unique<Stmt>(kind, line);
}

// For {"elif", "else", "endif"} this gives 'elif' or 'else' or 'endif'.
std::string end_names_text(std::initializer_list<std::string_view> names) {
    std::string text;
    for (std::string_view name : names) {
        if (!text.empty()) text += " or ";
        text += std::string("'") + std::string(name) + "'";
    }
    return text;
}

}  // namespace

// The stream is finished even after a failed parse. The result is true only when both the parse
// and the finish succeed.
bool parse_template(std::string_view source, Body& body, Error& error) {
    TokenStream tokens(source);
    Parser parser(tokens, error);
    const bool parsed = parser.parse_body(body);
    return tokens.finish(error) && parsed;
}

// No end names are passed at the top level. A stray end tag such as endif therefore reaches
// parse_statement and fails as an unknown tag.
bool Parser::parse_body(Body& body) {
    std::string_view end_name;
    if (!parse_statements(body, {}, end_name)) return false;
    if (peek().kind != TokenKind::kEnd) {
        fail_unexpected("");
        return false;
    }
    return true;
}

bool Parser::expect_block_end() {
    if (peek().kind == TokenKind::kBlockEnd) {
        next();
        return true;
    }
    fail_unexpected("end of statement block");
    return false;
}

// Parses statements until a block tag whose name is one of `end_names` (consumed up to the
// name; the caller reads the rest of that tag) or the end of the template.
bool Parser::parse_statements(Body& body, std::initializer_list<std::string_view> end_names,
                              std::string_view& end_name) {
    // Each nested block comes back through here, so the guard bounds how deeply blocks can nest.
    DepthGuard guard(*this);
    if (!guard.ok()) return false;
    while (true) {
        const Token& token = peek();
        switch (token.kind) {
            case TokenKind::kData: {
                auto stmt = make(StmtKind::kData, token.line);
                stmt->text = next().text;
                body.push_back(std::move(stmt));
                break;
            }
            case TokenKind::kVariableBegin: {
                auto stmt = make(StmtKind::kPrint, next().line);
                stmt->expr = parse_tuple_or_expression();
                if (!stmt->expr) return false;
                if (peek().kind != TokenKind::kVariableEnd) {
                    fail_unexpected("end of print statement");
                    return false;
                }
                next();
                body.push_back(std::move(stmt));
                break;
            }
            case TokenKind::kBlockBegin: {
                // peek(1) looks at the tag name past the block-begin token without consuming
                // anything.
                const Token& name = peek(1);
                if (name.kind == TokenKind::kName) {
                    for (std::string_view end : end_names) {
                        if (name.text == end) {
                            // These two calls consume the block-begin token and the end tag's
                            // name. The caller then reads the rest of the tag, such as an optional
                            // name and the block end.
                            next();
                            next();
                            end_name = end;
                            return true;
                        }
                    }
                }
                // Only the block-begin token is consumed, so parse_statement sees the tag name as
                // its current token.
                next();
                StmtPtr stmt = parse_statement();
                if (!stmt) return false;
                body.push_back(std::move(stmt));
                break;
            }
            case TokenKind::kEnd:
                // Reaching the end of the template while a block is open is an error that names
                // the end tags still expected.
                if (end_names.size() != 0) {
                    fail("unexpected end of template, expected " + end_names_text(end_names));
                    return false;
                }
                return true;
            default:
                fail_unexpected("");
                return false;
        }
    }
}

StmtPtr Parser::parse_statement() {
    if (peek().kind != TokenKind::kName) return fail_unexpected("a statement name");
    const std::string_view keyword = peek().text;
    using Handler = StmtPtr (Parser::*)();
    // Each handler starts with the keyword as the current token and consumes it first with next().
    static constexpr std::pair<std::string_view, Handler> kStatements[] = {
        {"if", &Parser::parse_if},
        {"for", &Parser::parse_for},
        {"set", &Parser::parse_set},
        {"with", &Parser::parse_with},
        {"macro", &Parser::parse_macro},
        {"call", &Parser::parse_call_block},
        {"filter", &Parser::parse_filter_block},
        {"autoescape", &Parser::parse_autoescape},
        {"include", &Parser::parse_include},
        {"import", &Parser::parse_import},
        {"from", &Parser::parse_from_import},
        {"extends", &Parser::parse_extends},
        {"block", &Parser::parse_block},
    };
    for (const auto& [name, handler] : kStatements) {
        if (keyword == name) return (this->*handler)();
    }
    return fail("unknown tag '" + std::string(keyword) + "'");
}

StmtPtr Parser::parse_if() {
    auto stmt = make(StmtKind::kIf, next().line);
    std::string_view end_name = "if";
    // The first branch runs with end_name "if", and each later one runs because the previous body
    // ended on elif. In {% if a %}x{% elif b %}y{% else %}z{% endif %}, the body of a ends at elif
    // and the body of b ends at else. The else body then ends at endif.
    while (end_name == "if" || end_name == "elif") {
        IfBranch branch;
        branch.condition = parse_tuple_or_expression();
        if (!branch.condition || !expect_block_end()) return nullptr;
        if (!parse_statements(branch.body, {"elif", "else", "endif"}, end_name)) return nullptr;
        stmt->parts().branches.push_back(std::move(branch));
    }
    if (end_name == "else") {
        if (!expect_block_end()) return nullptr;
        if (!parse_statements(stmt->parts().else_body, {"endif"}, end_name)) return nullptr;
    }
    // This closes the endif tag itself.
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_for() {
    auto stmt = make(StmtKind::kFor, next().line);
    stmt->parts().target = parse_assign_target(false);
    if (!stmt->parts().target) return nullptr;
    if (!at_name("in")) return fail_unexpected("'in'");
    next();
    // The iterable stops before "if" and "recursive", so it is parsed without conditionals.
    const uint32_t line = peek().line;
    ExprPtr first = parse_or();
    if (!first) return nullptr;
    // A bare comma list becomes a tuple, so for x in a, b iterates over the two values a and b.
    if (at_operator(",")) {
        auto tuple = std::make_unique<Expr>(ExprKind::kTuple, line);
        tuple->items.push_back(std::move(first));
        while (skip_operator(",")) {
            ExprPtr item = parse_or();
            if (!item) return nullptr;
            tuple->items.push_back(std::move(item));
        }
        first = std::move(tuple);
    }
    stmt->expr = std::move(first);
    if (skip_name("if")) {
        stmt->parts().condition = parse_expression();
        if (!stmt->parts().condition) return nullptr;
    }
    // recursive is recognised only after the optional if condition, not before it.
    stmt->parts().recursive = skip_name("recursive");
    if (!expect_block_end()) return nullptr;
    std::string_view end_name;
    if (!parse_statements(stmt->parts().body, {"endfor", "else"}, end_name)) return nullptr;
    if (end_name == "else") {
        if (!expect_block_end()) return nullptr;
        if (!parse_statements(stmt->parts().else_body, {"endfor"}, end_name)) return nullptr;
    }
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_set() {
    const uint32_t line = next().line;
    ExprPtr target = parse_assign_target(true);
    if (!target) return nullptr;
    // With = this is a plain assignment. Without it, the tag opens a block set whose rendered
    // body, filtered if a | chain follows, becomes the value at endset.
    if (skip_operator("=")) {
        auto stmt = make(StmtKind::kSet, line);
        stmt->parts().target = std::move(target);
        stmt->expr = parse_tuple_or_expression();
        if (!stmt->expr) return nullptr;
        return expect_block_end() ? std::move(stmt) : nullptr;
    }
    auto stmt = make(StmtKind::kSetBlock, line);
    stmt->parts().target = std::move(target);
    if (at_operator("|")) {
        stmt->parts().filter =
            parse_filter_chain(std::make_unique<Expr>(ExprKind::kBlockBody, line));
        if (!stmt->parts().filter) return nullptr;
    }
    if (!expect_block_end()) return nullptr;
    std::string_view end_name;
    if (!parse_statements(stmt->parts().body, {"endset"}, end_name)) return nullptr;
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_with() {
    auto stmt = make(StmtKind::kWith, next().line);
    // Assignments are comma separated, as in {% with a = 1, b = 2 %}; a with tag with none is
    // accepted.
    while (peek().kind != TokenKind::kBlockEnd) {
        if (!stmt->parts().assignments.empty() && !expect_operator(",")) return nullptr;
        ExprPtr target = parse_assign_target(false);
        if (!target || !expect_operator("=")) return nullptr;
        ExprPtr value = parse_expression();
        if (!value) return nullptr;
        stmt->parts().assignments.emplace_back(std::move(target), std::move(value));
    }
    if (!expect_block_end()) return nullptr;
    std::string_view end_name;
    if (!parse_statements(stmt->parts().body, {"endwith"}, end_name)) return nullptr;
    return expect_block_end() ? std::move(stmt) : nullptr;
}

bool Parser::parse_macro_signature(MacroDef& macro) {
    if (!expect_operator("(")) return false;
    // Empty parentheses end the loop at once. The skip after the comma lets a trailing comma
    // through, as in (a, b,).
    while (!skip_operator(")")) {
        if (!macro.params.empty() && !expect_operator(",")) return false;
        if (skip_operator(")")) break;
        MacroParam param;
        if (!expect_name(param.name)) return false;
        if (skip_operator("=")) {
            param.default_value = parse_expression();
            if (!param.default_value) return false;
        } else if (!macro.params.empty() && macro.params.back().default_value) {
            fail("non-default argument follows default argument");
            return false;
        }
        macro.params.push_back(std::move(param));
    }
    return true;
}

StmtPtr Parser::parse_macro() {
    auto stmt = make(StmtKind::kMacro, next().line);
    stmt->parts().macro = std::make_shared<MacroDef>();
    MacroDef& macro = *stmt->parts().macro;
    if (!expect_name(macro.name) || !parse_macro_signature(macro) || !expect_block_end()) {
        return nullptr;
    }
    // The stack of open macros holds this one while its body is parsed. It is popped whether or
    // not parsing succeeded, so it stays balanced after an error.
    macros_.push_back(&macro);
    std::string_view end_name;
    const bool ok = parse_statements(macro.body, {"endmacro"}, end_name);
    macros_.pop_back();
    if (!ok) return nullptr;
    // Unlike endblock, the name after endmacro is not checked against the macro's name.
    if (peek().kind == TokenKind::kName) next();  // "endmacro name" is allowed
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_call_block() {
    auto stmt = make(StmtKind::kCallBlock, next().line);
    stmt->parts().macro = std::make_shared<MacroDef>();
    // The body of a call block becomes a macro named caller. Its optional signature comes before
    // the call, as in {% call(x) foo() %}.
    stmt->parts().macro->name = "caller";
    if (at_operator("(") && !parse_macro_signature(*stmt->parts().macro)) return nullptr;
    stmt->expr = parse_expression();
    if (!stmt->expr) return nullptr;
    if (stmt->expr->kind != ExprKind::kCall) return fail("expected call");
    if (!expect_block_end()) return nullptr;
    macros_.push_back(stmt->parts().macro.get());
    std::string_view end_name;
    const bool ok = parse_statements(stmt->parts().macro->body, {"endcall"}, end_name);
    macros_.pop_back();
    if (!ok) return nullptr;
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_filter_block() {
    auto stmt = make(StmtKind::kFilterBlock, next().line);
    // The first filter is applied to a placeholder for the rendered body; any further | filters
    // then wrap it.
    auto placeholder = std::make_unique<Expr>(ExprKind::kBlockBody, stmt->line);
    stmt->parts().filter = parse_filter(std::move(placeholder));
    if (!stmt->parts().filter) return nullptr;
    stmt->parts().filter = parse_filter_chain(std::move(stmt->parts().filter));
    if (!stmt->parts().filter || !expect_block_end()) return nullptr;
    std::string_view end_name;
    if (!parse_statements(stmt->parts().body, {"endfilter"}, end_name)) return nullptr;
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_autoescape() {
    auto stmt = make(StmtKind::kAutoescape, next().line);
    stmt->expr = parse_expression();
    if (!stmt->expr || !expect_block_end()) return nullptr;
    std::string_view end_name;
    if (!parse_statements(stmt->parts().body, {"endautoescape"}, end_name)) return nullptr;
    return expect_block_end() ? std::move(stmt) : nullptr;
}

// The two tokens are consumed only when with or without is followed by context. Otherwise
// with_context keeps its value. The function always returns true.
bool Parser::parse_context_modifier(bool& with_context) {
    if ((at_name("with") || at_name("without")) && peek(1).kind == TokenKind::kName &&
        peek(1).text == "context") {
        with_context = next().text == "with";
        next();
    }
    return true;
}

StmtPtr Parser::parse_include() {
    auto stmt = make(StmtKind::kInclude, next().line);
    stmt->expr = parse_expression();
    if (!stmt->expr) return nullptr;
    // ignore missing must come before any context modifier.
    if (at_name("ignore") && peek(1).kind == TokenKind::kName && peek(1).text == "missing") {
        next();
        next();
        stmt->parts().ignore_missing = true;
    }
    // An include uses the caller's context unless without context follows.
    stmt->parts().with_context = true;
    parse_context_modifier(stmt->parts().with_context);
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_import() {
    auto stmt = make(StmtKind::kImport, next().line);
    stmt->expr = parse_expression();
    if (!stmt->expr) return nullptr;
    if (!at_name("as")) return fail_unexpected("'as'");
    next();
    if (!expect_name(stmt->parts().alias)) return nullptr;
    parse_context_modifier(stmt->parts().with_context);
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_from_import() {
    auto stmt = make(StmtKind::kFromImport, next().line);
    stmt->expr = parse_expression();
    if (!stmt->expr) return nullptr;
    if (!at_name("import")) return fail_unexpected("'import'");
    next();
    // Names are read until the block end; a context modifier ends the list early.
    while (peek().kind != TokenKind::kBlockEnd) {
        if ((at_name("with") || at_name("without")) && peek(1).kind == TokenKind::kName &&
            peek(1).text == "context") {
            parse_context_modifier(stmt->parts().with_context);
            break;
        }
        if (!stmt->parts().names.empty() && !expect_operator(",")) return nullptr;
        ImportName entry;
        if (!expect_name(entry.name)) return nullptr;
        // Without as, the name is imported under itself.
        entry.alias = entry.name;
        if (skip_name("as") && !expect_name(entry.alias)) return nullptr;
        stmt->parts().names.push_back(entry);
    }
    // A list made only of a context modifier, as in from x import with context, is rejected.
    if (stmt->parts().names.empty()) return fail("expected a name to import");
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_extends() {
    auto stmt = make(StmtKind::kExtends, next().line);
    stmt->expr = parse_expression();
    if (!stmt->expr) return nullptr;
    return expect_block_end() ? std::move(stmt) : nullptr;
}

StmtPtr Parser::parse_block() {
    auto stmt = make(StmtKind::kBlock, next().line);
    if (!expect_name(stmt->text)) return nullptr;
    // scoped must come before required when both are given.
    stmt->parts().scoped = skip_name("scoped");
    stmt->parts().required = skip_name("required");
    if (!expect_block_end()) return nullptr;
    std::string_view end_name;
    if (!parse_statements(stmt->parts().body, {"endblock"}, end_name)) return nullptr;
    // The name after endblock is optional, but when present it must match the block's own name.
    if (peek().kind == TokenKind::kName) {
        if (peek().text != stmt->text) {
            return fail("mismatched block name '" + std::string(peek().text) + "'");
        }
        next();
    }
    return expect_block_end() ? std::move(stmt) : nullptr;
}

}  // namespace zelkor::jinja
