/*
 * Tests preprocess_jinja_source, which renders a project file's Jinja. Its context is built from
 * PreprocessOptions, from config keys, and from JINJA_VAR_ environment variables. It resolves
 * readFile and include against the project and root directories, leaves provider-templated block
 * scalars unrendered, and returns failures as a JinjaError. render expects success and returns the
 * output text; failure expects an error and returns its formatted form. The remaining tests cover
 * the custom filters and methods, write_yaml_value, and validate_jinja_source.
 */
#include "core/jinja/preprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/jinja/value_text.h"

namespace zelkor::core {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string render(std::string_view source, const PreprocessOptions& options = {},
                   std::string_view filename = "Zelkor.yaml") {
    // result.text(source) is used because an unchanged result refers back to the caller's source
    // instead of holding text of its own.
    const PreprocessResult result = preprocess_jinja_source(options, source, filename);
    EXPECT_FALSE(result.error.has_value())
        << (result.error ? format_jinja_error(*result.error, filename) : "");
    return std::string(result.text(source));
}

std::string failure(std::string_view source, const PreprocessOptions& options = {},
                    std::string_view filename = "f.yaml") {
    const PreprocessResult result = preprocess_jinja_source(options, source, filename);
    EXPECT_TRUE(result.error.has_value()) << source;
    return result.error ? format_jinja_error(*result.error, filename) : "";
}

TEST(PreprocessJinja, TextWithoutDelimitersIsReturnedAsItIs) {
    // The s literal keeps the embedded NUL. The text holds the word readFile but no delimiter, so
    // the result is unchanged and its text points at the source's own bytes.
    const std::string source = "a: readFile\0x\n"s;
    const PreprocessResult result = preprocess_jinja_source({}, source, "f.yaml");
    EXPECT_TRUE(result.unchanged);
    EXPECT_EQ(result.text(source).data(), source.data());
    // A comment counts as Jinja, so this is rendered: the comment disappears and the final newline
    // is dropped.
    EXPECT_EQ(render("a: 1 {# note #}\n"), "a: 1 ");
}

TEST(PreprocessJinja, ContextOfFactsConfigAndEnvironment) {
    PreprocessOptions options;
    options.stack_name = "dev";
    options.project_name = "shop";
    // Extra variables do not override the stack fact or the env namespace: "zelkor_stack" still
    // renders "dev", and env still reads the environment.
    options.extra_variables = {{"zelkor_stack", "hidden"}, {"team", "data"}, {"env", "x"}};
    // A config key is reached by what follows its first colon: "gcp:project" becomes
    // config.project and "a:b:c" becomes config['b:c'], while a key with no colon is used as it
    // is.
    options.config = {{"gcp:project", "p1"}, {"a:b:c", "v"}, {"plain", "q"}};
    ASSERT_EQ(setenv("JINJA_VAR_Region", "eu", 1), 0);
    // A variable named just the prefix appears under the empty name, env[''].
    ASSERT_EQ(setenv("JINJA_VAR_", "empty", 1), 0);
    EXPECT_EQ(
        render("{{ zelkor_stack }} {{ zelkor_project }} {{ team }} {{ zelkor_cwd }}|", options),
        "dev shop data |");
    EXPECT_EQ(render("{{ config.project }} {{ config['b:c'] }} {{ config.plain }}", options),
              "p1 v q");
    // A value that is not UTF-8 cannot become a template string and is left out.
    ASSERT_EQ(setenv("JINJA_VAR_BAD", "\xff", 1), 0);
    // JINJA_VAR_Region is reached as env.region, so the name after the prefix is matched in lower
    // case.
    EXPECT_EQ(render("{{ env.region }} {{ env[''] }} {{ env.bad is defined }}", options),
              "eu empty False");
    // Environment changes outlive the test, so each variable it set is removed here.
    unsetenv("JINJA_VAR_Region");
    unsetenv("JINJA_VAR_");
    unsetenv("JINJA_VAR_BAD");
}

TEST(PreprocessJinja, ConfigKeysThatReduceAlikeResolveByByteOrder) {
    PreprocessOptions options;
    options.config = {{"gcp:project", "g"}, {"aws:project", "a"}};
    // Both keys reduce to "project"; the key later in byte order, "gcp:project", supplies the
    // value.
    EXPECT_EQ(render("{{ config.project }}", options), "g");
}

TEST(PreprocessJinja, ErrorsCarryLineSourceAndHint) {
    EXPECT_EQ(failure("a: 1\nb:\n  - {{ x }}\n"),
              "f.yaml:3:0: error: undefined value: 'x' is undefined (in f.yaml, line 3)\n"
              "  3 |   - {{ x }}\n"
              "  suggestion: Check variable name. Available context: config.*, zelkor_*, env.*");
    const std::string unknown_filter = failure("a: {{ 1 | nope }}");
    // An unknown filter has no hint, so the output has no suggestion line at all.
    EXPECT_EQ(unknown_filter.find("suggestion"), std::string::npos) << unknown_filter;
    EXPECT_NE(failure("{% if %}").find("suggestion: Check Jinja syntax"), std::string::npos);
    EXPECT_NE(failure("{{ {}.pop() }}").find("error: unknown method"), std::string::npos);
}

TEST(PreprocessJinja, WorkBudgetIsTheCallers) {
    PreprocessOptions options;
    // 600 iterations exceed a budget of 1000 units. Under the default budget the output has 1693
    // characters: 3 for "a: " plus 10 one-digit, 90 two-digit and 500 three-digit numbers (10 +
    // 180 + 1500).
    options.work_budget = 1000;
    const std::string loop = "a: {% for i in range(600) %}{{ i }}{% endfor %}";
    EXPECT_NE(failure(loop, options).find("work budget of 1000 units"), std::string::npos);
    EXPECT_EQ(render(loop).size(), 1693u);
}

// A project directory with files, removed afterwards.
class PreprocessFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so pattern holds the created path. The project is a
        // subdirectory, so files can also be written beside it, outside the project.
        char pattern[] = "/tmp/zelkor-preprocess-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        options_.project_dir = (base_ / "project").string();
        fs::create_directories(options_.project_dir);
    }
    void TearDown() override { fs::remove_all(base_); }

    void write(const fs::path& relative, std::string_view text) {
        const fs::path path = base_ / relative;
        fs::create_directories(path.parent_path());
        // Binary mode writes CRLF line endings byte for byte.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path base_;
    PreprocessOptions options_;
};

