// Expression grammar, loosest binding first: conditional, or, and, not, comparisons,
// + and -, ~, * / // %, **, unary signs, then primaries with their postfixes. Filters and
// tests bind to the unary operand, as users expect "-x | abs" to filter "-x".
#include <string>
#include <utility>

#include "jinja/limits.h"
#include "jinja/parser.h"

namespace zelkor::jinja {

namespace {

// Names a token for error messages: the four structural kinds get a phrase, and any other token
// gets its text in single quotes, so a stray "+" reads as '+'.
std::string describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::kEnd:
            return "end of template";
        case TokenKind::kVariableEnd:
            return "end of print statement";
        case TokenKind::kBlockEnd:
            return "end of statement block";
        case TokenKind::kData:
            return "template data";
        default:
            return std::string("'") + std::string(token.text) + "'";
    }
}

// Allocates a node of the given kind on the given line; callers fill in its fields and may change
// its kind afterwards.
ExprPtr make(ExprKind kind, uint32_t line) {
    return std::make_unique<Expr>(kind, line);
}

// Pairs an operator's source text with its Op, for the comparison table and for the binary levels.
struct OperatorEntry {
    std::string_view text;
    Op op;
};

// Each entry is matched against a token's whole text, so "<=" never matches "<" and at most one
// entry matches any token.
constexpr OperatorEntry kCompareOperators[] = {
    {"==", Op::kEq}, {"!=", Op::kNe}, {"<", Op::kLt},
    {"<=", Op::kLe}, {">", Op::kGt},  {">=", Op::kGe},
};

}  // namespace

// The stack budget is checked before the counter. On either failure depth_ is left as it was, so
// guards call leave() only after enter() returned true; the error goes through fail(), which keeps
// only the first one.
bool Parser::enter() {
    if (stack_.exhausted()) {
        fail("template nesting too deep for the stack");
        return false;
    }
    if (++depth_ > kMaxParseDepth) {
        --depth_;
        fail("template nesting too deep (more than " + std::to_string(kMaxParseDepth) + " levels)");
        return false;
    }
    return true;
}

// Only the first failure is recorded, with the line of the current token; later calls leave the
// error alone. Returning nullptr lets node-returning functions write "return fail(...)".
std::nullptr_t Parser::fail(std::string detail) {
    if (!failed_) {
        failed_ = true;
        error_.kind = ErrorKind::kSyntax;
        error_.detail = std::move(detail);
        error_.line = peek().line;
    }
    return nullptr;
}

// With an empty expectation the message is "unexpected 'x'"; otherwise, for example,
// expect_operator(")") at the end of input reads "expected ')', got end of template".
std::nullptr_t Parser::fail_unexpected(std::string_view expected) {
    if (expected.empty()) return fail("unexpected " + describe(peek()));
    return fail("expected " + std::string(expected) + std::string(", got ") + describe(peek()));
}

// Consumes the token only when it is the operator asked for.
bool Parser::skip_operator(std::string_view op) {
    if (!at_operator(op)) return false;
    next();
    return true;
}

bool Parser::skip_name(std::string_view name) {
    if (!at_name(name)) return false;
    next();
    return true;
}

// On a mismatch the token is not consumed and a syntax error is recorded.
bool Parser::expect_operator(std::string_view op) {
    if (skip_operator(op)) return true;
    fail_unexpected("'" + std::string(op) + "'");
    return false;
}

// Only a name token is accepted; its text goes into `name` and the token is consumed.
bool Parser::expect_name(std::string_view& name) {
    if (peek().kind != TokenKind::kName) {
        fail_unexpected("a name");
        return false;
    }
    name = next().text;
    return true;
}

// The value comes first in a conditional: "x if y else z" becomes a condition node with the test y
// in left, the value x in right and z in extras().extra. The else part recurses, so it absorbs any
// later "if" itself; the loop repeats only after an "if" without "else", as in "a if b if c", each
// round nesting the previous node and charging one chain level.
ExprPtr Parser::parse_expression() {
    DepthGuard guard(*this);
    if (!guard.ok()) return nullptr;
    ExprPtr node = parse_or();
    ChainGuard chain(*this);
    while (node && at_name("if")) {
        if (!chain.add()) return nullptr;
        const uint32_t line = next().line;
        auto cond = make(ExprKind::kCondition, line);
        // The test is an or-level expression, so "x if a or b" tests "a or b".
        cond->left = parse_or();
        if (!cond->left) return nullptr;
        cond->right = std::move(node);
        if (skip_name("else")) {
            cond->extras().extra = parse_expression();
            if (!cond->extras().extra) return nullptr;
        }
        node = std::move(cond);
    }
    return node;
}

