// Error kinds, their lines, strict and lenient undefined values, and what callers add to an
// environment: filters, functions and the method hook.
#include <gtest/gtest.h>

#include "test_support.h"

namespace zelkor::jinja {
namespace {

using testing::json_context;
using testing::render_text;

// One expected failure: the template, the kind of error it must raise, the line the error is
// reported on, and a piece of text the detail must contain. Matching only a distinctive fragment
// keeps a case from depending on the full wording.
struct ErrorCase {
    std::string_view source;
    ErrorKind kind;
    uint32_t line;
    std::string_view detail_part;  // text the detail must contain
};

// Renders each source through the shared helper and checks kind, line and detail fragment. The
// ASSERT_FALSE returns from this whole function, so a case that renders successfully skips every
// case after it.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        RenderResult result = render_text(c.source);
        ASSERT_FALSE(result.ok) << c.source << " rendered " << result.output;
        // Kinds are compared as their text so that a mismatch prints readable names on both sides.
        EXPECT_EQ(error_kind_text(result.error.kind), error_kind_text(c.kind)) << c.source;
        EXPECT_EQ(result.error.line, c.line) << c.source;
        EXPECT_NE(result.error.detail.find(c.detail_part), std::string::npos)
            << c.source << " gave " << result.error.detail;
        // A failed render must return no partial output, even when text before the failure, such
        // as "ok\n", would already have been produced.
        EXPECT_TRUE(result.output.empty());
    }
}

TEST(Errors, SyntaxErrorsNameTheirLine) {
    expect_errors({
        {"{% if %}", ErrorKind::kSyntax, 1, "unexpected"},
        {"line\n{{ 1 +", ErrorKind::kSyntax, 2, "end of template"},
        {"a\nb\n{% for x in items %}", ErrorKind::kSyntax, 3, "'endfor'"},
        {"{% endif %}", ErrorKind::kSyntax, 1, "unknown tag 'endif'"},
        {"{% frobnicate %}", ErrorKind::kSyntax, 1, "unknown tag 'frobnicate'"},
        {"{{ 'open }}", ErrorKind::kSyntax, 1, "string"},
        {"{{ 'a\\N{BULLET}' }}", ErrorKind::kSyntax, 1, "\\N character escapes"},
        {"\n{# never closed", ErrorKind::kSyntax, 2, "comment"},
        {"{% raw %}x", ErrorKind::kSyntax, 1, "raw"},
        {"{% raw +%}x{% endraw %}", ErrorKind::kSyntax, 1, "unknown tag 'raw'"},
        {"{{ a b }}", ErrorKind::kSyntax, 1, "end of print statement"},
        {"{{ 99999999999999999999 }}", ErrorKind::kSyntax, 1, "out of range"},
        {"{% block a %}{% endblock %}{% block a %}{% endblock %}", ErrorKind::kSyntax, 1, "twice"},
        {"{% macro m(a=1, b) %}{% endmacro %}", ErrorKind::kSyntax, 1, "non-default"},
        {"{{ f(a=1, 2) }}", ErrorKind::kSyntax, 1, "positional argument follows"},
        {"{{ 1 @ 2 }}", ErrorKind::kSyntax, 1, "unexpected char '@'"},
        {"{{ '\\u12' }}", ErrorKind::kSyntax, 1, "truncated"},
        {"{{ '\\x4", ErrorKind::kSyntax, 1, "truncated"},
        {"{{ (1 }}", ErrorKind::kSyntax, 1, "unexpected"},
        // A syntax error of the tokens is reported before an error of the grammar, even when
        // the grammar fails first or the token error lies inside an unclosed block.
        {"{% if %}\n{{ 'open }}", ErrorKind::kSyntax, 2, "string"},
        {"{% for x in y %}\n\n{{ 1 @ 2 }}", ErrorKind::kSyntax, 3, "unexpected char '@'"},
    });
}

TEST(Errors, LongTemplatesParseAndFailWhereTheyShould) {
    // Tokens are cut as the parser goes; a long expression and many tags run far past what the
    // stream keeps behind the current token.
    std::string sum = "{{ 0";
    // The sum of 0 through 100 is 100 · 101 / 2 = 5050, so all 101 numbers and 100 operators must
    // be parsed and evaluated.
    for (int i = 1; i <= 100; ++i) sum += " + " + std::to_string(i);
    EXPECT_EQ(render_text(sum + " }}").output, "5050");
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "{{ " + std::to_string(i) + " }}\n";
    RenderResult result = render_text(lines + "{{ f(a=1, 2) }}");
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.line, 301u);
    EXPECT_NE(result.error.detail.find("positional argument follows"), std::string::npos);
}