TEST_F(PreprocessFilesTest, ReadFileTextReplacesItsMarker) {
    write("project/crlf.sql", "a\r\nb\r\n");
    write("project/gap.sql", "a\n\nb\n");
    write("project/empty.sql", "");
    // The file's lines are indented to the marker's column, the CRLF after the first line is kept,
    // and the file's final line ending is dropped.
    EXPECT_EQ(render("q: |\n    {{ readFile('crlf.sql') }}\nz: 1\n", options_),
              "q: |\n    a\r\n    b\nz: 1");
    EXPECT_EQ(render("q: |\n  {{ readFile('gap.sql') }}\n", options_), "q: |\n  a\n\n  b");
    // An empty file leaves the marker's line empty.
    EXPECT_EQ(render("q: x\n  {{ readFile('empty.sql') }}\nz: 1", options_), "q: x\n\nz: 1");
    // After a key on the same line, the text goes in without added indentation.
    EXPECT_EQ(render("key: {{ readFile('gap.sql') }}!", options_), "key: a\n\nb!");
    // The engine sees only the marker: escaping and filters never touch the file's text.
    write("project/html.sql", "<b>\n");
    EXPECT_EQ(render("{{ readFile('html.sql') }}", options_, "page.html"), "<b>");
}

TEST_F(PreprocessFilesTest, ReadFileFailuresPointAtThePath) {
    write("outside.sql", "x");
    // outside.sql exists, but under base_ rather than the project directory, so the relative path
    // is refused.
    const std::string error = failure("a: {{ readFile('../outside.sql') }}", options_);
    EXPECT_NE(error.find("readFile: path '../outside.sql' escapes project directory"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("suggestion: Check the file path. Relative paths are resolved from the "
                         "project directory."),
              std::string::npos)
        << error;
}

TEST_F(PreprocessFilesTest, IncludesLookInProjectThenRoot) {
    // The root directory is base_, the parent of the project directory.
    options_.root_directory = base_.string();
    write("shared/common.yaml", "root {{ zelkor_stack }}");
    options_.stack_name = "dev";
    EXPECT_EQ(render("{% include 'shared/common.yaml' %}", options_), "root dev");
    write("project/shared/common.yaml", "project");
    // Once the project has its own copy, that copy is used in place of the root's.
    EXPECT_EQ(render("{% include 'shared/common.yaml' %}", options_), "project");
    // notes.txt exists in neither directory, so the include fails.
    EXPECT_NE(failure("{% include 'notes.txt' %}", options_).find("template not found"),
              std::string::npos);
}

// The vexa resource holds plain values, name and after, that should render, and a block scalar,
// query, that should stay verbatim.
constexpr std::string_view kProviderSource =
    "resources:\n"
    "  job:\n"
    "    type: vexa:bigquery:Job\n"
    "    properties:\n"
    "      name: {{ name }}\n"
    "      query: |\n"
    "        SELECT {{ ds }}\n"
    "        FROM t\n"
    "      after: {{ missing }}\n";

TEST(PreprocessJinja, ProviderBlocksStayUnrendered) {
    PreprocessOptions options;
    options.provider_templated_packages = {"vexa"};
    options.extra_variables = {{"name", "n1"}, {"missing", "m"}};
    // {{ name }} inside the vexa resource still renders; only the block scalar's lines are kept,
    // and the final newline is dropped.
    EXPECT_EQ(render(kProviderSource, options),
              "resources:\n  job:\n    type: vexa:bigquery:Job\n    properties:\n"
              "      name: n1\n      query: |\n        SELECT {{ ds }}\n        FROM t\n"
              "      after: m");
    // With many package names the source is scanned without looking for each name first.
    PreprocessOptions many = options;
    // With 100 names and none matching, the block is not provider-templated and renders like any
    // other text.
    many.provider_templated_packages.assign(100, "absent");
    EXPECT_EQ(render("q: |\n  {{ name }}\n", many), "q: |\n  n1");
    many.provider_templated_packages.push_back("vexa");
    // Adding "vexa" to the long list gives the same output as the one-name list.
    EXPECT_EQ(render(kProviderSource, many), render(kProviderSource, options));
    // An error after the folded block names the line the caller wrote, not the engine's.
    options.extra_variables.erase("missing");
    const std::string error = failure(kProviderSource, options);
    EXPECT_TRUE(
        error.starts_with("f.yaml:9:0: error: undefined value: 'missing' is undefined "
                          "(in f.yaml, line 9)\n  9 |       after: {{ missing }}"))
        << error;
}

TEST(PreprocessJinja, ProviderScopeErrors) {
    PreprocessOptions options;
    options.provider_templated_packages = {"vexa"};
    // "{%-" removes the whitespace before it, including the newline that ends the block scalar, so
    // the tag would join the block.
    const std::string moved = failure(
        "r:\n  type: vexa:a:B\n  q: |\n    {{ x }}\n{%- if true %} z: 1{% endif %}\n", options);
    EXPECT_NE(moved.find("a provider-templated block was moved by Jinja whitespace control"),
              std::string::npos)
        << moved;
    const std::string tab = failure("r:\n  type: vexa:a:B\n  \tq: {{ x }}\n", options);
    EXPECT_TRUE(tab.starts_with("f.yaml:3:0: error: line 3: tab in indentation")) << tab;
    EXPECT_NE(tab.find("suggestion: provider-templated block scalars are left unrendered"),
              std::string::npos);
}

struct FilterCase {
    std::string_view source;
    std::string_view expected;
};

TEST(JinjaFilters, RenderAsDocumented) {
    // Several behaviours show here. to_json is compact. tojson indents by its argument, a negative
    // indent keeps the newlines with no spaces, and a string or none indent gives compact output.
    // Non-ASCII text stays raw. indent defaults to width 4, skips the first line and blank lines
    // unless its second and third arguments say otherwise, and falls back to 4 for a width of none
    // or 'x'. Dictionaries offer keys, values, items and get, and lists offer get by index.
    // to_yaml quotes strings that would read as other types.
    const FilterCase cases[] = {
        {"{{ {'b': 1, 'a': [true, none, 1.5, 'x\"\\n']} | to_json }}",
         R"({"b":1,"a":[true,null,1.5,"x\"\n"]})"},
        {"{{ {'b': 1, 'a': 2} | tojson(2) }}", "{\n  \"b\": 1,\n  \"a\": 2\n}"},
        {"{{ {'b': [], 'a': {}} | tojson(-3) }}", "{\n\"b\": [],\n\"a\": {}\n}"},
        {"{{ [1] | tojson('2') }}", "[1]"},
        {"{{ [1] | tojson(indent=none) }}", "[1]"},
        {"{{ [1, [2]] | tojson(indent=1) }}", "[\n 1,\n [\n  2\n ]\n]"},
        {"{{ 'caf\u00e9' | tojson }}", "\"caf\u00e9\""},
        {"{{ 'abc' | base64_encode }}", "YWJj"},
        {"{{ 'YWJj' | base64_decode }}", "abc"},
        {"{{ 'a\\n\\nb' | indent }}", "a\n\n    b"},
        {"{{ 'a\\n\\nb' | indent(2, true) }}", "  a\n\n  b"},
        {"{{ 'a\\n \\nb' | indent(1, false, true) }}", "a\n  \n b"},
        {"{{ 'a\\nb' | indent(width=none) }}", "a\n    b"},
        {"{{ 'a\\nb' | indent('x') }}", "a\n    b"},
        {"{{ 'a\\nb' | indent(first=true, width=1) }}", " a\n b"},
        {"{{ {'k': 1, 'j': 2}.keys() }}|{{ {'k': 1}.values() }}", "['k', 'j']|[1]"},
        {"{% for k, v in {'k': 1}.items() %}{{ k }}={{ v }}{% endfor %}", "k=1"},
        {"{{ {}.get('x') }} {{ {}.get('x', 5) }} {{ {'x': 2}.get('x', 5) }}", "None 5 2"},
        {"{{ [7].get(0) }}", "7"},
        {"{{ {'b': [1, {'c': none}], 'a': 'yes'} | to_yaml }}", "b:\n- 1\n- c: null\na: yes\n"},
        {"{{ {'n': '12', 'e': '', 't': 'true'} | to_yaml }}", "n: '12'\ne: ''\nt: 'true'\n"},
        {"[{{ undefined_thing | default('d') | to_json }}]", "[\"d\"]"},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(render(c.source), c.expected) << c.source;
    }
}