// The line is taken before parsing, so a tuple carries the line of its first item. A trailing
// comma is allowed before the end of a tag or before ")": "a, b," is a tuple of two and "a," a
// tuple of one. Without a comma the expression is returned as it is.
ExprPtr Parser::parse_tuple_or_expression() {
    const uint32_t line = peek().line;
    ExprPtr first = parse_expression();
    if (!first || !at_operator(",")) return first;
    auto tuple = make(ExprKind::kTuple, line);
    tuple->items.push_back(std::move(first));
    while (skip_operator(",")) {
        if (peek().kind == TokenKind::kVariableEnd || peek().kind == TokenKind::kBlockEnd ||
            at_operator(")")) {
            break;
        }
        ExprPtr item = parse_expression();
        if (!item) return nullptr;
        tuple->items.push_back(std::move(item));
    }
    return tuple;
}

// Targets are names, comma lists of them and parenthesised groups, so "(a, b), c" nests a tuple
// inside a tuple. Only at the top level may a name take one ".attr"; inside parentheses the
// recursion passes false. Every node made here carries the line of the target's first token.
ExprPtr Parser::parse_assign_target(bool allow_attribute) {
    const uint32_t line = peek().line;
    auto parse_one = [&]() -> ExprPtr {
        if (skip_operator("(")) {
            ExprPtr inner = parse_assign_target(false);
            if (!inner || !expect_operator(")")) return nullptr;
            return inner;
        }
        std::string_view name;
        if (!expect_name(name)) return nullptr;
        auto node = make(ExprKind::kName, line);
        node->name = name;
        if (allow_attribute && at_operator(".")) {
            next();
            auto attr = make(ExprKind::kGetAttr, line);
            if (!expect_name(attr->name)) return nullptr;
            attr->left = std::move(node);
            return attr;
        }
        return node;
    };
    // The guard comes before parse_one runs, so each parenthesised level of a nested target counts
    // against the nesting limit.
    DepthGuard guard(*this);
    if (!guard.ok()) return nullptr;
    ExprPtr first = parse_one();
    if (!first || !at_operator(",")) return first;
    auto tuple = make(ExprKind::kTuple, line);
    tuple->items.push_back(std::move(first));
    while (skip_operator(",")) {
        // A comma followed by anything but a name or "(" ends the list, which allows a trailing
        // comma before "=".
        if (peek().kind != TokenKind::kName && !at_operator("(")) break;
        ExprPtr item = parse_one();
        if (!item) return nullptr;
        tuple->items.push_back(std::move(item));
    }
    return tuple;
}

// A left-associative chain `operand (word operand)*`, built as a loop so a long chain uses no
// stack; its length is charged to the chain guard.
ExprPtr Parser::parse_logic_chain(std::string_view word, ExprKind kind,
                                  ExprPtr (Parser::*operand)()) {
    // The first operand is parsed before the chain guard exists, so only the operators found after
    // it are charged: "a or b or c" builds Or(Or(a, b), c) and charges two levels.
    ExprPtr node = (this->*operand)();
    ChainGuard chain(*this);
    while (node && at_name(word)) {
        if (!chain.add()) return nullptr;
        auto bin = make(kind, next().line);
        bin->left = std::move(node);
        bin->right = (this->*operand)();
        // A null operand means the error is already recorded; returning drops the partial chain.
        if (!bin->right) return nullptr;
        node = std::move(bin);
    }
    return node;
}

// Or takes and-expressions as operands, so "a or b and c" is Or(a, And(b, c)).
ExprPtr Parser::parse_or() {
    return parse_logic_chain("or", ExprKind::kOr, &Parser::parse_and);
}

// And takes not-expressions as operands, so "not a and b" is And(Not(a), b).
ExprPtr Parser::parse_and() {
    return parse_logic_chain("and", ExprKind::kAnd, &Parser::parse_not);
}

// Each prefix "not" nests one unary node under its own depth guard, so "not not x" is Not(Not(x));
// without "not" the comparison level is parsed directly.
ExprPtr Parser::parse_not() {
    if (!at_name("not")) return parse_compare();
    DepthGuard guard(*this);
    if (!guard.ok()) return nullptr;
    auto node = make(ExprKind::kUnary, next().line);
    node->op = Op::kNot;
    node->left = parse_not();
    return node->left ? std::move(node) : nullptr;
}

