/*
 * Tests prepare_execution_plan, which turns a project directory on disk into a PreparedPlan. The
 * plan holds the loaded project, its dependency graph, its nodes in dependency order with levels,
 * and its diagnostics. Each test writes files into a fresh directory through the ProjectDirTest
 * fixture's project helper. It then prepares a plan, optionally with a PlanRenderContext that
 * supplies the values used for Jinja rendering. A failure comes back as a result whose error text
 * begins with the step that failed, and the failure test checks only that prefix.
 */
#include "core/plan.h"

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
PreparePlanResult prepare_plan_with_own_allowance(const std::string& project_dir,
                                                  const PlanRenderContext* render) {
    // The allowance is local to each call, so one preparation's consumption of it cannot affect
    // the next.
    base::CallAllowance allowance;
    return prepare_execution_plan(project_dir, render, allowance);
}

namespace fs = std::filesystem;

using testing::Files;

class PlanTest : public testing::ProjectDirTest {
protected:
    // The failure check is non-fatal, so the plan is still returned and later expectations report
    // their own mismatch.
    PreparedPlan prepare(const std::string& dir, const PlanRenderContext* render = nullptr) {
        PreparePlanResult result = prepare_plan_with_own_allowance(dir, render);
        EXPECT_TRUE(result.ok) << result.error;
        return std::move(result.plan);
    }
};

// Compact, comparable view of a plan node; kind is the index of the alternative held in the node's
// declaration variant.
struct NodeView {
    std::string name;
    size_t level;
    size_t kind;  // 0 config, 1 variable, 2 resource

    bool operator==(const NodeView&) const = default;
};

std::vector<NodeView> node_views(const PreparedPlan& plan) {
    std::vector<NodeView> views;
    for (const PlanNode& node : plan_nodes(plan)) {
        views.push_back({std::string(node.name), node.level, node.declaration.index()});
    }
    return views;
}

// Lets gtest print a NodeView as name@level/kind in failure messages.
void PrintTo(const NodeView& node, std::ostream* out) {
    *out << node.name << "@" << node.level << "/" << node.kind;
}

TEST_F(PlanTest, NodesComeInDependencyOrderWithTheirLevels) {
    const std::string dir = project({{"Zelkor.yaml",
                                      "resources:\n"
                                      "  z:\n"
                                      "    type: t:m:T\n"
                                      "    properties:\n"
                                      "      p: ${y}\n"
                                      "variables:\n"
                                      "  y:\n"
                                      "    fn::JOIN: ['-', ['${x}', b]]\n"
                                      "config:\n"
                                      "  x: 1\n"}});
    const PreparedPlan plan = prepare(dir);
    // Config x sits at level 0, y uses x and z uses y, so each step adds one level. The levels
    // also list an extra built-in entry at level 0 that plan_nodes omits but the graph records.
    EXPECT_EQ(node_views(plan), (std::vector<NodeView>{{"x", 0, 0}, {"y", 1, 1}, {"z", 2, 2}}));
    EXPECT_EQ(plan.levels, (std::vector<std::vector<std::string>>{{"x", "zelkor"}, {"y"}, {"z"}}));
    EXPECT_EQ(plan.graph.dependencies.count("zelkor"), 1u);
    // Without a name key the project name defaults to "unknown".
    EXPECT_EQ(plan.project_name, "unknown");
    // The miscased builtin key is a warning, which does not stop the plan.
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_FALSE(plan.diagnostics[0].is_error);
}

TEST_F(PlanTest, ConfigEntriesWinOverVariablesOfTheSameName) {
    const std::string dir = project({{"Zelkor.yaml",
                                      "name: shop\n"
                                      "config:\n"
                                      "  region: eu\n"
                                      "variables:\n"
                                      "  region: ${region}\n"
                                      "  later: ${region}\n"}});
    const PreparedPlan plan = prepare(dir);
    // The variable named 'region' gives way to the config entry, so only 'later' remains as a
    // variable, one level above the config node.
    EXPECT_EQ(node_views(plan), (std::vector<NodeView>{{"region", 0, 0}, {"later", 1, 1}}));
    EXPECT_EQ(plan.project_name, "shop");
}