TEST(JinjaFilters, RefuseBadArguments) {
    // Each source must fail with an error containing the given text. "YWJ" has an incomplete
    // length, and "/w==" decodes to bytes that are not valid UTF-8.
    const FilterCase cases[] = {
        {"{{ [1] | tojson(indent=-1) }}", "invalid operation"},
        {"{{ [1] | tojson(indent=1.5) }}", "invalid operation"},
        {"{{ [1] | tojson(2, indent=2) }}", "too many arguments"},
        {"{{ 'YWJ' | base64_decode }}", "base64 decode failed: "},
        {"{{ '/w==' | base64_decode }}", "base64 decode produced invalid UTF-8: "},
        {"{{ 'a' | indent(first=1) }}", "invalid operation"},
        {"{{ 'a' | indent(width='x') }}", "invalid operation"},
        {"{{ 'a' | base64_encode(1) }}", "too many arguments"},
        {"{{ 'a' | to_json(1) }}", "too many arguments"},
        {"{{ 'a' | to_yaml(x=1) }}", "too many arguments"},
        {"{{ {}.keys(1) }}", "keys takes no arguments"},
        {"{{ {}.get() }}", "missing argument: get requires a key"},
        {"{{ {}.pop() }}", "unknown method"},
        {"{{ 5.items() }}", "invalid operation"},
        {"{{ 'a' | indent(99999999999999) }}", "limit exceeded"},
        {"{{ readFile() }}", "missing argument"},
        {"{{ readFile('a', 'b') }}", "too many arguments"},
        {"{{ readFile(nothing) }}", "undefined value"},
    };
    for (const FilterCase& c : cases) {
        const std::string error = failure(c.source);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.source << "\n" << error;
    }
    // An invalid operation inside a filter gets the filter-argument hint, but the keys argument
    // error gets no suggestion.
    EXPECT_NE(failure("{{ [1] | tojson(indent=-1) }}").find("Check filter arguments and types"),
              std::string::npos);
    EXPECT_EQ(failure("{{ {}.keys(1) }}").find("suggestion"), std::string::npos);
}

