/*
 * Checks the helpers that read a parsed template's resource properties and turn them into static
 * strings, table references and SQL text. The LineageProperties fixture parses one shared template
 * before each test and builds the variable table that every `${...}` lookup resolves against. The
 * ResolveSqlText fixture writes SQL files under a per-process temporary directory and resolves one
 * template output at a time. Its calls share one warning list and one byte budget, so each test
 * sees what earlier calls in it spent or reported.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/ast/parse.h"
#include "core/limits.h"
#include "core/lineage/properties.h"

namespace zelkor::core {
namespace {

// Records a test failure, with the diagnostics' text, if parsing reported errors, but still
// returns the template so the test goes on.
Template parse(const std::string& yaml) {
    ParseResult result = parse_template_source(yaml);
    EXPECT_FALSE(has_errors(result.diagnostics)) << diagnostics_text(result.diagnostics);
    return result.template_;
}

// Resource 0 mixes literal, variable-backed (`${ds}`), config-backed (`${region}`) and undefined
// (`${missing}`) values with nested objects and lists. Resource 1's properties are one scalar
// rather than an object.
const std::string kTemplate = R"(
config:
  region: us
variables:
  ds: sales
  bodyFile: q.sql
resources:
  t:
    type: gcp:bigquery:Table
    properties:
      project: ${region}
      gcpProject: Other-Proj
      datasetId: ${ds}
      tableId: orders$20240101
      view: [a, b]
      tags: [first, second]
      query:
        destinationTable:
          tableId: dest
      keys:
        - {name: id, type: STRING}
        - {name: '${missing}', type: INT64}
  single:
    type: gcp:bigquery:Table
    properties: ${ds}
)";

class LineageProperties : public ::testing::Test {
protected:
    void SetUp() override {
        tpl = parse(kTemplate);
        table = make_variable_table(tpl.variables);
    }
    // at() throws on a bad index, so a template change that drops a resource fails loudly.
    const TemplateResource& resource(size_t i) const { return tpl.resources.at(i); }

    Template tpl;
    VariableTable table;
    LiteralMemo memo;
    // Declared after table and memo so both exist before this scope is built from them.
    StaticScope variables{table, memo};
};

// Gives nullopt when the path finds nothing, the string when it finds a string, and "<not text>"
// for any other node. A found list or object therefore never equals an expected nullopt.
std::optional<std::string> text_at(const ResourceProperties& properties, std::string_view path) {
    const Expr* found = property_at_path(properties, path);
    if (found == nullptr) return std::nullopt;
    const auto* text = found->as<expr::String>();
    return text ? std::optional<std::string>(text->value) : std::string("<not text>");
}

TEST_F(LineageProperties, PathStepsIntoObjectsByKeyAndListsByIndex) {
    const ResourceProperties& props = resource(0).properties;
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    // Index steps accept a leading plus ("+1" reaches "second") but reject "-0", a bare "+", an
    // index past the end and one too large to fit a number. A key step on a list, a missing key
    // and an empty step ("..") also find nothing.
    const Case cases[] = {
        {"query.destinationTable.tableId", "dest"},
        {"tags.0", "first"},
        {"tags.+1", "second"},
        {"tags.2", std::nullopt},
        {"tags.-0", std::nullopt},
        {"tags.+", std::nullopt},
        {"tags.99999999999999999999999", std::nullopt},
        {"view.query", std::nullopt},  // a list is indexed only by number
        {"query.destinationTable.missing", std::nullopt},
        {"query..tableId", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(text_at(props, c.path), c.expected) << c.path;
    // Resource 1's properties are `${ds}`, not an object, so even a top-level key finds nothing.
    EXPECT_EQ(property_at_path(resource(1).properties, "project"), nullptr);
}

TEST_F(LineageProperties, FirstStaticStringSkipsDynamicValues) {
    // "project" holds `${region}`, which comes from config and so is dynamic; it is skipped and
    // the literal "Other-Proj" under the next key wins. "datasetId" resolves through `ds` to
    // "sales". When every key is dynamic or absent the result is nullopt.
    EXPECT_EQ(first_static_string(resource(0), variables, {"project", "gcpProject"}), "Other-Proj");
    EXPECT_EQ(first_static_string(resource(0), variables, {"datasetId"}), "sales");
    EXPECT_EQ(first_static_string(resource(0), variables, {"project", "nothing"}), std::nullopt);
}

TEST_F(LineageProperties, TableRefFallsBackToDefaultProjectOnlyWhenNoneResolves) {
    LineageBuilder builder(LineageOptions{}, std::string("default-p"));
    // The project comes back lowercased as "other-proj", and "orders$20240101" keeps only the part
    // before "$".
    EXPECT_EQ(
        table_ref_of_resource(resource(0), variables, builder, {"tableId", "table"}, "table", "t")
            .ref,
        (BigQueryTableRef{"other-proj", "sales", "orders"}));

    Template no_project = parse(R"(
resources:
  t:
    type: gcp:bigquery:Table
    properties: {datasetId: d, table: t}
)");
    const TemplateResource& bare = no_project.resources.at(0);
    // With no project property, the builder's "default-p" completes the reference, and "table" is
    // used because "tableId" is absent.
    EXPECT_EQ(
        table_ref_of_resource(bare, variables, builder, {"tableId", "table"}, "table", "t").ref,
        (BigQueryTableRef{"default-p", "d", "t"}));
    // Without a default project, the result is no reference at all rather than one with an empty
    // project.
    LineageBuilder without_default(LineageOptions{}, std::nullopt);
    EXPECT_EQ(
        table_ref_of_resource(bare, variables, without_default, {"tableId", "table"}, "table", "t")
            .ref,
        std::nullopt);
}

TEST_F(LineageProperties, ObjectFieldNeedsAStaticValue) {
    const auto& keys = property_at_path(resource(0).properties, "keys")->as<expr::List>()->items;
    const auto& first = keys.at(0).as<expr::Object>()->entries;
    const auto& second = keys.at(1).as<expr::Object>()->entries;
    EXPECT_EQ(object_field_string(first, variables, "name"), "id");
    // The second entry's name is `${missing}`, an undefined variable, so it gives nullopt; its
    // sibling "type" still resolves.
    EXPECT_EQ(object_field_string(second, variables, "name"), std::nullopt);
    EXPECT_EQ(object_field_string(second, variables, "type"), "INT64");
}

class ResolveSqlText : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrently running test processes apart; TearDown removes the
        // whole tree.
        root = std::filesystem::temp_directory_path() /
               ("lineage-props-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "project");
        std::ofstream(root / "project" / "q.sql") << "SELECT 1";
        // outside.sql sits beside the project directory, so "../outside.sql" reaches it only by
        // leaving that directory.
        std::ofstream(root / "outside.sql") << "SELECT 2";
        // This content makes reading fail, unlike a missing file, which is rejected before any
        // read.
        std::ofstream(root / "project" / "bad.sql") << "SELECT '\xff'";
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Parses a template whose variable `file` is "q.sql" and whose output `sql` holds the given
    // YAML. It then resolves that output against the project directory under the label "res.sql",
    // so warnings pile up in diagnostics and text_bytes_left shrinks across calls.
    std::optional<ResolvedSql> resolve(const std::string& value_yaml) {
        Template tpl = parse("variables:\n  file: q.sql\noutputs:\n  sql: " + value_yaml + "\n");
        const VariableTable table = make_variable_table(tpl.variables);
        LiteralMemo memo;
        return resolve_sql_text(tpl.outputs.at(0).value, StaticScope{table, memo},
                                (root / "project").string(), "res.sql", diagnostics,
                                text_bytes_left);
    }

    std::filesystem::path root;
    LineageWarnings diagnostics;
    size_t text_bytes_left = kMaxLineageTextTotalBytes;
};

TEST_F(ResolveSqlText, InlineAndFileTextsCarryTheirProvenance) {
    std::optional<ResolvedSql> inline_sql = resolve("SELECT ${file}");
    ASSERT_TRUE(inline_sql);
    // Inline text is interpolated: `${file}` becomes the variable's value, not the file's
    // contents.
    EXPECT_EQ(inline_sql->text, "SELECT q.sql");
    EXPECT_EQ(inline_sql->provenance, SqlProvenance::Inline);

    std::optional<ResolvedSql> file_sql = resolve("{fn::readFile: '${file}'}");
    ASSERT_TRUE(file_sql);
    EXPECT_EQ(file_sql->text, "SELECT 1");
    EXPECT_EQ(file_sql->provenance, SqlProvenance::File);
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(ResolveSqlText, FailuresWarnUnderTheLabel) {
    struct Case {
        const char* value;
        const char* message;  // empty: no warning expected
    };
    // A missing file and one outside the project are both rejected by fn::readFile, while bad.sql
    // exists but fails to read. A list and a fn::join are not static text. A readFile whose path
    // depends on a resource output yields nothing and no warning.
    const Case cases[] = {
        {"{fn::readFile: ../outside.sql}", "res.sql: fn::readFile rejected"},
        {"{fn::readFile: missing.sql}", "res.sql: fn::readFile rejected"},
        {"{fn::readFile: bad.sql}", "res.sql: failed to read 'bad.sql'"},
        {"[SELECT 1]", "res.sql: SQL is not statically resolvable"},
        {"{fn::join: ['', [a, b]]}", "res.sql: SQL is not statically resolvable"},
        {"{fn::readFile: '${nowhere.out}'}", ""},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        EXPECT_EQ(resolve(c.value), std::nullopt) << c.value;
        if (*c.message == '\0') {
            EXPECT_TRUE(diagnostics.empty()) << c.value;
            continue;
        }
        ASSERT_EQ(diagnostics.size(), 1u) << c.value;
        EXPECT_EQ(diagnostics[0].message, c.message);
        EXPECT_FALSE(diagnostics[0].is_error);
        EXPECT_FALSE(diagnostics[0].detail.empty());
    }
}

TEST_F(ResolveSqlText, TextsArePaidForFromTheExportBudget) {
    // Worked budget: 18 bytes, minus 8 for q.sql's "SELECT 1", minus 8 for the inline "SELECT 2",
    // leaves 2.
    text_bytes_left = 18;
    ASSERT_TRUE(resolve("{fn::readFile: q.sql}"));  // 8 bytes
    ASSERT_TRUE(resolve("SELECT 2"));               // 8 bytes inline
    EXPECT_EQ(text_bytes_left, 2u);
    const std::string budget = "the texts that one lineage export analyses are limited to " +
                               std::to_string(kMaxLineageTextTotalBytes) + " bytes in all";
    // A text that does not fit spends the budget; after that no text is given, nor file read.
    struct Case {
        const char* value;
        const char* message;
    };
    // With 2 bytes left the 8-byte file does not fit, so it fails and the budget drops to 0. The
    // second read fails without reading, and even the 1-byte inline "S" is skipped; each warning
    // carries the budget text as detail.
    const Case cases[] = {
        {"{fn::readFile: q.sql}", "res.sql: failed to read 'q.sql'"},
        {"{fn::readFile: q.sql}", "res.sql: failed to read 'q.sql'"},
        {"S", "res.sql: SQL text skipped"},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        EXPECT_EQ(resolve(c.value), std::nullopt) << c.value;
        EXPECT_EQ(text_bytes_left, 0u);
        ASSERT_EQ(diagnostics.size(), 1u) << c.value;
        EXPECT_EQ(diagnostics[0].message, c.message);
        EXPECT_EQ(diagnostics[0].detail, budget);
    }
}

TEST_F(ResolveSqlText, ReadFileThroughAVariableIsNotStatic) {
    // fn::readFile reached through `${body}` is not static, so only a readFile written in place is
    // read.
    Template tpl = parse("variables:\n  body: {fn::readFile: q.sql}\noutputs:\n  sql: ${body}\n");
    const VariableTable table = make_variable_table(tpl.variables);
    LiteralMemo memo;
    EXPECT_EQ(
        resolve_sql_text(tpl.outputs.at(0).value, StaticScope{table, memo},
                         (root / "project").string(), "res.sql", diagnostics, text_bytes_left),
        std::nullopt);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].message, "res.sql: SQL is not statically resolvable");
}

}  // namespace
}  // namespace zelkor::core