// Chained comparisons make one flat node: "a < b <= c" is a compare node with left a and
// comparisons [(Lt, b), (Le, c)]. The flat list adds no tree depth, so no chain guard is used. A
// lone operand is returned unwrapped.
ExprPtr Parser::parse_compare() {
    const uint32_t line = peek().line;
    ExprPtr first = parse_math1();
    if (!first) return nullptr;
    ExprPtr node;
    while (true) {
        Op op{};
        bool found = false;
        if (peek().kind == TokenKind::kOperator) {
            for (const auto& entry : kCompareOperators) {
                if (peek().text == entry.text) {
                    op = entry.op;
                    found = true;
                }
            }
            // Only a comparison operator is consumed; any other operator, such as ")", ends the
            // chain and is left for the caller.
            if (found) next();
        } else if (at_name("in")) {
            next();
            op = Op::kIn;
            found = true;
        } else if (at_name("not") && peek(1).kind == TokenKind::kName && peek(1).text == "in") {
            next();
            next();
            op = Op::kNotIn;
            found = true;
        }
        if (!found) break;
        ExprPtr operand = parse_math1();
        if (!operand) return nullptr;
        if (!node) {
            node = make(ExprKind::kCompare, line);
            node->left = std::move(first);
        }
        node->extras().comparisons.emplace_back(op, std::move(operand));
    }
    return node ? std::move(node) : std::move(first);
}

namespace {

// One left-associative binary level: operands come from `operand`, operators from `ops`.
template <typename Next>
ExprPtr parse_binary_level(Parser& parser, std::initializer_list<OperatorEntry> ops, Next operand) {
    ExprPtr node = operand();
    ChainGuard chain(parser);
    while (node && parser.peek().kind == TokenKind::kOperator) {
        const OperatorEntry* match = nullptr;
        for (const auto& entry : ops) {
            // An entry must equal the token's whole text, so "//" is never taken for "/".
            if (parser.peek().text == entry.text) match = &entry;
        }
        // An operator of another level ends this chain and is left for the level that owns it: "1
        // - 2 - 3" builds Sub(Sub(1, 2), 3) and charges two chain levels.
        if (match == nullptr) break;
        if (!chain.add()) return nullptr;
        auto bin = make(ExprKind::kBinary, parser.next().line);
        bin->op = match->op;
        bin->left = std::move(node);
        bin->right = operand();
        if (!bin->right) return nullptr;
        node = std::move(bin);
    }
    return node;
}

}  // namespace

// Each level takes the next tighter one as its operand, so "~" binds tighter than "+" and "-": "a
// + b ~ c" is Add(a, Concat(b, c)).
ExprPtr Parser::parse_math1() {
    return parse_binary_level(*this, {{"+", Op::kAdd}, {"-", Op::kSub}},
                              [this] { return parse_concat(); });
}

// Concatenation operands are the multiplicative level, so "a ~ b * c" concatenates a with b * c.
ExprPtr Parser::parse_concat() {
    return parse_binary_level(*this, {{"~", Op::kConcat}}, [this] { return parse_math2(); });
}

// Multiplicative operands are powers, so "2 * 3 ** 2" multiplies 2 by 3 ** 2.
ExprPtr Parser::parse_math2() {
    return parse_binary_level(
        *this, {{"*", Op::kMul}, {"/", Op::kDiv}, {"//", Op::kFloorDiv}, {"%", Op::kMod}},
        [this] { return parse_pow(); });
}

// The same left-associative loop builds powers, so "2 ** 3 ** 2" parses as Pow(Pow(2, 3), 2); the
// operands are unary expressions together with their filters and tests.
ExprPtr Parser::parse_pow() {
    return parse_binary_level(*this, {{"**", Op::kPow}}, [this] { return parse_unary(true); });
}

// A sign recurses with with_filter false, so filters and tests attach once, to the outermost unary
// node: "-x | abs" becomes abs(Neg(x)). Signs bind tighter than "**" here, so "-2 ** 2" is
// Pow(Neg(2), 2). Without a sign the primary gets its postfixes first, so "a.b | f" filters a.b.
ExprPtr Parser::parse_unary(bool with_filter) {
    DepthGuard guard(*this);
    if (!guard.ok()) return nullptr;
    ExprPtr node;
    if (at_operator("-") || at_operator("+")) {
        node = make(ExprKind::kUnary, peek().line);
        // Consumes the sign; "-" gives Neg and "+" gives Pos.
        node->op = next().text == "-" ? Op::kNeg : Op::kPos;
        node->left = parse_unary(false);
        if (!node->left) return nullptr;
    } else {
        node = parse_primary();
        if (!node) return nullptr;
        node = parse_postfix(std::move(node));
    }
    if (node && with_filter) node = parse_filter_and_tests(std::move(node));
    return node;
}