TEST(JinjaFilters, WritersGiveEmptyTextForUnwritableValues) {
    // range is a function, which to_json and to_yaml write as empty text but tojson refuses with
    // an error.
    EXPECT_EQ(render("[{{ range | to_json }}][{{ range | to_yaml }}]"), "[][]");
    const std::string error = failure("{{ range | tojson }}");
    EXPECT_NE(error.find("tojson could not serialise value: "), std::string::npos) << error;
    // Shared parts make this value astronomically long when written out.
    const std::string huge = failure(
        "{% set ns = namespace(a=['xxxxxxxxxxxxxxxx']) %}{% for i in range(40) %}"
        "{% set ns.a = [ns.a, ns.a] %}{% endfor %}{{ ns.a | tojson }}");
    EXPECT_NE(huge.find("tojson could not serialise value: the serialised value exceeds the limit"),
              std::string::npos)
        << huge;
}

TEST(JinjaFilters, ToYamlRefusesOnlyTextsItsWriterCannotEncode) {
    struct Case {
        std::string_view text;
        bool written;
    };
    // libyaml checks the form of each sequence, not the value it stands for.
    const Case cases[] = {
        {"caf\xC3\xA9", true},
        {"\xED\xA0\x80", true},           // a surrogate
        {"\xF4\x90\x80\x80", true},       // past U+10FFFF
        {"\xFF", false},                  // no sequence begins so
        {"\xC0\xAF", false},              // overlong
        {"a\xE2\x82", false},             // cut short
        {"\xF8\x88\x80\x80\x80", false},  // five bytes
    };
    for (const Case& c : cases) {
        std::string out;
        std::string error;
        // write_yaml_value returns whether the value was written, putting any failure message into
        // error.
        EXPECT_EQ(write_yaml_value(jinja::Value::string(std::string(c.text)), out, error),
                  c.written)
            << testing::PrintToString(std::string(c.text)) << ": " << error;
    }
}

TEST(ValidateJinja, CompilesWithoutRendering) {
    EXPECT_FALSE(validate_jinja_source("plain: text", "f.yaml").has_value());
    // Validation only compiles, so an undefined name is not an error until rendering.
    EXPECT_FALSE(validate_jinja_source("{{ undefined_name | to_yaml }}", "f.yaml").has_value());
    const auto error = validate_jinja_source("{% if %}", "f.yaml");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->message.starts_with("syntax error")) << error->message;
}

}  // namespace
}  // namespace zelkor::core
