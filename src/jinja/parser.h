// Builds the syntax tree from tokens. Statements and expressions are parsed by recursive
// descent with one shared nesting counter, so no input can drive the recursion past
// kMaxParseDepth.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "jinja/ast.h"
#include "jinja/error.h"
#include "jinja/lexer.h"
#include "jinja/stack.h"

namespace zelkor::jinja {

// Parses a whole template; on failure fills `error` (kind syntax error, with its line).
bool parse_template(std::string_view source, Body& body, Error& error);

class Parser {
public:
    Parser(TokenStream& tokens, Error& error) : tokens_(tokens), error_(error) {}

    bool parse_body(Body& body);

    // Expressions (parser_expr.cpp).
    ExprPtr parse_expression();           // conditional expression
    ExprPtr parse_tuple_or_expression();  // bare tuples allowed: "a, b"
    ExprPtr parse_assign_target(bool allow_attribute);
    ExprPtr parse_filter_chain(ExprPtr value);  // "| f | g(1)" after a value
    bool parse_call_arguments(Expr& call);      // after "(" up to and including ")"

private:
    friend class DepthGuard;

    // Statements (parser.cpp).
    bool parse_statements(Body& body, std::initializer_list<std::string_view> end_names,
                          std::string_view& end_name);
    StmtPtr parse_statement();
    StmtPtr parse_if();
    StmtPtr parse_for();
    StmtPtr parse_set();
    StmtPtr parse_with();
    StmtPtr parse_macro();
    StmtPtr parse_call_block();
    StmtPtr parse_filter_block();
    StmtPtr parse_autoescape();
    StmtPtr parse_include();
    StmtPtr parse_import();
    StmtPtr parse_from_import();
    StmtPtr parse_extends();
    StmtPtr parse_block();
    bool parse_macro_signature(MacroDef& macro);
    bool parse_context_modifier(bool& with_context);
    bool expect_block_end();

    // Expression levels (parser_expr.cpp).
    ExprPtr parse_logic_chain(std::string_view word, ExprKind kind, ExprPtr (Parser::*operand)());
    ExprPtr parse_or();
    ExprPtr parse_and();
    ExprPtr parse_not();
    ExprPtr parse_compare();
    ExprPtr parse_math1();
    ExprPtr parse_concat();
    ExprPtr parse_math2();
    ExprPtr parse_pow();
    ExprPtr parse_unary(bool with_filter);
    ExprPtr parse_primary();
    ExprPtr parse_postfix(ExprPtr node);
    ExprPtr parse_filter_and_tests(ExprPtr node);
    ExprPtr parse_filter(ExprPtr node);
    ExprPtr parse_test(ExprPtr node);
    ExprPtr parse_sequence(ExprKind kind, std::string_view closer, uint32_t line);
    ExprPtr parse_dict(uint32_t line);
    ExprPtr parse_subscript(ExprPtr node);
    ExprPtr parse_dotted_name();

public:
    // Token access.
    const Token& peek(size_t ahead = 0) const { return tokens_.peek(ahead); }
    const Token& next() { return tokens_.next(); }
    bool at_operator(std::string_view op) const {
        return peek().kind == TokenKind::kOperator && peek().text == op;
    }
    bool at_name(std::string_view name) const {
        return peek().kind == TokenKind::kName && peek().text == name;
    }
    bool skip_operator(std::string_view op);
    bool skip_name(std::string_view name);
    bool expect_operator(std::string_view op);
    bool expect_name(std::string_view& name);
    std::nullptr_t fail(std::string detail);
    std::nullptr_t fail_unexpected(std::string_view expected);
    bool failed() const { return failed_; }

    // Nesting: enter() fails the parse past kMaxParseDepth.
    bool enter();
    void leave() { --depth_; }

private:
    TokenStream& tokens_;
    Error& error_;
    size_t depth_ = 0;
    StackBudget stack_;
    bool failed_ = false;
    std::vector<MacroDef*> macros_;  // macros being parsed, innermost last
};

// Leaves one nesting level when it goes out of scope.
class DepthGuard {
public:
    explicit DepthGuard(Parser& parser) : parser_(parser), ok_(parser.enter()) {}
    ~DepthGuard() {
        if (ok_) parser_.leave();
    }
    bool ok() const { return ok_; }

private:
    Parser& parser_;
    bool ok_;
};

// Counts the levels a left-deep chain ("a + b + c", "x | f | g", "a.b.c") adds to the tree:
// loops build such chains without recursing, but evaluating and freeing them recurses.
class ChainGuard {
public:
    explicit ChainGuard(Parser& parser) : parser_(parser) {}
    ~ChainGuard() {
        for (; levels_ > 0; --levels_) parser_.leave();
    }
    bool add() {
        if (!parser_.enter()) return false;
        ++levels_;
        return true;
    }

private:
    Parser& parser_;
    size_t levels_ = 0;
};

}  // namespace zelkor::jinja