// Each primary is one level under the depth guard. The names true/True, false/False and none/None
// become constants. Adjacent string literals join into one constant, so "'a' 'b'" is "ab". In
// parentheses, "()" is an empty tuple, "(a)" is just a, and "(a, b)" is a tuple. Any other token
// fails with "unexpected ...".
ExprPtr Parser::parse_primary() {
    DepthGuard guard(*this);
    if (!guard.ok()) return nullptr;
    const Token& token = peek();
    const uint32_t line = token.line;
    switch (token.kind) {
        case TokenKind::kName: {
            next();
            const std::string_view name = token.text;
            auto node = make(ExprKind::kConst, line);
            if (name == "true" || name == "True") {
                node->constant = Value::boolean(true);
            } else if (name == "false" || name == "False") {
                node->constant = Value::boolean(false);
            } else if (name == "none" || name == "None") {
                node->constant = Value::none();
            } else {
                // The node was made as a constant and is turned into a name here.
                node->kind = ExprKind::kName;
                node->name = name;
                // Inside a macro body, a reference to varargs, kwargs or caller is recorded on the
                // innermost macro being parsed; once set, a flag stays set.
                if (!macros_.empty()) {
                    MacroDef& macro = *macros_.back();
                    macro.uses_varargs |= name == "varargs";
                    macro.uses_kwargs |= name == "kwargs";
                    macro.uses_caller |= name == "caller";
                }
            }
            return node;
        }
        case TokenKind::kString: {
            std::string text = next().decoded;
            while (peek().kind == TokenKind::kString) text += next().decoded;
            auto node = make(ExprKind::kConst, line);
            node->constant = Value::string(std::move(text));
            return node;
        }
        case TokenKind::kInteger: {
            auto node = make(ExprKind::kConst, line);
            node->constant = Value::integer(next().integer);
            return node;
        }
        case TokenKind::kFloat: {
            auto node = make(ExprKind::kConst, line);
            node->constant = Value::number(next().number);
            return node;
        }
        case TokenKind::kOperator:
            if (skip_operator("(")) {
                if (skip_operator(")")) return make(ExprKind::kTuple, line);
                ExprPtr inner = parse_tuple_or_expression();
                if (!inner) return nullptr;
                if (!expect_operator(")")) return nullptr;
                return inner;
            }
            if (skip_operator("[")) return parse_sequence(ExprKind::kList, "]", line);
            if (skip_operator("{")) return parse_dict(line);
            break;
        default:
            break;
    }
    return fail_unexpected("");
}

// The opening bracket is already consumed. Items need commas between them, and one comma may
// trail: "[1,]" reads 1, takes the comma and finds "]". "[1 2]" fails with "expected ',', got
// '2'", and "[,]" fails because "," cannot start an expression. Items are single expressions, so a
// bare tuple cannot be an item.
ExprPtr Parser::parse_sequence(ExprKind kind, std::string_view closer, uint32_t line) {
    auto node = make(kind, line);
    while (!skip_operator(closer)) {
        if (!node->items.empty() && !expect_operator(",")) return nullptr;
        if (skip_operator(closer)) break;
        ExprPtr item = parse_expression();
        if (!item) return nullptr;
        node->items.push_back(std::move(item));
    }
    return node;
}

// Keys and values go into items in pairs, each key at an even index and its value right after it,
// so {"a": 1, "b": 2} gives four items. The separators work as in parse_sequence, so a trailing
// comma is allowed.
ExprPtr Parser::parse_dict(uint32_t line) {
    auto node = make(ExprKind::kDict, line);
    while (!skip_operator("}")) {
        if (!node->items.empty() && !expect_operator(",")) return nullptr;
        if (skip_operator("}")) break;
        ExprPtr key = parse_expression();
        if (!key || !expect_operator(":")) return nullptr;
        ExprPtr value = parse_expression();
        if (!value) return nullptr;
        node->items.push_back(std::move(key));
        node->items.push_back(std::move(value));
    }
    return node;
}

