/*
 * Tests prepare_export_project, which settles the stack and organization, finds and reads the
 * project's main file, and loads it, rendering its Jinja only when render facts are passed. Each
 * test builds a temporary project with the fixture's project() helper and calls the wrapper below,
 * so every preparation gets its own CallAllowance. The cases fix four things. An argument beats
 * the context value. The project name comes from the unrendered main file. The provider-templated
 * package list comes from the main file or from the environment. Each failure's message starts
 * with a prefix naming the step that failed.
 */
#include "core/export/prepare.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jinja/provider_packages.h"
#include "project_dirs.h"

namespace zelkor::core {
namespace {

// A preparation as one call makes it, with an allowance of its own.
PrepareExportResult prepare_with_own_allowance(const std::string& project_dir,
                                               std::string_view stack,
                                               std::string_view organization,
                                               const ExportRenderFacts* facts) {
    // A local allowance per call means nothing from an earlier preparation in the same test
    // reaches the next one, even though most tests prepare several times.
    base::CallAllowance allowance;
    return prepare_export_project(project_dir, stack, organization, facts, allowance);
}

namespace fs = std::filesystem;

using testing::Files;

// The fixture adds nothing of its own; project() is inherited from ProjectDirTest, and its
// returned path serves as the project directory.
class ExportPrepareTest : public testing::ProjectDirTest {};

TEST_F(ExportPrepareTest, StackComesFromTheArgumentElseTheContextAndIsRequired) {
    const std::string dir = project({{"Zelkor.yaml", "name: app\n"}});
    ExportRenderFacts facts;
    facts.stack_name = "ctx";
    // A non-empty argument wins over facts.stack_name; an empty argument falls back to the
    // context's value.
    EXPECT_EQ(prepare_with_own_allowance(dir, "arg", "", &facts).prepared.context.stack, "arg");
    EXPECT_EQ(prepare_with_own_allowance(dir, "", "", &facts).prepared.context.stack, "ctx");

    // The stack is checked before the file system is touched.
    ExportRenderFacts empty_stack;
    // A context whose stack name is empty counts the same as having no context at all.
    empty_stack.stack_name = "";
    for (const ExportRenderFacts* given :
         {&empty_stack, static_cast<ExportRenderFacts*>(nullptr)}) {
        const PrepareExportResult result =
            prepare_with_own_allowance("/nonexistent/zelkor", "", "", given);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kStackRequiredMessage);
    }
}

TEST_F(ExportPrepareTest, OrganizationComesFromTheArgumentElseTheContextElseEmpty) {
    const std::string dir = project({{"Zelkor.yaml", "name: app\n"}});
    ExportRenderFacts facts;
    facts.organization = "ctx-org";
    EXPECT_EQ(
        prepare_with_own_allowance(dir, "dev", "arg-org", &facts).prepared.context.organization,
        "arg-org");
    EXPECT_EQ(prepare_with_own_allowance(dir, "dev", "", &facts).prepared.context.organization,
              "ctx-org");
    // Unlike the stack, a missing organization is not an error: with no argument and no context it
    // is simply empty.
    EXPECT_EQ(prepare_with_own_allowance(dir, "dev", "", nullptr).prepared.context.organization,
              "");
}

TEST_F(ExportPrepareTest, ProjectIsTheMainFilesUnrenderedName) {
    struct Case {
        const char* main_name;
        const char* text;
        const char* project;
    };
    // The cases show four things: a name outside a Jinja block is still read, Zelkor.yml is found
    // as well, a file with no name gives "unknown", and a templated name also gives "unknown".
    const Case cases[] = {
        {"Zelkor.yaml", "name: app\n{% if true %}\nruntime: yaml\n{% endif %}\n", "app"},
        {"Zelkor.yml", "name: viayml\n", "viayml"},
        {"Zelkor.yaml", "runtime: yaml\n", "unknown"},
        // Rendering gives the name "real", but the unrendered parse sees no text there.
        {"Zelkor.yaml", "name: {{ x }}\n", "unknown"},
    };
    for (const Case& c : cases) {
        const std::string dir = project({{c.main_name, c.text}});
        ExportRenderFacts facts;
        // project_name among the extra variables has no effect on the project, which is taken only
        // from the file's own name key.
        facts.extra_variables = {{"x", "real"}, {"project_name", "ignored"}};
        const PrepareExportResult result = prepare_with_own_allowance(dir, "dev", "", &facts);
        // The ASSERT stops the whole test at the first failing case, since reading context after a
        // failed preparation would be meaningless.
        ASSERT_TRUE(result.ok) << c.text << result.error;
        EXPECT_EQ(result.prepared.context.project, c.project) << c.text;
    }
}

TEST_F(ExportPrepareTest, RendersExactlyWhenAContextIsGiven) {
    // The variable combines zelkor_stack and zelkor_cwd, so the rendered value shows both facts at
    // once.
    const std::string dir = project({{"Zelkor.yaml",
                                      "name: app\n"
                                      "variables:\n"
                                      "  where: \"{{ zelkor_stack }}/{{ zelkor_cwd }}\"\n"}});
    ExportRenderFacts facts;
    // Default facts still render: the stack comes from the "dev" argument, and zelkor_cwd becomes
    // the project directory, giving "dev/" followed by dir.
    const PrepareExportResult rendered = prepare_with_own_allowance(dir, "dev", "", &facts);
    ASSERT_TRUE(rendered.ok) << rendered.error;
    const Expr& where = rendered.prepared.loaded.template_.variables.at(0).value;
    ASSERT_NE(where.as<expr::String>(), nullptr);
    EXPECT_EQ(where.as<expr::String>()->value, "dev/" + dir);

    // With null facts nothing is rendered, so the Jinja survives as the variable's literal string
    // value.
    const PrepareExportResult raw = prepare_with_own_allowance(dir, "dev", "", nullptr);
    ASSERT_TRUE(raw.ok) << raw.error;
    const Expr& unrendered = raw.prepared.loaded.template_.variables.at(0).value;
    EXPECT_EQ(unrendered.as<expr::String>()->value, "{{ zelkor_stack }}/{{ zelkor_cwd }}");
}

TEST_F(ExportPrepareTest, ProviderTemplatedPackagesAreReadFromZelkorYamlOrTheEnvironment) {
    // The runtime options mark "vexa" as provider-templated, and the only resource has a vexa type
    // with a block scalar holding Jinja.
    constexpr std::string_view kMain =
        "name: app\n"
        "runtime:\n"
        "  name: yaml\n"
        "  options:\n"
        "    providerTemplatedPackages: [vexa]\n"
        "resources:\n"
        "  job:\n"
        "    type: vexa:bigquery:Job\n"
        "    properties:\n"
        "      query: |\n"
        "        SELECT {{ ds }}\n"
        // Rendering drops the text's final newline, as the engine does by default; a key after
        // the block keeps the block's own.
        "outputs:\n"
        "  o: x\n";
    // Reads the first property of the first resource, which in kMain is the query block scalar.
    auto query_of = [](const PrepareExportResult& result) {
        const auto& properties = *result.prepared.loaded.template_.resources.at(0).properties.map();
        return properties.at(0).value.as<expr::String>()->value;
    };
    const std::string dir = project({{"Zelkor.yaml", kMain}});
    const ExportRenderFacts facts;
    const PrepareExportResult kept = prepare_with_own_allowance(dir, "dev", "", &facts);
    ASSERT_TRUE(kept.ok) << kept.error;
    // Rendering leaves the block exactly as the unrendered load reads it.
    const PrepareExportResult unrendered = prepare_with_own_allowance(dir, "dev", "", nullptr);
    ASSERT_TRUE(unrendered.ok) << unrendered.error;
    // starts_with shows the Jinja survived; the equality with the unrendered load on the next line
    // covers the rest of the text.
    EXPECT_TRUE(query_of(kept).starts_with("SELECT {{ ds }}"));
    EXPECT_EQ(query_of(kept), query_of(unrendered));

    // The package list is read from the discovered main file, so a project whose main file is
    // Zelkor.yml keeps its block unrendered too.
    const std::string yml = project({{"Zelkor.yml", kMain}});
    const PrepareExportResult yml_kept = prepare_with_own_allowance(yml, "dev", "", &facts);
    ASSERT_TRUE(yml_kept.ok) << yml_kept.error;
    EXPECT_TRUE(query_of(yml_kept).starts_with("SELECT {{ ds }}"));

    // The environment variable, when set, decides the list alone: naming another package lets
    // the block render, which then fails on the undefined name.
    ASSERT_EQ(setenv(kProviderTemplatedPackagesVariable, "other", 1), 0);
    const PrepareExportResult rendered = prepare_with_own_allowance(yml, "dev", "", &facts);
    ASSERT_EQ(unsetenv(kProviderTemplatedPackagesVariable), 0);
    // Once "vexa" is no longer listed, the block renders, and "ds" is undefined in the default
    // facts, so the load step fails.
    EXPECT_TRUE(rendered.error.starts_with("Failed to load project: ")) << rendered.error;
}

TEST_F(ExportPrepareTest, FailuresNameTheStepThatFailed) {
    // An empty project has no main file, so the first step, discovery, fails.
    const std::string empty = project({});
    EXPECT_TRUE(prepare_with_own_allowance(empty, "dev", "", nullptr)
                    .error.starts_with("Failed to discover project files: "));

    const std::string unreadable = project({});
    // A directory named Zelkor.yaml is found by discovery but cannot be read as a file, so the
    // read step fails instead.
    fs::create_directory(fs::path(unreadable) / "Zelkor.yaml");
    EXPECT_TRUE(prepare_with_own_allowance(unreadable, "dev", "", nullptr)
                    .error.starts_with("Failed to read main file: "));

    // The unclosed flow sequence makes the load fail, and the load prefix is followed by the
    // diagnostic's own "error: " text.
    const std::string broken = project({{"Zelkor.yaml", "name: app\nresources: [\n"}});
    EXPECT_TRUE(prepare_with_own_allowance(broken, "dev", "", nullptr)
                    .error.starts_with("Failed to load project: error: "));

    // A miscased builtin key is only a warning, and warnings do not stop the preparation.
    const std::string warned =
        project({{"Zelkor.yaml", "name: app\nvariables:\n  v: {fn::TOJSON: x}\n"}});
    const PrepareExportResult ok = prepare_with_own_allowance(warned, "dev", "", nullptr);
    ASSERT_TRUE(ok.ok) << ok.error;
    // Exactly one diagnostic is kept in loaded.diagnostics while ok stays true.
    EXPECT_EQ(ok.prepared.loaded.diagnostics.size(), 1u);
}

}  // namespace
}  // namespace zelkor::core
