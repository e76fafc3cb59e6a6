/*
 * Exercises parse_template_source, which reads YAML text into a Template plus a list of
 * diagnostics. Top-level sections and most field names match case-insensitively, and a later
 * occurrence of a section replaces an earlier one. A section or field of the wrong shape is
 * reported or skipped while the rest of the document still parses. The tests cover resources with
 * their get and options blocks, config parameters in shorthand and full form, components, and the
 * starlark: functions block. They also check that expression errors interleave with section errors
 * in the order the document is walked.
 */
#include "core/ast/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::core {
namespace {

// The third Diagnostic field marks severity: true for error here, false in warning below.
Diagnostic error(std::string message, std::string detail = "") {
    return Diagnostic{std::move(message), std::move(detail), true};
}
Diagnostic warning(std::string message, std::string detail = "") {
    return Diagnostic{std::move(message), std::move(detail), false};
}

Expr str(const char* text) {
    return expr::String{text};
}

// The shorthand form of a config entry: only the value is set.
ConfigParameter shorthand(const char* text) {
    ConfigParameter parameter;
    // Every other field keeps its default, so equality with a parsed entry also proves that
    // nothing else was set.
    parameter.value = str(text);
    return parameter;
}

TEST(ParseTemplate, TextsThatAreNotOneMapping) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Empty text, a lone comment, a sequence or a scalar each give the same single error. YAML
    // syntax errors and duplicate keys carry the parser's own message and positions after a fixed
    // prefix.
    const Case cases[] = {
        {"", "expected a YAML mapping at the top level"},
        {"# just a comment\n", "expected a YAML mapping at the top level"},
        {"- a\n- b\n", "expected a YAML mapping at the top level"},
        {"plain", "expected a YAML mapping at the top level"},
        {"a: [1\n",
         "failed to parse YAML: did not find expected ',' or ']' at line 2 column 1, "
         "while parsing a flow sequence at line 1 column 4"},
        {"a: 1\na: 2\n", "failed to parse YAML: duplicate entry with key \"a\" at line 2 column 1"},
    };
    for (const Case& c : cases) {
        const ParseResult result = parse_template_source(c.text);
        // On any of these failures the Template must stay entirely default, not partly filled.
        EXPECT_EQ(result.template_, Template{}) << c.text;
        EXPECT_EQ(result.diagnostics, Diagnostics{error(c.message)}) << c.text;
    }
}

TEST(ParseTemplate, SectionsMatchCaseInsensitivelyAndLaterOnesReplace) {
    // 'NAME' sets the name, and the numeric 'name: 5' neither replaces nor clears it. The
    // non-string key 1 and 'runtime' leave no trace. 'Resources: 7' is reported, but the
    // 'resources' mapping after it still supplies the entry. The variable under numeric key 2 is
    // skipped silently. Of the two requiredVersion spellings in one block, the later wins.
    const ParseResult result = parse_template_source(
        "NAME: proj\n"
        "name: 5\n"  // not a string: ignored, not cleared
        "Description: d\n"
        "1: ignored\n"
        "runtime: yaml\n"
        "Resources: 7\n"
        "resources:\n"
        "  b: {type: t:m:B}\n"
        "variables: {v1: 1, 2: skipped}\n"
        "outputs: [x]\n"
        "CONFIGURATION: {c: plain}\n"
        "zelkor: {requiredVersion: '>=1', RequiredVersion: '>=2'}\n");
    const Template& t = result.template_;
    EXPECT_EQ(t.name, "proj");
    EXPECT_EQ(t.description, "d");
    ASSERT_EQ(t.resources.size(), 1u);
    EXPECT_EQ(t.resources[0].logical_name, "b");
    EXPECT_EQ(t.resources[0].type, "t:m:B");
    ASSERT_EQ(t.variables.size(), 1u);
    EXPECT_EQ(t.variables[0].name, "v1");
    ASSERT_EQ(t.config.size(), 1u);
    EXPECT_EQ(t.config[0].parameter, shorthand("plain"));
    // requiredversion holds an expression, so it is compared as a String expression rather than as
    // text.
    EXPECT_EQ(t.requiredversion, str(">=2"));
    // Only section-shape errors are reported; the skipped non-string keys and values raise
    // nothing.
    EXPECT_EQ(result.diagnostics, (Diagnostics{error("resources must be an object"),
                                               error("outputs must be an object")}));
}