TEST(Errors, RenderErrorsHaveKindsAndLines) {
    // Run-time failures take the line of the failing expression. 9223372036854775807 is the
    // largest signed 64-bit integer, so adding 1 must fail rather than wrap, and 1e22 is too large
    // to become an int. With two extends tags, the first missing parent, 'a.yaml', is the one
    // reported.
    expect_errors({
        {"ok\n{{ missing }}", ErrorKind::kUndefinedValue, 2, "'missing' is undefined"},
        {"{{ name | nosuchfilter }}", ErrorKind::kUnknownFilter, 1, "nosuchfilter"},
        {"\n\n{{ name is nosuchtest }}", ErrorKind::kUnknownTest, 3, "nosuchtest"},
        {"{{ nosuchfunction(1) }}", ErrorKind::kUnknownFunction, 1, "nosuchfunction"},
        {"{{ user.pop('x') }}", ErrorKind::kUnknownMethod, 1, "pop"},
        {"{% include 'nowhere.yaml' %}", ErrorKind::kTemplateNotFound, 1, "nowhere.yaml"},
        {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", ErrorKind::kTooManyArguments, 1, "m"},
        {"{% macro m(a) %}{% endmacro %}{{ m(b=1) }}", ErrorKind::kTooManyArguments, 1, "'b'"},
        {"{{ items | join(',', nosuch=1) }}", ErrorKind::kTooManyArguments, 1, "nosuch"},
        {"{{ 'x' | replace('a') }}", ErrorKind::kMissingArgument, 1, "replace"},
        {"{{ 1 + 'a' }}", ErrorKind::kInvalidOperation, 1, "unsupported operand"},
        {"{{ 1 / 0 }}", ErrorKind::kInvalidOperation, 1, "division by zero"},
        {"{{ 0 ** -1 }}", ErrorKind::kInvalidOperation, 1, "zero to a negative power"},
        {"{{ 1e22 | int }}", ErrorKind::kInvalidOperation, 1, "integer overflow"},
        {"{{ 0.0 ** -2.5 }}", ErrorKind::kInvalidOperation, 1, "zero to a negative power"},
        {"{{ 9223372036854775807 + 1 }}", ErrorKind::kInvalidOperation, 1, "overflow"},
        {"{{ 1 < 'a' }}", ErrorKind::kInvalidOperation, 1, "not supported"},
        {"{% for x in 3 %}{% endfor %}", ErrorKind::kInvalidOperation, 1, "not iterable"},
        {"{% set a, b = [1] %}", ErrorKind::kInvalidOperation, 1, "not enough values"},
        {"{% set x = 1 %}{% set x.y = 2 %}", ErrorKind::kInvalidOperation, 1, "non-namespace"},
        {"{{ name() }}", ErrorKind::kInvalidOperation, 1, "not callable"},
        {"{{ [1, 2] | sort(attribute='x') }}", ErrorKind::kUndefinedValue, 1, "no attribute 'x'"},
        {"{{ [1, 'a'] | sort }}", ErrorKind::kInvalidOperation, 1, "sort"},
        {"{{ {[1]: 2} }}", ErrorKind::kInvalidOperation, 1, "unhashable"},
        {"{{ '%d' % 'x' }}", ErrorKind::kInvalidOperation, 1, "real number"},
        {"{{ '%s %s' % (1,) }}", ErrorKind::kInvalidOperation, 1, "not enough arguments"},
        {"{% for x in items %}{{ loop() }}{% endfor %}", ErrorKind::kInvalidOperation, 1,
         "not recursive"},
        {"{% extends 'a.yaml' %}{% extends 'b.yaml' %}", ErrorKind::kTemplateNotFound, 1, "a.yaml"},
    });
}

// Helper arguments are checked before use: truncate rejects a length below 3, wordwrap rejects
// width 0, and xmlattr rejects keys containing spaces or slashes, non-string keys and non-mapping
// input. filesizeformat refuses '0x10' as well as 'x', so hexadecimal text does not count as a
// number.
TEST(Errors, BadArgumentsOfTextHelpers) {
    expect_errors({
        {"{{ s | truncate(2) }}", ErrorKind::kInvalidOperation, 1, "expected length >= 3"},
        {"{{ s | truncate(5, leeway=-1) }}", ErrorKind::kInvalidOperation, 1, "leeway >= 0"},
        {"{{ 'x' | center('a') }}", ErrorKind::kInvalidOperation, 1, "width must be an integer"},
        {"{{ s | wordwrap(0) }}", ErrorKind::kInvalidOperation, 1, "invalid width 0"},
        {"{{ {'a b': 1} | xmlattr }}", ErrorKind::kInvalidOperation, 1, "Invalid character"},
        {"{{ {'a/': 1} | xmlattr }}", ErrorKind::kInvalidOperation, 1, "Invalid character"},
        {"{{ {1: 1} | xmlattr }}", ErrorKind::kInvalidOperation, 1, "must be strings"},
        {"{{ items | xmlattr }}", ErrorKind::kInvalidOperation, 1, "mapping"},
        {"{{ 'x' | filesizeformat }}", ErrorKind::kInvalidOperation, 1, "could not convert"},
        {"{{ '0x10' | filesizeformat }}", ErrorKind::kInvalidOperation, 1, "could not convert"},
        {"{{ s | urlize(trim_url_limit='a') }}", ErrorKind::kInvalidOperation, 1, "integer"},
        {"{{ user | random }}", ErrorKind::kInvalidOperation, 1, "expects a sequence"},
        {"{{ missing | random }}", ErrorKind::kUndefinedValue, 1, "'missing' is undefined"},
        {"{{ cycler() }}", ErrorKind::kMissingArgument, 1, "at least one item"},
        {"{{ cycler(1).next(2) }}", ErrorKind::kTooManyArguments, 1, "next"},
        {"{{ joiner()(1) }}", ErrorKind::kTooManyArguments, 1, "joiner"},
        {"{{ lipsum(1, min=5, max=5) }}", ErrorKind::kInvalidOperation, 1, "min must be below"},
    });
}

TEST(Errors, StrictUndefinedFailsEveryUseButTheSafeOnes) {
    // Every ordinary use of an undefined name fails: printing, looping, truth tests, attribute and
    // item access, concatenation, membership, comparison, filters and negation. A macro parameter
    // left unprovided fails the same way when it is read.
    expect_errors({
        {"{{ missing }}", ErrorKind::kUndefinedValue, 1, "'missing' is undefined"},
        {"{% for x in missing %}{% endfor %}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{% if missing %}{% endif %}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ missing.attr }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ missing['key'] }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ user.nope }}", ErrorKind::kUndefinedValue, 1, "'dict object' has no attribute 'nope'"},
        {"{{ items[7] }}", ErrorKind::kUndefinedValue, 1, "no element 7"},
        {"{{ missing ~ 'x' }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ 'a' in missing }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ missing == 1 }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ missing | upper }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{{ not missing }}", ErrorKind::kUndefinedValue, 1, "missing"},
        {"{% macro m(a) %}{{ a }}{% endmacro %}{{ m() }}", ErrorKind::kUndefinedValue, 1,
         "parameter 'a' was not provided"},
    });
    // These forms tolerate undefined values: the defined and undefined tests, the default filter,
    // and the items filter, which yields an empty list. An inline if without else yields a value
    // that, unlike a missing name, can be tested for membership and gives False.
    RenderResult safe = render_text(
        "{{ missing is defined }} {{ missing | default('d') }} {{ user.nope is undefined }} "
        "{{ missing | items | list }} {{ 'a' in (name if false) }}");
    ASSERT_TRUE(safe.ok) << safe.error.full_message();
    EXPECT_EQ(safe.output, "False d True [] False");
}

TEST(Errors, LenientUndefinedPrintsNothing) {
    // A default Environment, with no undefined mode set, is lenient. A missing name prints as
    // nothing, loops over it zero times, is false, concatenates as empty and contains nothing,
    // which together give "[]zFalse".
    Environment env;
    Error error;
    ASSERT_TRUE(env.compile("t",
                            "[{{ missing }}]{% for x in missing %}x{% endfor %}"
                            "{% if missing %}y{% endif %}{{ missing ~ 'z' }}{{ 'a' in missing }}",
                            error));
    RenderResult result = env.render("t", Map());
    ASSERT_TRUE(result.ok) << result.error.full_message();
    EXPECT_EQ(result.output, "[]zFalse");
    // Leniency does not cover reading an attribute of an undefined value; that still fails with
    // the undefined-value kind.
    ASSERT_TRUE(env.compile("u", "{{ missing.attr }}", error));
    EXPECT_EQ(env.render("u", Map()).error.kind, ErrorKind::kUndefinedValue);
}

TEST(Errors, MessageFormsCarryKindDetailNameAndLine) {
    // The braced fields are, in order, kind, detail, template name and line. message() joins the
    // kind's text and the detail, and full_message() adds the name and line in parentheses.
    Error error{ErrorKind::kUndefinedValue, "'x' is undefined", "f.yaml", 3};
    EXPECT_EQ(error.message(), "undefined value: 'x' is undefined");
    EXPECT_EQ(error.full_message(), "undefined value: 'x' is undefined (in f.yaml, line 3)");
    Error bare;
    bare.kind = ErrorKind::kSyntax;
    // With no detail, name or line set, full_message is the kind's text alone, with no colon and
    // no parentheses.
    EXPECT_EQ(bare.full_message(), "syntax error");
}

TEST(CallerFunctions, FiltersReplaceBuiltinsAndReportVerbatim) {
    Environment env;
    env.set_undefined_mode(UndefinedMode::kStrict);
    // A filter added under a built-in's name replaces the built-in: 'a' | upper gives
    // "replaced:a", not "A".
    env.add_filter("upper", [](Call& call, Value& out) {
        out = Value::string("replaced:" + to_text(call.args[0]));
        return true;
    });
    // call.fail returns false, and its words become the error detail unchanged. The engine
    // supplies the line and the template name, as the checks below show.
    env.add_filter("fails", [](Call& call, Value&) {
        return call.fail(ErrorKind::kInvalidOperation, "the caller's own words");
    });
    env.add_filter("pad", [](Call& call, Value& out) {
        // keyword() returns null when the keyword was not passed, so a bare pad prints "none".
        const Value* width = call.keyword("width");
        out = Value::string(to_text(call.args[0]) + "|" + (width ? to_text(*width) : "none"));
        return true;
    });
    Error error;
    ASSERT_TRUE(
        env.compile("ok", "{{ 'a' | upper }} {{ 'b' | pad(width=3) }} {{ 'c' | pad }}", error));
    RenderResult ok = env.render("ok", Map());
    ASSERT_TRUE(ok.ok) << ok.error.full_message();
    EXPECT_EQ(ok.output, "replaced:a b|3 c|none");

    ASSERT_TRUE(env.compile("bad", "\n{{ 'x' | fails }}", error));
    RenderResult bad = env.render("bad", Map());
    EXPECT_EQ(bad.error.kind, ErrorKind::kInvalidOperation);
    EXPECT_EQ(bad.error.detail, "the caller's own words");
    EXPECT_EQ(bad.error.line, 2u);
    EXPECT_EQ(bad.error.template_name, "bad");

    // A keyword the filter never reads, here depth, is reported as too many arguments and named in
    // the detail, so unread keywords are not silently dropped.
    ASSERT_TRUE(env.compile("unread", "{{ 'x' | pad(width=1, depth=2) }}", error));
    RenderResult unread = env.render("unread", Map());
    EXPECT_EQ(unread.error.kind, ErrorKind::kTooManyArguments);
    EXPECT_NE(unread.error.detail.find("depth"), std::string::npos);
}

TEST(CallerFunctions, GlobalsAndContextFunctions) {
    Environment env;
    env.add_function("twice", [](Call& call, Value& out) {
        // twice checks its own arity, and its detail reaches the caller word for word, as the
        // render of "{{ twice() }}" shows.
        if (call.args.size() != 1) return call.fail(ErrorKind::kMissingArgument, "twice needs one");
        std::string text;
        if (!call.text(call.args[0], text)) return false;
        out = Value::string(text + text);
        return true;
    });
    // add_global makes version visible to every template of this environment without it being in
    // the render context.
    env.add_global("version", Value::integer(7));
    Map context;
    // A callable can also come in through the render context: make_function wraps the lambda as a
    // function Value under the name shout.
    context.set(Value::string("shout"), make_function("shout", [](Call& call, Value& out) {
                    out = Value::string(to_text(call.args.at(0)) + "!");
                    return true;
                }));
    Error error;
    ASSERT_TRUE(env.compile("t", "{{ twice('ab') }} {{ version }} {{ shout('hi') }}", error));
    RenderResult result = env.render("t", context);
    ASSERT_TRUE(result.ok) << result.error.full_message();
    EXPECT_EQ(result.output, "abab 7 hi!");
    ASSERT_TRUE(env.compile("u", "{{ twice() }}", error));
    RenderResult missing = env.render("u", context);
    EXPECT_EQ(missing.error.kind, ErrorKind::kMissingArgument);
    EXPECT_EQ(missing.error.detail, "twice needs one");
}

TEST(CallerFunctions, MethodHookAnswersWhatTheEngineDoesNot) {
    Environment env;
    env.set_undefined_mode(UndefinedMode::kStrict);
    std::vector<std::string> seen;
    // The hook only gets methods the engine does not answer itself. 'Ab'.lower() never reaches it,
    // which is why seen holds just the three get calls.
    env.set_method_hook(
        [&seen](Call& call, const Value& receiver, std::string_view method, Value& out) {
            // An undefined receiver is marked so the test can show that strict mode still routes
            // missing.get to the hook instead of failing first.
            seen.push_back(std::string(method) + (receiver.is_undefined() ? ":undefined" : ""));
            if (method == "items") {
                // expect_args(0, 0, ...) makes user.items(1) fail as too many arguments. pairs
                // fails with an invalid operation on a string receiver, as 'text'.items() shows.
                return call.expect_args(0, 0, "items") && call.pairs(receiver, out);
            }
            if (method == "get") {
                Value found;
                // The default is used when the receiver is undefined, no key was passed, or the
                // key is not found. It is the second argument if given, otherwise none, so
                // missing.get('x', 'd') gives "d".
                if (!receiver.is_undefined() && !call.args.empty() &&
                    call.lookup_item(receiver, call.args[0], found)) {
                    out = found;
                } else {
                    out = call.args.size() > 1 ? call.args[1] : Value::none();
                }
                return true;
            }
            // Any other method falls back to the engine's unknown-method error, which names the
            // method, as user.pop() shows.
            return call.fail_unknown_method(receiver, method);
        });
    Error error;
    ASSERT_TRUE(env.compile("t",
                            "{{ user.get('name') }} {{ user.get('x', 5) }} "
                            "{{ missing.get('x', 'd') }} {{ 'Ab'.lower() }}",
                            error));
    RenderResult result = env.render("t", json_context(testing::kStandardContext));
    ASSERT_TRUE(result.ok) << result.error.full_message();
    // "ann" comes from user's name in the standard context, 5 is the default for the absent key x,
    // and "ab" is the engine's own lower().
    EXPECT_EQ(result.output, "ann 5 d ab");
    EXPECT_EQ(seen, (std::vector<std::string>{"get", "get", "get:undefined"}));

    ASSERT_TRUE(env.compile("pairs", "{{ user.items() }}", error));
    EXPECT_EQ(env.render("pairs", json_context(testing::kStandardContext)).output,
              "[('name', 'ann'), ('age', 30)]");
    ASSERT_TRUE(env.compile("extra", "{{ user.items(1) }}", error));
    EXPECT_EQ(env.render("extra", json_context(testing::kStandardContext)).error.kind,
              ErrorKind::kTooManyArguments);
    ASSERT_TRUE(env.compile("nomap", "{{ 'text'.items() }}", error));
    EXPECT_EQ(env.render("nomap", Map()).error.kind, ErrorKind::kInvalidOperation);

    ASSERT_TRUE(env.compile("u", "{{ user.pop() }}", error));
    RenderResult unknown = env.render("u", json_context(testing::kStandardContext));
    EXPECT_EQ(unknown.error.kind, ErrorKind::kUnknownMethod);
    EXPECT_NE(unknown.error.detail.find("'pop'"), std::string::npos);
}

}  // namespace
}  // namespace zelkor::jinja