// A chain level is charged on every pass, including the last one that finds no postfix, and the
// guard returns them all at the end, so "a.b(c)[d]" charges four levels while it is built. Each
// node's line is that of its postfix operator. An integer after a dot is an index, so "x.0" builds
// the same node as "x[0]".
ExprPtr Parser::parse_postfix(ExprPtr node) {
    ChainGuard chain(*this);
    while (node) {
        if (!chain.add()) return nullptr;
        const uint32_t line = peek().line;
        if (skip_operator(".")) {
            auto attr = make(ExprKind::kGetAttr, line);
            if (peek().kind == TokenKind::kInteger) {
                attr->kind = ExprKind::kGetItem;
                attr->right = make(ExprKind::kConst, line);
                attr->right->constant = Value::integer(next().integer);
            } else if (!expect_name(attr->name)) {
                return nullptr;
            }
            attr->left = std::move(node);
            node = std::move(attr);
        } else if (skip_operator("[")) {
            // The "[" is already consumed; parse_subscript reads through the closing "]".
            node = parse_subscript(std::move(node));
        } else if (skip_operator("(")) {
            auto call = make(ExprKind::kCall, line);
            call->left = std::move(node);
            if (!parse_call_arguments(*call)) return nullptr;
            node = std::move(call);
        } else {
            break;
        }
    }
    return node;
}

// Runs after "[". A plain key gives a GetItem, and "x[a, b]" uses the tuple as the key. Otherwise
// the node is a slice whose three items are start, stop and step, each null when omitted: "x[1:]"
// gives {1, null, null}, "x[:3]" gives {null, 3, null} and "x[::2]" gives {null, null, 2}.
ExprPtr Parser::parse_subscript(ExprPtr node) {
    const uint32_t line = peek().line;
    ExprPtr start;
    if (!at_operator(":")) {
        start = parse_tuple_or_expression();
        if (!start) return nullptr;
        if (skip_operator("]")) {
            auto item = make(ExprKind::kGetItem, line);
            item->left = std::move(node);
            item->right = std::move(start);
            return item;
        }
    }
    auto slice = make(ExprKind::kSlice, line);
    slice->left = std::move(node);
    slice->items.resize(3);
    slice->items[0] = std::move(start);
    if (!expect_operator(":")) return nullptr;
    if (!at_operator("]") && !at_operator(":")) {
        slice->items[1] = parse_expression();
        if (!slice->items[1]) return nullptr;
    }
    // The second colon is consumed even when no step follows, so "x[1::]" has a null step.
    if (skip_operator(":") && !at_operator("]")) {
        slice->items[2] = parse_expression();
        if (!slice->items[2]) return nullptr;
    }
    if (!expect_operator("]")) return nullptr;
    return slice;
}

bool Parser::parse_call_arguments(Expr& call) {
    // Reads go through a const view, so that a call without keywords or unpacking never makes
    // the extras it does not need.
    auto given = [&call]() -> const ExprExtras& { return std::as_const(call).extras(); };
    // Positional arguments come first; keywords and the two unpackings may follow in any order,
    // each unpacking at most once. A trailing comma is allowed, as in "f(a,)". Filters and tests
    // read their arguments through here into the same fields.
    while (!skip_operator(")")) {
        // This is true only while nothing has been read into any of the four places, so no comma
        // is expected before the first argument.
        const bool first = call.items.empty() && given().keywords.empty() && !given().star_args &&
                           !given().star_kwargs;
        if (!first && !expect_operator(",")) {
            return false;
        }
        if (skip_operator(")")) break;
        if (at_operator("*") || at_operator("**")) {
            // next() consumes the "*" or "**", and the token picks the slot to fill.
            ExprPtr& slot =
                next().text == "*" ? call.extras().star_args : call.extras().star_kwargs;
            if (slot) {
                fail("repeated argument unpacking");
                return false;
            }
            slot = parse_expression();
            if (!slot) return false;
            continue;
        }
        // A keyword needs a name followed by a token that is exactly "=", so "f(a == b)" passes
        // one positional comparison.
        if (peek().kind == TokenKind::kName && peek(1).kind == TokenKind::kOperator &&
            peek(1).text == "=") {
            KeywordArg keyword{next().text, nullptr};
            next();
            keyword.value = parse_expression();
            if (!keyword.value) return false;
            call.extras().keywords.push_back(std::move(keyword));
            continue;
        }
        // For example "f(x=1, 2)" and "f(*a, 2)" fail here.
        if (!given().keywords.empty() || given().star_args || given().star_kwargs) {
            fail("positional argument follows keyword argument or unpacking");
            return false;
        }
        ExprPtr arg = parse_expression();
        if (!arg) return false;
        call.items.push_back(std::move(arg));
    }
    return true;
}