TEST(ParseTemplate, KeywordsUseFullLowerCasing) {
    // A Kelvin sign lower-cases to "k".
    const ParseResult result =
        parse_template_source("starlar\xE2\x84\xAA:\n  functions:\n    f: {script: x}\n");
    // Because keyword matching lower-cases the key fully, it selects the starlark section, so its
    // one function is read with no diagnostic.
    ASSERT_EQ(result.template_.starlark.size(), 1u);
    EXPECT_TRUE(result.diagnostics.empty());
}

TEST(ParseTemplate, SectionShapeErrors) {
    const ParseResult result = parse_template_source(
        "config: 1\nvariables: []\nresources: x\noutputs: ~\ncomponents: 3\n");
    // Each section of the wrong type gets its own error, in document order; a null outputs value
    // counts as the wrong type.
    EXPECT_EQ(result.diagnostics,
              (Diagnostics{error("config must be an object"), error("variables must be an object"),
                           error("resources must be an object"), error("outputs must be an object"),
                           error("components must be an object")}));
}

TEST(ParseTemplate, ResourceFields) {
    const ParseResult result = parse_template_source(
        "resources:\n"
        "  five: 5\n"
        "  numbers: {type: 3, name: 4, defaultProvider: 'true'}\n"
        "  full:\n"
        "    Type: gcp:storage:Bucket\n"
        "    name: phys\n"
        "    defaultProvider: false\n"
        "    properties: {a: 1, 2: skipped, b: '${x}'}\n"
        "  single: {properties: '${obj}'}\n"
        "  badget: {get: 1}\n"
        "  get: {get: {ID: i, state: {s: 1}, other: 2}}\n");
    const auto& resources = result.template_.resources;
    // All six entries are kept even when invalid. A non-object resource keeps only its logical
    // name, fields of the wrong type stay unset, and a non-object get becomes an empty
    // ResourceGet.
    ASSERT_EQ(resources.size(), 6u);

    TemplateResource five;
    five.logical_name = "five";
    EXPECT_EQ(resources[0], five);

    // The numeric type and name and the quoted 'true' for defaultProvider are all dropped without
    // a diagnostic; the quoted value is a string, not a boolean.
    EXPECT_EQ(resources[1].type, "");
    EXPECT_FALSE(resources[1].name.has_value());
    EXPECT_FALSE(resources[1].defaultProvider.has_value());

    EXPECT_EQ(resources[2].type, "gcp:storage:Bucket");
    EXPECT_EQ(resources[2].name, std::string("phys"));
    EXPECT_EQ(resources[2].defaultProvider, false);
    // Non-string property keys are dropped, so 'a' and 'b' remain in order, and '${x}' becomes a
    // Symbol.
    const std::vector<NamedExpr> properties = {
        {"a", expr::Number{1}}, {"b", expr::Symbol{PropertyAccess{{{accessor::Name{"x"}}}}}}};
    ASSERT_TRUE(resources[2].properties.is_map());
    EXPECT_EQ(*resources[2].properties.map(), properties);

    // A properties value that is not a mapping is held whole as a single expression instead of a
    // map.
    ASSERT_NE(resources[3].properties.single(), nullptr);
    EXPECT_EQ(resources[3].properties.single()->kind(), ExprKind::Symbol);

    EXPECT_EQ(resources[4].get, (ResourceGet{}));
    // Keys inside get match case-insensitively ('ID'), state becomes named expressions, and the
    // unknown 'other' is ignored.
    EXPECT_EQ(resources[5].get, (ResourceGet{str("i"), {{"s", expr::Number{1}}}}));

    // Only the two shape errors appear; the mistyped fields of 'numbers' add none.
    EXPECT_EQ(result.diagnostics,
              (Diagnostics{error("resource must be an object"), error("get must be an object")}));
}

