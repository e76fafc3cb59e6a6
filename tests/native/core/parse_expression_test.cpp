/*
 * Checks how parse_expression turns a parsed YAML node into an Expr tree, and which diagnostics it
 * records along the way. Each test writes YAML text and passes it through the local parse helper,
 * which runs base::parse_yaml and then parse_expression. The resulting Expr and Diagnostics are
 * compared with values assembled from small builder helpers. The cases cover scalars and ${...}
 * interpolation, recognition of fn:: builtin keys in miscased and reserved forms, the fallback
 * when a builtin's argument has the wrong shape, and the argument forms of fn::invoke,
 * fn::assetArchive and fn::starlark. Diagnostics are compared as whole ordered lists, so both
 * their order and their error flag matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/yaml.h"
#include "core/ast/expression.h"

namespace zelkor::core {
namespace {

// Pairs an expression with the diagnostics produced while building it; parse_expression writes
// into the diagnostics member it is handed.
struct Parsed {
    Expr expr;
    Diagnostics diagnostics;
};

// Parses a YAML document and reads its root as an expression.
Parsed parse(const std::string& yaml) {
    // EXPECT_TRUE is non-fatal, so a YAML syntax failure is reported but parse_expression still
    // runs on the root, and the expression checks that follow report their own mismatch as well.
    const base::YamlParseResult document = base::parse_yaml(yaml);
    EXPECT_TRUE(document.ok) << yaml << ": " << document.error;
    Parsed parsed;
    parsed.expr = parse_expression(document.root, parsed.diagnostics);
    return parsed;
}

Expr str(const char* text) {
    return expr::String{text};
}
Expr num(double value) {
    return expr::Number{value};
}
Expr sym(const char* name) {
    // A symbol is a property access whose path is a single Name accessor, which is what '${x}'
    // parses to.
    return expr::Symbol{PropertyAccess{{{accessor::Name{name}}}}};
}
Expr list(std::vector<Expr> items) {
    return expr::List{std::move(items)};
}
Expr object(std::vector<expr::ObjectEntry> entries) {
    return expr::Object{std::move(entries)};
}

// The third Diagnostic field is true here, marking an error; the miscase and reserved helpers pass
// false for warnings.
Diagnostic error(const char* message, const char* detail = "") {
    return Diagnostic{message, detail, true};
}

// Detail text expected on every miscapitalization warning in these tests, matched exactly against
// what the parser produces.
const char* const kCamelCaseDetail =
    "A future version of Zelkor YAML will enforce camelCase fields. See "
    "https://issues.zelkor.example/zelkor-yaml/camel-case-fields for details.";

// Expected when a builtin key differs from its canonical spelling only in letter case; the builtin
// is still built, so 'FN::JOIN' gives a Join together with this warning naming 'fn::join'.
Diagnostic miscase(const std::string& key, const std::string& canonical) {
    return Diagnostic{"'" + key + "' looks like a miscapitalization of '" + canonical + "'",
                      kCamelCaseDetail, false};
}

// Expected for a key that starts with fn:: but is neither a builtin nor a usable invoke token;
// such a key stays an ordinary object entry, as the 'fn::joinx' and bare 'fn::' cases show.
Diagnostic reserved(const std::string& key) {
    return Diagnostic{"'fn::' is a reserved prefix",
                      "If you need to use the raw key '" + key +
                          "', please open an issue at https://issues.zelkor.example/zelkor-yaml",
                      false};
}

TEST(ParseExpression, Scalars) {
    struct Case {
        const char* yaml;
        Expr expr;
    };
    // '$$' collapses to one literal dollar only when the string also holds a real interpolation:
    // '$${x}' stays as written, while in '$$${x}' the pair becomes '$' before ${x}. A lone
    // interpolation becomes a Symbol, and several become an Interpolate whose parts each pair a
    // literal prefix with an access. The unsigned 64-bit maximum is read as a double.
    const std::vector<Case> cases = {
        {"~", expr::Null{}},
        {"true", expr::Bool{true}},
        {"-3", num(-3)},
        {"18446744073709551615", num(18446744073709551615.0)},
        {"2.5", num(2.5)},
        {"'$'", str("$")},
        {"'$${x}'", str("$${x}")},  // no interpolation: both dollars stay
        {"'$$ ${x}'", expr::Interpolate{{{"$ ", PropertyAccess{{{accessor::Name{"x"}}}}}}}},
        {"'$$${x}'", expr::Interpolate{{{"$", PropertyAccess{{{accessor::Name{"x"}}}}}}}},
        {"'${x}'", sym("x")},
        {"'${}'", expr::Symbol{}},
        {"'${x}${y}'", expr::Interpolate{{{"", PropertyAccess{{{accessor::Name{"x"}}}}},
                                          {"", PropertyAccess{{{accessor::Name{"y"}}}}}}}},
        {"'$x'", str("$x")},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.yaml);
        EXPECT_EQ(parsed.expr, c.expr) << c.yaml;
        // Every scalar here must parse with no diagnostic at all.
        EXPECT_TRUE(parsed.diagnostics.empty()) << c.yaml;
    }
}

// A failed interpolation falls back to a string. When the whole text is one bad access, the raw
// text is kept. When the tail is unterminated, only the text before it is kept, with '$$' already
// collapsed, giving 'a$b '.
TEST(ParseExpression, FaultyInterpolationKeepsWhatCameBefore) {
    Parsed whole = parse("'${[0]}'");
    EXPECT_EQ(whole.expr, str("${[0]}"));
    EXPECT_EQ(whole.diagnostics,
              Diagnostics{error("the root property must be a string subscript or a name")});
    Parsed tail = parse("'a$$b ${x'");
    EXPECT_EQ(tail.expr, str("a$b "));
    EXPECT_EQ(tail.diagnostics, Diagnostics{error("unterminated interpolation")});
}

TEST(ParseExpression, BuiltinKeyRecognition) {
    struct Case {
        const char* yaml;
        Expr expr;
        Diagnostics diagnostics;
    };
    // Builtin keys match case-insensitively, but only when the key is the mapping's sole entry;
    // with a sibling key the whole mapping stays a plain object. Any other fn:: key whose
    // remainder is three non-empty colon-separated parts becomes an Invoke, and a non-object
    // argument leaves its arguments empty. The four-part and empty-part forms draw the reserved
    // warning. A numeric key is not read as a builtin.
    const std::vector<Case> cases = {
        {"{FN::JOIN: [',', [a]]}",
         expr::Join{str(","), list({str("a")})},
         {miscase("FN::JOIN", "fn::join")}},
        {"{fn::joinx: 1}", object({{str("fn::joinx"), num(1)}}), {reserved("fn::joinx")}},
        {"{'fn::': 1}", object({{str("fn::"), num(1)}}), {reserved("fn::")}},
        {"{fnjoin: 1}", object({{str("fnjoin"), num(1)}}), {}},
        {"{fn::join: [a, b], x: 1}",
         object({{str("fn::join"), list({str("a"), str("b")})}, {str("x"), num(1)}}),
         {}},
        {"{fn::aws:s3:getBucket: {bucket: b}}",
         expr::Invoke{"aws:s3:getBucket", object({{str("bucket"), str("b")}}), {}, {}},
         {}},
        {"{fn::aws:s3:getBucket: b}", expr::Invoke{"aws:s3:getBucket", {}, {}, {}}, {}},
        {"{fn::a:b:c:d: {}}",
         object({{str("fn::a:b:c:d"), object({})}}),
         {reserved("fn::a:b:c:d")}},
        {"{'fn::a::b': 1}", object({{str("fn::a::b"), num(1)}}), {reserved("fn::a::b")}},
        {"{'fn::a:': 1}", object({{str("fn::a:"), num(1)}}), {reserved("fn::a:")}},
        {"{fn::stackReference: ['${bad'], x: 1}",
         object({{str("fn::stackReference"), list({str("${bad")})}, {str("x"), num(1)}}),
         {error("unterminated interpolation")}},
        {"{FN::STACKREFERENCE: '${bad'}",
         expr::Null{},
         {error("fn::stackReference is not supported; use a 'zelkor:zelkor:StackReference' "
                "resource type instead")}},
        {"{1: fn::join}", object({{num(1), str("fn::join")}}), {}},
    };
    // Alone, a stackReference key yields Null with only its unsupported error: there is no miscase
    // warning and no error from the '${bad' argument. Beside a sibling key, its argument is parsed
    // like any object value and reports its own error. On failure the full diagnostic text is
    // printed.
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.yaml);
        EXPECT_EQ(parsed.expr, c.expr) << c.yaml;
        EXPECT_EQ(parsed.diagnostics, c.diagnostics) << c.yaml << "\n"
                                                     << diagnostics_text(parsed.diagnostics);
    }
}

TEST(ParseExpression, ShapeErrorsPutTheArgumentInPlace) {
    struct Case {
        const char* yaml;
        Expr expr;
        Diagnostics diagnostics;
    };
    // When a builtin's argument has the wrong shape, the parsed argument itself replaces the
    // builtin. An invoke object without a function entry, or with a numeric one, counts as missing
    // its name. A numeric starlark 'invoke' also counts as missing, while a numeric 'input' is
    // accepted.
    const std::vector<Case> cases = {
        {"{fn::join: [a, b, c]}",
         list({str("a"), str("b"), str("c")}),
         {error("the argument to fn::join must be a two-valued list")}},
        {"{fn::select: '${xs}'}",
         sym("xs"),
         {error("the argument to fn::select must be a two-valued list")}},
        {"{fn::split: [a]}",
         list({str("a")}),
         {error("The argument to fn::split must be a two-values list")}},
        {"{fn::substring: [s, 1]}",
         list({str("s"), num(1)}),
         {error("the argument to fn::substring must be a three-valued list [string, start, "
                "length]")}},
        // Order: miscase warning, the argument's own diagnostics, then the shape error.
        {"{Fn::Join: ['${a[]}']}",
         list({str("${a[]}")}),
         {miscase("Fn::Join", "fn::join"), error("invalid list index"),
          error("the argument to fn::join must be a two-valued list")}},
        {"{fn::invoke: [f]}",
         list({str("f")}),
         {error("the argument to fn::invoke must be an object containing 'function', "
                "'arguments', 'options', and 'return'")}},
        {"{fn::invoke: {function: 5}}",
         object({{str("function"), num(5)}}),
         {error("missing function name ('function')")}},
        {"{fn::invoke: {}}", object({}), {error("missing function name ('function')")}},
        {"{fn::assetArchive: x}",
         str("x"),
         {error("the argument to fn::assetArchive must be an object")}},
        {"{fn::starlark: x}",
         str("x"),
         {error("the argument to fn::starlark must be an object with 'invoke' and 'input'",
                "Expected:\n  fn::starlark:\n    invoke: function_name\n    input: "
                "${config.value}")}},
        {"{fn::starlark: {input: 1, invoke: 2}}",
         object({{str("input"), num(1)}, {str("invoke"), num(2)}}),
         {error("fn::starlark: missing required 'invoke' field",
                "'invoke' specifies which starlark function to call. Available functions are "
                "defined in the top-level starlark: block.")}},
        {"{fn::starlark: {invoke: f}}",
         object({{str("invoke"), str("f")}}),
         {error("fn::starlark: missing required 'input' field",
                "'input' is the value passed to the starlark function. Use a literal, "
                "interpolation, or object:\n  input: ${config.myValue}")}},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.yaml);
        EXPECT_EQ(parsed.expr, c.expr) << c.yaml;
        EXPECT_EQ(parsed.diagnostics, c.diagnostics) << c.yaml << "\n"
                                                     << diagnostics_text(parsed.diagnostics);
    }
}

// The one-argument builtins are taken as the ExprKind range ToJSON through RemoteArchive minus
// Substring, so this depends on the enum's declaration order. Each of them must accept a list of a
// number and an object with no diagnostic.
TEST(ParseExpression, EveryOneArgumentBuiltinTakesAnyArgument) {
    for (const BuiltinName& builtin : builtin_names()) {
        const ExprKind kind = builtin.kind;
        const bool one_argument = kind >= ExprKind::ToJSON && kind <= ExprKind::RemoteArchive &&
                                  kind != ExprKind::Substring;
        if (!one_argument) {
            continue;
        }
        const Parsed parsed = parse("{" + std::string(builtin.key) + ": [1, {a: b}]}");
        EXPECT_EQ(parsed.expr.kind(), kind) << builtin.key;
        EXPECT_TRUE(parsed.diagnostics.empty()) << builtin.key;
    }
}

// Invoke fields and option names match case-insensitively ('Function', 'DEPENDSON'), and the
// parent interpolation becomes a Symbol. The numeric 'version' and the unknown 'other' leave
// nothing in the result and raise no diagnostic.
TEST(ParseExpression, FullInvokeForm) {
    const Parsed parsed = parse(
        "fn::invoke:\n"
        "  Function: gcp:storage:getBucket\n"
        "  arguments: {name: b}\n"
        "  options: {parent: '${p}', DEPENDSON: [x], version: 1, pluginDownloadURL: u, other: 1}\n"
        "  return: id\n");
    expr::Invoke expected;
    expected.token = "gcp:storage:getBucket";
    expected.arguments = object({{str("name"), str("b")}});
    expected.options.parent = sym("p");
    expected.options.dependsOn = list({str("x")});
    expected.options.pluginDownloadURL = std::string("u");
    expected.return_ = std::string("id");
    EXPECT_EQ(parsed.expr, Expr(expected));
    EXPECT_TRUE(parsed.diagnostics.empty());
}

TEST(ParseExpression, AssetArchiveEntries) {
    const Parsed parsed = parse(
        "fn::assetArchive:\n"
        "  a: {fn::fileAsset: f}\n"
        "  1: {fn::stringAsset: s}\n"
        "  b: plain\n"
        "  c: {fn::assetArchive: {}}\n");
    // Entries are kept in order under their string keys. The numeric key 1 is rejected, so its
    // fileAsset/stringAsset-style value is absent; the plain string 'b' is kept as is, and a
    // nested empty archive is accepted.
    const expr::AssetArchive expected{{
        {"a", expr::FileAsset{str("f")}},
        {"b", str("plain")},
        {"c", expr::AssetArchive{}},
    }};
    EXPECT_EQ(parsed.expr, Expr(expected));
    // The errors follow entry order: first the rejected numeric key, then 'b: plain', which is
    // kept even though it is neither an asset nor an archive.
    EXPECT_EQ(parsed.diagnostics,
              (Diagnostics{error("keys in fn::assetArchive arguments must be string literals"),
                           error("value must be an asset or an archive")}));
}

TEST(ParseExpression, StarlarkCallLaterEntriesWin) {
    // Starlark field names match case-insensitively, and a later duplicate silently overwrites an
    // earlier one, so 'Invoke: g' replaces 'invoke: f'.
    const Parsed parsed = parse("fn::starlark: {invoke: f, input: 1, Invoke: g}");
    EXPECT_EQ(parsed.expr, Expr(expr::Starlark{"g", num(1)}));
    EXPECT_TRUE(parsed.diagnostics.empty());
}

}  // namespace
}  // namespace zelkor::core