// Reads a name with optional ".part" suffixes into one node for a filter or test; the callers set
// its kind and line.
ExprPtr Parser::parse_dotted_name() {
    std::string_view name;
    if (!expect_name(name)) return nullptr;
    // Dotted names such as "a.b" are kept whole; the evaluator looks them up as one name.
    while (at_operator(".") && peek(1).kind == TokenKind::kName) {
        next();
        const Token& part = next();
        // The view is widened from the start of the first part to the end of the last part, so it
        // spans the source text between them, dots included.
        name = std::string_view(
            name.data(), static_cast<size_t>(part.text.data() + part.text.size() - name.data()));
    }
    auto node = make(ExprKind::kFilter, peek().line);
    node->name = name;
    return node;
}

// Runs after "|", and the node gets the line of the filter's name. Arguments are optional: "x | f"
// has none, and "x | f(1, k=2)" reads them into the filter node as for a call.
ExprPtr Parser::parse_filter(ExprPtr node) {
    const uint32_t line = peek().line;
    ExprPtr filter = parse_dotted_name();
    if (!filter) return nullptr;
    filter->line = line;
    filter->left = std::move(node);
    if (skip_operator("(") && !parse_call_arguments(*filter)) return nullptr;
    return filter;
}

// Each "|" wraps the value so far: "x | f | g" is g(f(x)), with one chain level per filter. A
// value without "|" is returned as it is.
ExprPtr Parser::parse_filter_chain(ExprPtr value) {
    ChainGuard chain(*this);
    while (value && skip_operator("|")) {
        if (!chain.add()) return nullptr;
        value = parse_filter(std::move(value));
    }
    return value;
}

// The current token is "is"; a following "not" negates the test, as in "x is not none".
ExprPtr Parser::parse_test(ExprPtr node) {
    const uint32_t line = next().line;  // "is"
    const bool negated = skip_name("not");
    ExprPtr test = parse_dotted_name();
    if (!test) return nullptr;
    test->kind = ExprKind::kTest;
    test->line = line;
    test->negated = negated;
    test->left = std::move(node);
    if (skip_operator("(")) {
        if (!parse_call_arguments(*test)) return nullptr;
        return test;
    }
    // One argument may follow without parentheses: "is divisibleby 3", "is sameas none".
    const Token& token = peek();
    // The excluded words continue the enclosing expression, so in "x is even and y" the "and" is
    // not taken as an argument.
    const bool starts_argument =
        token.kind == TokenKind::kString || token.kind == TokenKind::kInteger ||
        token.kind == TokenKind::kFloat ||
        (token.kind == TokenKind::kName && token.text != "else" && token.text != "or" &&
         token.text != "and" && token.text != "if" && token.text != "is" && token.text != "in" &&
         token.text != "not") ||
        (token.kind == TokenKind::kOperator && (token.text == "[" || token.text == "{"));
    // A bare argument is a primary with its postfixes and no operators: in "x is divisibleby 3 +
    // 1" the argument is 3, and "+ 1" is left for the levels above.
    if (starts_argument) {
        ExprPtr arg = parse_primary();
        if (!arg) return nullptr;
        arg = parse_postfix(std::move(arg));
        if (!arg) return nullptr;
        test->items.push_back(std::move(arg));
    }
    return test;
}

// Loops over "| filter", "is test" and "(" calls after a unary operand, wrapping the node each
// time; a chain level is charged only when one of these follows. The "(" case calls a result that
// its own arguments closed, as in "x | f(1)(2)", which calls f's result with 2; a call right after
// a primary is read earlier by parse_postfix.
ExprPtr Parser::parse_filter_and_tests(ExprPtr node) {
    ChainGuard chain(*this);
    while (node) {
        if ((at_operator("|") || at_name("is") || at_operator("(")) && !chain.add()) {
            return nullptr;
        }
        if (at_operator("|")) {
            next();
            node = parse_filter(std::move(node));
        } else if (at_name("is")) {
            node = parse_test(std::move(node));
        } else if (at_operator("(")) {
            const uint32_t line = next().line;
            auto call = make(ExprKind::kCall, line);
            call->left = std::move(node);
            if (!parse_call_arguments(*call)) return nullptr;
            node = std::move(call);
        } else {
            break;
        }
    }
    return node;
}

}  // namespace zelkor::jinja