TEST(ParseTemplate, ResourceOptions) {
    const ParseResult result = parse_template_source(
        "resources:\n"
        "  r:\n"
        "    options:\n"
        "      protect: true\n"
        "      retainOnDelete: 'true'\n"
        "      deleteBeforeReplace: true\n"
        "      ignoreChanges: [a, 1, b]\n"
        "      hideDiffs: single\n"
        "      replaceOnChanges: []\n"
        "      IMPORT: imp\n"
        "      version: 2\n"
        "      customTimeouts: {Create: 1m, delete: 5}\n"
        "      dependsOn: ['${a}']\n"
        "      unknown: 1\n"
        "  reset:\n"
        "    options: {protect: true}\n"
        "    Options: 3\n"
        "  timeouts: {options: {customTimeouts: x}}\n");
    const auto& resources = result.template_.resources;
    ASSERT_EQ(resources.size(), 3u);
    const ResourceOptions& o = resources[0].options;
    // protect holds an expression, while deleteBeforeReplace is a plain bool. retainOnDelete given
    // as the string 'true' and hideDiffs given as a scalar are both left unset.
    ASSERT_TRUE(o.protect.has_value());
    EXPECT_EQ(*o.protect, Expr(expr::Bool{true}));
    EXPECT_FALSE(o.retainOnDelete.has_value());
    EXPECT_EQ(o.deleteBeforeReplace, true);
    // Non-string list items are dropped silently, and an empty list yields an empty vector.
    EXPECT_EQ(o.ignoreChanges, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(o.hideDiffs.has_value());
    EXPECT_EQ(o.replaceOnChanges, std::vector<std::string>{});
    // 'IMPORT' matches case-insensitively; a numeric version is left unset.
    EXPECT_EQ(o.import_, std::string("imp"));
    EXPECT_FALSE(o.version.has_value());
    // Timeout keys match case-insensitively and only string values are kept, so 'delete: 5' leaves
    // delete unset.
    EXPECT_EQ(o.customTimeouts, (CustomTimeouts{"1m", std::nullopt, std::nullopt}));
    ASSERT_TRUE(o.dependsOn.has_value());
    EXPECT_EQ(o.dependsOn->kind(), ExprKind::List);

    // The later 'Options: 3' replaces the earlier block with defaults, and a non-object
    // customTimeouts leaves all three timeouts empty; neither raises a diagnostic.
    EXPECT_EQ(resources[1].options, ResourceOptions{});
    EXPECT_EQ(resources[2].options.customTimeouts, CustomTimeouts{});
    EXPECT_TRUE(result.diagnostics.empty());
}

TEST(ParseTemplate, ConfigParameters) {
    const ParseResult result = parse_template_source(
        "config:\n"
        "  short: text\n"
        "  full:\n"
        "    type: string\n"
        "    Name: 3\n"
        "    default: d\n"
        "    secret: 'true'\n"
        "    items: 5\n"
        "  nested: {items: {type: integer, secret: true}}\n");
    const auto& config = result.template_.config;
    ASSERT_EQ(config.size(), 3u);
    // A scalar entry is the shorthand form, with only the value set.
    EXPECT_EQ(config[0].parameter, shorthand("text"));
    // The numeric Name and the quoted 'true' for secret are ignored. items given as a number still
    // yields an empty nested ConfigParameter rather than none.
    ConfigParameter full;
    full.type = "string";
    full.default_ = str("d");
    full.items = ConfigParameter{};
    EXPECT_EQ(config[1].parameter, full);
    // items can also be a full nested parameter with its own type and a boolean secret.
    ConfigParameter item;
    item.type = "integer";
    item.secret = true;
    ASSERT_TRUE(config[2].parameter.items.has_value());
    EXPECT_EQ(*config[2].parameter.items, item);
    EXPECT_TRUE(result.diagnostics.empty());
}

TEST(ParseTemplate, Components) {
    const ParseResult result = parse_template_source(
        "components:\n"
        "  text: just a string\n"
        "  c:\n"
        "    name: n\n"
        "    description: 4\n"
        "    config: {ignored: 1}\n"
        "    inputs: 1\n"
        "    zelkor: {requiredVersion: v}\n"
        "    variables: {a: 1}\n"
        "    resources: {r: {type: t}}\n"
        "    outputs: {o: '${r.id}'}\n");
    const auto& components = result.template_.components;
    ASSERT_EQ(components.size(), 2u);
    // A component given as a plain string keeps only its key.
    TemplateComponent text;
    text.key = "text";
    EXPECT_EQ(components[0], text);
    // The numeric description stays unset and the numeric inputs leaves the inputs empty.
    // requiredVersion and the nested variables, resources and outputs are read as at the top
    // level. The component's config entry accounts for the single expected diagnostic.
    const TemplateComponent& c = components[1];
    EXPECT_EQ(c.key, "c");
    EXPECT_EQ(c.name, "n");
    EXPECT_FALSE(c.description.has_value());
    EXPECT_TRUE(c.inputs.empty());
    EXPECT_EQ(c.requiredversion, str("v"));
    EXPECT_EQ(c.variables.size(), 1u);
    ASSERT_EQ(c.resources.size(), 1u);
    EXPECT_EQ(c.resources[0].type, "t");
    EXPECT_EQ(c.outputs.size(), 1u);
    EXPECT_EQ(result.diagnostics, Diagnostics{error("config must be an object")});
}

TEST(ParseTemplate, StarlarkBlock) {
    const ParseResult result = parse_template_source(
        "starlark:\n"
        "  functions:\n"
        "    ok: {script: 'def ok(x): return x'}\n"
        "    caps: {Script: 'def caps(x): return x'}\n"
        "    notmap: 3\n"
        "    jinja: {script: '{% raw %}'}\n"
        "    numeric: {script: 5}\n"
        "  Functions:\n"
        "    ok: {script: second}\n"
        "  extra: 1\n");
    // Only functions whose 'script' is a string survive, in order. The field name is matched
    // exactly, so 'Script' counts as missing. 'jinja' is kept but gets a warning. The later
    // 'Functions' key keeps the first 'ok' and reports the second as a duplicate.
    const std::vector<StarlarkFunction> expected = {{"ok", "def ok(x): return x"},
                                                    {"jinja", "{% raw %}"}};
    EXPECT_EQ(result.template_.starlark, expected);
    // Messages follow function order within the block. The duplicate error comes after the first
    // mapping's messages, and the unknown 'extra' key is only a warning.
    const Diagnostics diagnostics = {
        error("starlark function 'caps' is missing 'script'",
              "Add a 'script' field with the Starlark function definition:\n  caps:\n    "
              "script: |\n      def caps(input):\n          return input"),
        error("starlark function 'notmap' must be a mapping with 'script'",
              "Expected:\n  notmap:\n    script: |\n      def notmap(arg):\n          return arg"),
        warning("starlark function 'jinja' script may contain Jinja template syntax",
                "Jinja preprocessing runs before Starlark compilation. If your script contains "
                "'{{ }}' or '{% %}' patterns, wrap the script in {% raw %}...{% endraw %} to "
                "prevent Jinja from processing it:\n\n  script: |\n    {% raw %}\n    def "
                "my_func(x):\n        return x\n    {% endraw %}"),
        error("starlark function 'numeric' is missing 'script'",
              "Add a 'script' field with the Starlark function definition:\n  numeric:\n    "
              "script: |\n      def numeric(input):\n          return input"),
        error("duplicate starlark function 'ok'",
              "Function 'ok' is defined more than once in the starlark: block. Each function "
              "name must be unique. Remove or rename the duplicate."),
        warning("unknown key 'extra' in starlark: block"),
    };
    EXPECT_EQ(result.diagnostics, diagnostics);
}

TEST(ParseTemplate, StarlarkBlockShapes) {
    const ParseResult not_mapping = parse_template_source("starlark: [f]\n");
    // A non-mapping starlark value is rejected with an example layout in the detail.
    EXPECT_EQ(not_mapping.diagnostics,
              Diagnostics{error("starlark: must be a YAML mapping",
                                "Expected:\n  starlark:\n    functions:\n      my_func:\n        "
                                "script: |\n          def my_func(x):\n              return x")});
    // A later block replaces the earlier one's functions, and starts its own name set.
    const ParseResult two = parse_template_source(
        "starlark: {functions: {a: {script: x}}}\n"
        "Starlark: {functions: 1}\n"
        "STARLARK: {functions: {a: {script: y}}}\n");
    EXPECT_EQ(two.template_.starlark, (std::vector<StarlarkFunction>{{"a", "y"}}));
    // Only the middle block's non-mapping functions value is reported; the third block's 'a'
    // raises no duplicate.
    EXPECT_EQ(two.diagnostics,
              Diagnostics{error(
                  "starlark.functions must be a YAML mapping of function names to definitions",
                  "Each function needs a name key and a 'script' field containing the Starlark "
                  "source code")});
}

TEST(ParseTemplate, ExpressionDiagnosticsLandInWalkOrder) {
    const ParseResult result = parse_template_source(
        "variables:\n"
        "  a: {fn::join: [x]}\n"
        "resources: 1\n"
        "outputs:\n"
        "  o: '${[0]}'\n");
    // Expression errors from variables and outputs sit among section-shape errors in document
    // order, not grouped by kind.
    EXPECT_EQ(result.diagnostics,
              (Diagnostics{error("the argument to fn::join must be a two-valued list"),
                           error("resources must be an object"),
                           error("the root property must be a string subscript or a name")}));
}

}  // namespace
}  // namespace zelkor::core