TEST_F(PlanTest, FailuresNameTheStepThatFailed) {
    struct Case {
        Files files;
        std::string_view error_start;
    };
    // The cases follow the preparation steps: no files, an unreadable main file, a broken second
    // file, an unrendered template, an undefined reference with a spelling suggestion, and a cycle
    // across two files.
    const Case cases[] = {
        {{}, "Failed to discover project files: "},
        {{{"Zelkor.yaml", "name: \xff\n"}}, "Failed to read main file: stream did not contain"},
        {{{"Zelkor.yaml", "name: p\n"}, {"Zelkor.dev.yaml", "a: [\n"}}, "Failed to load project: "},
        // Without a context nothing is rendered, so a Jinja template is broken YAML.
        {{{"Zelkor.yaml", "{% if x %}\nname: p\n{% endif %}\n"}}, "Failed to load project: "},
        // The graph is given the source map, so its messages name files.
        {{{"Zelkor.yaml", "variables:\n  y: ${missng}\n  missing: 1\n"}},
         "DAG validation failed: error: resource or variable 'missng' referenced by variable 'y' "
         "in "
         "Zelkor.yaml is not defined; did you mean 'missing'? (defined in Zelkor.yaml)"},
        {{{"Zelkor.yaml", "variables:\n  a: ${b}\n"},
          {"Zelkor.dev.yaml", "variables:\n  b: ${a}\n"}},
         "DAG validation failed: error: circular dependency: a (Zelkor.yaml) -> b "
         "(Zelkor.dev.yaml) -> "
         "a (Zelkor.yaml)"},
    };
    for (const Case& c : cases) {
        const PreparePlanResult result = prepare_plan_with_own_allowance(project(c.files), nullptr);
        EXPECT_FALSE(result.ok);
        // Only the prefix is compared, so library-specific text after it does not matter.
        EXPECT_TRUE(result.error.starts_with(c.error_start)) << result.error;
    }
}

TEST_F(PlanTest, RendersWithTheMainFilesNameAndTheCallersFacts) {
    const std::string dir = project({{"Zelkor.yaml",
                                      "name: shop\n"
                                      "{% if zelkor_stack == 'dev' %}\n"
                                      "variables:\n"
                                      "  who: '{{ zelkor_project }}/{{ zelkor_stack }}/"
                                      "{{ config.region }}/{{ team }}/{{ zelkor_cwd }}'\n"
                                      "{% endif %}\n"}});
    // Without a render context the block tags stay unrendered and loading fails.
    EXPECT_FALSE(prepare_plan_with_own_allowance(dir, nullptr).ok);

    PlanRenderContext render;
    render.stack_name = "dev";
    render.cwd = "/work";
    render.config = {{"region", "eu"}};
    render.extra_variables = {{"team", "data"}};
    // zelkor_project comes from the main file's name entry, and zelkor_stack and zelkor_cwd come
    // from the context. Config values are reached under config, and extra variables sit at top
    // level. The cwd '/work' after the last slash produces the doubled slash.
    const PreparedPlan plan = prepare(dir, &render);
    ASSERT_EQ(plan.project.template_.variables.size(), 1u);
    const auto* who = plan.project.template_.variables[0].value.as<expr::String>();
    ASSERT_NE(who, nullptr);
    EXPECT_EQ(who->value, "shop/dev/eu/data//work");
}

TEST_F(PlanTest, ProviderTemplatedPackagesAreReadFromTheProjectsMainYaml) {
    const std::string dir = project({{"Zelkor.yaml",
                                      "runtime:\n"
                                      "  options:\n"
                                      "    providerTemplatedPackages: [vexa]\n"
                                      "resources:\n"
                                      "  job:\n"
                                      "    type: vexa:bigquery:Job\n"
                                      "    properties:\n"
                                      "      query: |\n"
                                      "        SELECT {{ ds }} FROM t\n"}});
    // An empty context is still passed, so rendering runs. The '{{ ds }}' in the resource's query
    // survives because the main file lists that resource's package under
    // providerTemplatedPackages.
    const PlanRenderContext render;
    const PreparedPlan plan = prepare(dir, &render);
    ASSERT_EQ(plan.project.template_.resources.size(), 1u);
    const auto* properties = plan.project.template_.resources[0].properties.map();
    ASSERT_TRUE(properties != nullptr && properties->size() == 1);
    const auto* query = (*properties)[0].value.as<expr::String>();
    ASSERT_NE(query, nullptr);
    // Left for the provider to render; whether the final line break survives is the engine's
    // business, so only the kept expression is checked.
    EXPECT_TRUE(query->value.starts_with("SELECT {{ ds }} FROM t")) << query->value;
}

}  // namespace
}  // namespace zelkor::core
