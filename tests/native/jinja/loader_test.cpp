// Templates that reach other templates: include, import, from, extends, and escaping by name.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "jinja/limits.h"
#include "jinja/template_misses.h"
#include "test_support.h"

namespace zelkor::jinja {
namespace {

using testing::json_context;

// An environment whose loader serves a fixed set of files and counts the lookups.
struct Files {
    // `std::less<>` lets `find` take the loader's `string_view` directly, with no temporary
    // `std::string`.
    std::map<std::string, std::string, std::less<>> files;
    // Every loader call counts here, hits and misses alike. The tests compare this number to learn
    // which names the engine asked for only once.
    int lookups = 0;

    void install(Environment& env) {
        env.set_undefined_mode(UndefinedMode::kStrict);
        // The lambda captures `this`, so the `Files` object must outlive every environment it is
        // installed in.
        env.set_loader([this](std::string_view name) -> std::optional<std::string> {
            ++lookups;
            auto found = files.find(name);
            if (found == files.end()) return std::nullopt;
            return found->second;
        });
    }
};

// Each call builds a fresh environment, so nothing loaded or cached in one call is seen by the
// next. `json_context` aborts on malformed context JSON.
RenderResult render_with(Files& files, std::string_view name, std::string_view context = "{}") {
    Environment env;
    files.install(env);
    return env.render(name, json_context(context));
}

TEST(Loader, IncludeSeesTheContextAndLocals) {
    Files files;
    files.files = {
        {"main.yaml",
         "{% set local = 'L' %}{% for x in [1] %}{% include 'part.yaml' %}{% endfor %}"},
        {"part.yaml", "{{ who }}-{{ local }}-{{ x }}{% set leaked = 1 %}"},
        {"quiet.yaml", "{% include 'part.yaml' without context %}"},
    };
    RenderResult result = render_with(files, "main.yaml", R"({"who": "me"})");
    ASSERT_TRUE(result.ok) << result.error.full_message();
    // The included part sees the caller's context (`who`), a local set before the include
    // (`local`) and the loop variable `x`.
    EXPECT_EQ(result.output, "me-L-1");
    RenderResult quiet = render_with(files, "quiet.yaml", R"({"who": "me"})");
    // Once the context is left out, `who` is undefined, and strict mode turns that into an error.
    EXPECT_EQ(quiet.error.kind, ErrorKind::kUndefinedValue);
    // The error names the included file where the undefined name was used, not `quiet.yaml`.
    EXPECT_EQ(quiet.error.template_name, "part.yaml");
}

TEST(Loader, IncludeVariants) {
    Files files;
    files.files = {
        {"a.yaml", "A"},
        {"missing.yaml", "[{% include 'nope.yaml' ignore missing %}]"},
        {"list.yaml", "{% include ['nope.yaml', 'a.yaml'] %}"},
        {"none.yaml", "{% include ['x.yaml', 'y.yaml'] %}"},
        {"dynamic.yaml", "{% include name ~ '.yaml' %}"},
    };
    // With `ignore missing`, a missing file adds nothing, so only the brackets are printed.
    EXPECT_EQ(render_with(files, "missing.yaml").output, "[]");
    // Names in a list are tried in order, and the first that exists is used.
    EXPECT_EQ(render_with(files, "list.yaml").output, "A");
    // The name may be computed from the context: here "a" ~ ".yaml" gives `a.yaml`.
    EXPECT_EQ(render_with(files, "dynamic.yaml", R"({"name": "a"})").output, "A");
    RenderResult none = render_with(files, "none.yaml");
    EXPECT_EQ(none.error.kind, ErrorKind::kTemplateNotFound);
    // When no name in the list exists, the detail lists every candidate, joined by ", ".
    EXPECT_NE(none.error.detail.find("x.yaml, y.yaml"), std::string::npos);
    // A root name that the loader does not know fails the same way as a missing include.
    EXPECT_EQ(render_with(files, "absent.yaml").error.kind, ErrorKind::kTemplateNotFound);
}

TEST(Loader, ErrorsInsideAnIncludedTemplateKeepTheirOwnPlace) {
    Files files;
    files.files = {
        {"main.yaml", "line1\n{% include 'inner.yaml' %}"},
        {"inner.yaml", "ok\nok\n{{ broken }}"},
        {"syntax.yaml", "\n{% include 'bad.yaml' %}"},
        {"bad.yaml", "\n\n{% if %}"},
    };
    RenderResult result = render_with(files, "main.yaml");
    EXPECT_EQ(result.error.kind, ErrorKind::kUndefinedValue);
    EXPECT_EQ(result.error.template_name, "inner.yaml");
    EXPECT_EQ(result.error.line, 3u);
    RenderResult syntax = render_with(files, "syntax.yaml");
    EXPECT_EQ(syntax.error.kind, ErrorKind::kSyntax);
    EXPECT_EQ(syntax.error.template_name, "bad.yaml");
    EXPECT_EQ(syntax.error.line, 3u);
}

TEST(Loader, ImportAndFromImport) {
    Files files;
    files.files = {
        {"macros.yaml",
         "{% macro greet(n) %}hi {{ n }}{% endmacro %}{% set version = 2 %}"
         "{% set _hidden = 1 %}{% macro ctx() %}{{ who }}{% endmacro %}"},
        {"main.yaml",
         "{% import 'macros.yaml' as m %}{{ m.greet('a') }} {{ m.version }} "
         "{{ m._hidden is defined }}"},
        {"from.yaml",
         "{% from 'macros.yaml' import greet as g, version %}{{ g('b') }} {{ version }}"},
        {"ctx.yaml", "{% from 'macros.yaml' import ctx with context %}{{ ctx() }}"},
        {"noctx.yaml", "{% from 'macros.yaml' import ctx %}{{ ctx() }}"},
        {"absent.yaml", "{% from 'macros.yaml' import nothing %}{{ nothing }}"},
    };
    // An import gives access to macros and top-level sets. `_hidden` shows as undefined, so names
    // that start with an underscore are not exported.
    EXPECT_EQ(render_with(files, "main.yaml").output, "hi a 2 False");
    EXPECT_EQ(render_with(files, "from.yaml").output, "hi b 2");
    // `with context` lets the imported macro read the importing render's `who`.
    EXPECT_EQ(render_with(files, "ctx.yaml", R"({"who": "w"})").output, "w");
    // Without `with context`, the imported macro cannot see `who`, so strict mode reports it as
    // undefined.
    EXPECT_EQ(render_with(files, "noctx.yaml", R"({"who": "w"})").error.kind,
              ErrorKind::kUndefinedValue);
    RenderResult absent = render_with(files, "absent.yaml");
    // Asking for a name the module does not define is an error with this exact wording, not an
    // undefined value.
    EXPECT_NE(absent.error.detail.find("does not export the requested name 'nothing'"),
              std::string::npos);
}

TEST(Loader, ExtendsBlocksAndSuper) {
    Files files;
    files.files = {
        {"base.yaml",
         "head\n{% block title %}Base{% endblock %}|{% block body %}B{% endblock %}"
         "|{% block outer %}<{% block inner %}i{% endblock %}>{% endblock %}"},
        {"child.yaml",
         "{% extends 'base.yaml' %}dropped{% set shared = 'S' %}"
         "{% block title %}Child+{{ super() }}+{{ shared }}{% endblock %}"
         "{% block inner %}I{% endblock %}"},
        {"grandchild.yaml",
         "{% extends 'child.yaml' %}{% block title %}G/{{ super() }}{% endblock %}"},
        {"scoped.yaml",
         "{% for x in [1, 2] %}{% block item scoped %}{{ x }}{% endblock %}{% endfor %}"},
        {"needs.yaml", "{% block must required %}{% endblock %}"},
        {"fills.yaml", "{% extends 'needs.yaml' %}{% block must %}filled{% endblock %}"},
    };
    RenderResult child = render_with(files, "child.yaml");
    ASSERT_TRUE(child.ok) << child.error.full_message();
    // In the expected output, the text "dropped", which sits outside any block in the child, does
    // not appear. The child's top-level set is still visible inside its blocks as `S`. `super()`
    // renders Base's title, and `inner` is replaced inside the parent's `outer` block.
    EXPECT_EQ(child.output, "head\nChild+Base+S|B|<I>");
    RenderResult grandchild = render_with(files, "grandchild.yaml");
    ASSERT_TRUE(grandchild.ok) << grandchild.error.full_message();
    // `super()` in the grandchild renders the child's title, which in turn calls `super()` for
    // Base's title. Blocks the grandchild does not override come from the child.
    EXPECT_EQ(grandchild.output, "head\nG/Child+Base+S|B|<I>");
    // A `scoped` block can read the loop variable `x` of the loop around it.
    EXPECT_EQ(render_with(files, "scoped.yaml").output, "12");
    // A `required` block that nothing overrides is an invalid operation when the template is
    // rendered directly.
    EXPECT_EQ(render_with(files, "needs.yaml").error.kind, ErrorKind::kInvalidOperation);
    EXPECT_EQ(render_with(files, "fills.yaml").output, "filled");
}

TEST(Loader, CompiledTemplatesAreFoundFirstAndLoadsAreCached) {
    Files files;
    files.files = {{"part.yaml", "from loader"},
                   {"twice.yaml",
                    "{% include 'part.yaml' %}"
                    "{% include 'part.yaml' %}"}};
    Environment env;
    files.install(env);
    Error error;
    // `part.yaml` is compiled under the same name that the loader also serves.
    ASSERT_TRUE(env.compile("part.yaml", "compiled", error));
    ASSERT_TRUE(env.compile("main.yaml", "{% include 'part.yaml' %}", error));
    EXPECT_EQ(env.render("main.yaml", Map()).output, "compiled");
    // The compiled `part.yaml` was used, and the loader was never called.
    EXPECT_EQ(files.lookups, 0);
    EXPECT_EQ(env.render("twice.yaml", Map()).output, "compiledcompiled");
    // Only `twice.yaml` itself came from the loader. Both includes of `part.yaml` still found the
    // compiled template.
    EXPECT_EQ(files.lookups, 1);
}

TEST(Loader, AMissedNameIsAskedForOncePerCall) {
    Files files;
    files.files = {
        {"part.yaml", "P"},
        {"main.yaml",
         "{% for i in range(50) %}{% include ['nope.yaml', 'part.yaml'] %}"
         "{% include 'gone.yaml' ignore missing %}{% endfor %}"},
        {"next.yaml", "[{% include 'gone.yaml' ignore missing %}{% import 'nope.yaml' as m %}]"},
    };
    // The shared `TemplateMisses` carries knowledge of missing names across both environments
    // below.
    auto misses = std::make_shared<TemplateMisses>();
    Environment first;
    files.install(first);
    first.share_template_misses(misses);
    RenderResult result = first.render("main.yaml", Map());
    ASSERT_TRUE(result.ok) << result.error.full_message();
    EXPECT_EQ(result.output, std::string(50, 'P'));
    // Over 50 iterations, each of the four names was asked for once. This includes the misses
    // `nope.yaml` and `gone.yaml`, so known misses are not asked for again.
    EXPECT_EQ(files.lookups, 4);  // main, nope, part, gone

    // Another file of the same call: its misses are known, its import still fails as missing.
    Environment second;
    files.install(second);
    second.share_template_misses(misses);
    RenderResult next = second.render("next.yaml", Map());
    EXPECT_EQ(next.error.kind, ErrorKind::kTemplateNotFound);
    EXPECT_EQ(next.error.detail, "nope.yaml");
    // Only `next.yaml` was loaded. `gone.yaml` and `nope.yaml` were known to be missing from the
    // first environment's misses, so the loader was not asked again. The import of `nope.yaml`
    // still fails as not found, with the name alone as its detail.
    EXPECT_EQ(files.lookups, 5);  // next alone
}

TEST(Loader, LookupsArePaidForBeforeTheLoaderRuns) {
    Files files;
    // 4000 characters plus ".yaml" make a name of 4005 characters.
    const std::string long_name = std::string(4000, 'd') + ".yaml";
    files.files = {
        {"main.yaml", "{% include [name] * 1000 ignore missing %}done"},
        {"listed.yaml", "{% include [name] * 20000 %}"},
        {"huge.yaml", "{% include ['x' * 5000 ~ '.yaml'] * 1000000 ignore missing %}done"},
    };
    const std::string context = R"({"name": ")" + long_name + R"("})";
    // Each call gets a fresh environment with its own budget, so no cache or spent budget carries
    // over between calls.
    auto render_on = [&](std::string_view name, uint64_t budget) {
        Environment env;
        files.install(env);
        env.set_work_budget(budget);
        return env.render(name, json_context(context));
    };

    // A thousand tries of one long missing name: asked for once, each later try costs its hash.
    files.lookups = 0;
    // A budget of 400000 covers hashing the long name on each of the 1000 tries.
    RenderResult cached = render_on("main.yaml", 400'000);
    ASSERT_TRUE(cached.ok) << cached.error.full_message();
    EXPECT_EQ(cached.output, "done");
    EXPECT_EQ(files.lookups, 2);  // main, the name

    // A budget that cannot pay for the walk ends the rendering before the loader is asked.
    files.lookups = 0;
    EXPECT_EQ(render_on("main.yaml", 20'000).error.kind, ErrorKind::kLimitExceeded);
    // Only `main.yaml` was fetched, so the cost of the lookup is charged before the loader is
    // called with the long name.
    EXPECT_EQ(files.lookups, 1);  // main

    // The error naming every missing candidate pays for its text instead of growing to 80 MB.
    EXPECT_EQ(render_on("listed.yaml", kDefaultWorkBudget).error.kind, ErrorKind::kLimitExceeded);

    // A name too long for a path is missing without being asked for.
    files.lookups = 0;
    RenderResult huge = render_on("huge.yaml", kDefaultWorkBudget);
    ASSERT_TRUE(huge.ok) << huge.error.full_message();
    // Only `huge.yaml` was fetched. None of the million 5005-character candidates reached the
    // loader, and the render still finished within the default budget.
    EXPECT_EQ(files.lookups, 1);  // huge
}

TEST(Escaping, ChosenByTemplateName) {
    struct Case {
        std::string_view name;
        bool escaped;
    };
    // The expected results show escaping turned on by a final `.html`, `.htm` or `.xml` extension,
    // also when it is followed by `.j2`, `.jinja2` or `.jinja`. `.yaml` and a bare `.j2` do not
    // escape, nor does "html" with no dot, nor `.html` in a directory part.
    for (const Case& c : std::vector<Case>{{"page.html", true},
                                           {"page.htm", true},
                                           {"feed.xml", true},
                                           {"page.html.j2", true},
                                           {"page.xml.jinja2", true},
                                           {"page.htm.jinja", true},
                                           {"values.yaml", false},
                                           {"values.yaml.j2", false},
                                           {"page.j2", false},
                                           {"html", false},
                                           {"dir.html/file", false}}) {
        EXPECT_EQ(autoescape_for_name(c.name), c.escaped) << c.name;
    }
    Files files;
    files.files = {
        {"page.html",
         "{{ v }}|{{ v | safe }}|{% autoescape false %}{{ v }}{% endautoescape %}|"
         "{% macro m() %}<b>{% endmacro %}{{ m() }}|{{ v ~ m() }}"},
        {"page.yaml", "{{ v }}|{{ v | e }}"},
    };
    // Reading the expected output left to right: `v` is escaped; `safe` and an `autoescape false`
    // block leave it raw; the macro's `<b>` stays raw; and in `v ~ m()` only `v`'s part is
    // escaped.
    EXPECT_EQ(render_with(files, "page.html", R"({"v": "<&>"})").output,
              "&lt;&amp;&gt;|<&>|<&>|<b>|&lt;&amp;&gt;<b>");
    // A `.yaml` name does no automatic escaping, so the `e` filter has to be asked for.
    EXPECT_EQ(render_with(files, "page.yaml", R"({"v": "<&>"})").output, "<&>|&lt;&amp;&gt;");
}

}  // namespace
}  // namespace zelkor::jinja
