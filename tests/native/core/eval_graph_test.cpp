/*
 * Tests building the evaluation graph from a template: the visit order, each node's dependency
 * list, the levels computed from them, and the diagnostics for reserved, duplicate, undefined and
 * circular names. Templates come from YAML through parse_template_source, or are assembled in code
 * when they are too large to write out. Small helpers turn the graph's containers into plain
 * string vectors and sorted maps, so expectations compare by value for both the borrowed and the
 * owned graph. Later tests pin the limits on diagnostic count and bytes, cycle reports,
 * default-provider edges and suggestion cost, and check reference collection and the byte edit
 * distance directly.
 */
#include "core/eval/graph.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/parse.h"
#include "core/limits.h"
#include "core/multi_file.h"

namespace zelkor::core {
namespace {

using Names = std::vector<std::string>;
using DependencyLists = std::map<std::string, Names>;

// The streamed message is only evaluated when the expectation fails, so front() is only reached on
// a non-empty list; the template is moved out because the result is discarded.
Template parse(std::string_view yaml) {
    ParseResult parsed = parse_template_source(yaml);
    EXPECT_TRUE(parsed.diagnostics.empty()) << parsed.diagnostics.front().message;
    return std::move(parsed.template_);
}

// Reduces diagnostics to their messages while checking that each one is an error with an empty
// detail, so cases can list expected messages as plain strings.
Names messages(const Diagnostics& diagnostics) {
    Names out;
    for (const Diagnostic& diagnostic : diagnostics) {
        EXPECT_TRUE(diagnostic.is_error);
        EXPECT_EQ(diagnostic.detail, "");
        out.push_back(diagnostic.message);
    }
    return out;
}

// Builds owned strings from any range of string-like items, so views and strings compare the same
// way.
template <class Container>
Names names(const Container& items) {
    return Names(items.begin(), items.end());
}

// Only needs a dependencies map whose keys convert to std::string, so it serves both EvalGraph and
// OwnedEvalGraph; the std::map result is sorted by name, so the comparison ignores the graph's own
// map order.
template <class Graph>
DependencyLists dependency_lists(const Graph& graph) {
    DependencyLists out;
    for (const auto& [name, dependencies] : graph.dependencies) {
        out[std::string(name)] = names(dependencies);
    }
    return out;
}

// Keeps the order of the levels and the order of names within each level.
std::vector<Names> level_lists(const EvalLevels& levels) {
    std::vector<Names> out;
    for (const auto& level : levels) out.push_back(names(level));
    return out;
}

// The whole-string reference ${root}.
Expr reference(std::string root) {
    PropertyAccess access;
    access.accessors.push_back(PropertyAccessor{accessor::Name{std::move(root)}});
    return expr::Symbol{std::move(access)};
}

// prefix followed by the decimal number.
std::string numbered(std::string_view prefix, size_t number) {
    std::string name(prefix);
    name.append(std::to_string(number));
    return name;
}

// A variable whose whole value is ${root}, used to build templates too large to write as YAML.
NamedExpr variable_referring_to(std::string name, std::string root) {
    return NamedExpr{std::move(name), reference(std::move(root))};
}

// Levels group nodes by dependency depth: in the chain case x and zelkor have no dependencies and
// share level 0, y needs x and sits at level 1, z needs y and sits at level 2.
TEST(EvalGraph, OrderDependenciesAndLevels) {
    struct Case {
        const char* name;
        const char* yaml;
        Names order;
        DependencyLists dependencies;
        std::vector<Names> levels;
    };
    // The expected orders follow a depth-first walk over the names in byte order, each node placed
    // after its dependencies: in the second case b is declared first but needs a, giving a, b,
    // zelkor, while in the third s is visited first and emits zelkor before itself.
    const Case cases[] = {
        {"nothing declared", "name: x\n", {"zelkor"}, {{"zelkor", {}}}, {{"zelkor"}}},
        {"dependencies come first, roots in byte order",
         "variables:\n  b: ${a.x}\n  a: 1\n",
         {"a", "b", "zelkor"},
         {{"a", {}}, {"b", {"a"}}, {"zelkor", {}}},
         {{"a", "zelkor"}, {"b"}}},
        {"the reserved node is a dependency",
         "variables:\n  s: ${zelkor.stack}\n",
         {"zelkor", "s"},
         {{"s", {"zelkor"}}, {"zelkor", {}}},
         {{"zelkor"}, {"s"}}},
        {"a variable shadowing a config key does not depend on itself",
         "config:\n  region: {type: string}\nvariables:\n  region: ${region}\n",
         {"region", "zelkor"},
         {{"region", {}}, {"zelkor", {}}},
         {{"region", "zelkor"}}},
        {"config values are not looked at, interpolations and quoted subscripts are",
         "config:\n  c: {default: '${nowhere}'}\n"
         "variables:\n  v: 'x-${c}-${[\"w\"].y}'\n  w: 1\n",
         {"c", "w", "v", "zelkor"},
         {{"c", {}}, {"v", {"c", "w"}}, {"w", {}}, {"zelkor", {}}},
         {{"c", "w", "zelkor"}, {"v"}}},
        {"a config key, a variable and a resource in a chain",
         "config:\n  x: {type: string}\nvariables:\n  y: ${x}\n"
         "resources:\n  z:\n    type: t:m:T\n    properties: {p: '${y}'}\n",
         {"x", "y", "z", "zelkor"},
         {{"x", {}}, {"y", {"x"}}, {"z", {"y"}}, {"zelkor", {}}},
         {{"x", "zelkor"}, {"y"}, {"z"}}},
        {"every referring resource field is a dependency",
         "variables:\n  a: 1\n  b: 2\n  c: 3\n  d: 4\n  e: 5\n  f: 6\n  g: 7\n  h: 8\n  i: 9\n"
         "  j: 10\n  k: 11\n"
         "resources:\n  r:\n    type: t:m:T\n    properties: ${a}\n"
         "    options:\n      dependsOn: ['${b}']\n      parent: ${c}\n      provider: ${d}\n"
         "      providers: ['${e}']\n      protect: ${f}\n      aliases: ['${g}']\n"
         "      replaceWith: ['${h}']\n      deletedWith: ${i}\n"
         "    get:\n      id: ${j}\n      state: {s: '${k}'}\n",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "r", "zelkor"},
         {{"a", {}},
          {"b", {}},
          {"c", {}},
          {"d", {}},
          {"e", {}},
          {"f", {}},
          {"g", {}},
          {"h", {}},
          {"i", {}},
          {"j", {}},
          {"k", {}},
          {"r", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
          {"zelkor", {}}},
         {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "zelkor"}, {"r"}}},
        {"resources without a provider depend on the other default providers",
         "resources:\n  p:\n    type: t:m:T\n    defaultProvider: true\n"
         "  q:\n    type: t:m:T\n    options: {provider: '${p}'}\n"
         "  r:\n    type: t:m:T\n",
         {"p", "q", "r", "zelkor"},
         {{"p", {}}, {"q", {"p"}}, {"r", {"p"}}, {"zelkor", {}}},
         {{"p", "zelkor"}, {"q", "r"}}},
    };
    // Each template here must build with no diagnostic at all before its order, dependencies and
    // levels are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Template t = parse(c.yaml);
        const EvalGraph graph = build_eval_graph(t);
        EXPECT_EQ(messages(graph.diagnostics), Names{});
        EXPECT_EQ(names(graph.order), c.order);
        EXPECT_EQ(dependency_lists(graph), c.dependencies);
        // Levels are computed from the builder's own order and map, so this also checks that the
        // two fit together.
        EXPECT_EQ(level_lists(compute_levels(graph.order, graph.dependencies)), c.levels);
    }
}

// Each case expects no diagnostics, only name or reference errors, or only cycles; reference
// messages quote the referrer and the nearest known name.
TEST(EvalGraph, NameAndReferenceErrors) {
    struct Case {
        const char* name;
        const char* yaml;
        Names messages;
    };
    // Suggestions come from byte edit distance: 'url' is 3 edits from 'v' and 5 from 'zelkor', so
    // 'v' is offered however unrelated, and in the tie case 'ac' is one edit from both 'ab' and
    // 'aa', so the config key declared first wins.
    const Case cases[] = {
        {"reserved name", "variables:\n  zelkor: 1\n", {"\"zelkor\" is a reserved name"}},
        {"the reserved name is compared exactly", "variables:\n  Zelkor: 1\n", {}},
        {"resource named like a variable",
         "variables:\n  web: 1\nresources:\n  web: {type: t:m:T}\n",
         {"duplicate node name \"web\": already defined as variable"}},
        {"resource named like a config key",
         "config:\n  web: {type: string}\nresources:\n  web: {type: t:m:T}\n",
         {"duplicate node name \"web\": already defined as config"}},
        {"name errors stop before references are looked at",
         "variables:\n  zelkor: ${nowhere}\n  a: 1\nresources:\n  a: {type: t:m:T}\n",
         {"\"zelkor\" is a reserved name",
          "duplicate node name \"a\": already defined as variable"}},
        {"nearest name over bytes",
         "resources:\n  bucket: {type: t:m:T}\n"
         "  web:\n    type: t:m:T\n    properties: {b: '${buckt.id}'}\n",
         {"resource or variable 'buckt' referenced by resource 'web' is not defined; "
          "did you mean 'bucket'?"}},
        {"outputs and components are not nodes",
         "outputs:\n  url: 1\n  copy: ${url}\ncomponents:\n  comp: {}\n"
         "variables:\n  v: ${comp}\n",
         {"resource or variable 'comp' referenced by variable 'v' is not defined; "
          "did you mean 'v'?",
          "resource or variable 'url' referenced by output 'copy' is not defined; "
          "did you mean 'v'?"}},
        {"ties go to the earlier declaration",
         "config:\n  ab: {type: string}\nvariables:\n  aa: 1\n  v: ${ac}\n",
         {"resource or variable 'ac' referenced by variable 'v' is not defined; "
          "did you mean 'ab'?"}},
        {"an empty interpolation refers to nothing", "variables:\n  v: ${}\n", {}},
        {"escaped text is never a reference",
         "variables:\n  v: ['$${a}', 'x $${b} ${zelkor}', {'$${c}': 1}]\n",
         {}},
        {"self reference", "variables:\n  x: ${x}\n", {"circular dependency: x -> x"}},
        {"every back edge is one cycle",
         "variables:\n  a: ${b}\n  b: [\"${a}\", \"${c}\"]\n  c: ${a}\n",
         {"circular dependency: a -> b -> a", "circular dependency: a -> b -> c -> a"}},
        {"two default providers depend on each other",
         "resources:\n  p:\n    type: t:m:T\n    defaultProvider: true\n"
         "  q:\n    type: t:m:T\n    defaultProvider: true\n",
         {"circular dependency: p -> q -> p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Template t = parse(c.yaml);
        const EvalGraph graph = build_eval_graph(t);
        EXPECT_EQ(messages(graph.diagnostics), c.messages);
        // No case mixes cycles with other errors, so the first message is enough to tell which
        // kind a case holds.
        const bool cycles_only =
            !c.messages.empty() && c.messages.front().starts_with("circular dependency");
        // Only cycles leave the order and the map in place.
        EXPECT_EQ(graph.order.empty(), !c.messages.empty() && !cycles_only);
        EXPECT_EQ(graph.dependencies.empty(), !c.messages.empty() && !cycles_only);
    }
}

// The walk starts at a, descends into b, meets the back edge to a and emits b before a, then c and
// zelkor; every node still appears once despite the cycle.
TEST(EvalGraph, CyclesKeepTheOrderComplete) {
    const Template t = parse("variables:\n  a: ${b}\n  b: ${a}\n  c: ${a}\n");
    const EvalGraph graph = build_eval_graph(t);
    EXPECT_EQ(messages(graph.diagnostics), Names{"circular dependency: a -> b -> a"});
    EXPECT_EQ(names(graph.order), (Names{"b", "a", "c", "zelkor"}));
    // b comes before a in the order, so a's level counts b but b's level cannot count a.
    EXPECT_EQ(level_lists(compute_levels(graph.order, graph.dependencies)),
              (std::vector<Names>{{"b", "zelkor"}, {"a"}, {"c"}}));
}

// Only nodes listed in the table get a file: the referrer and the suggested name each get theirs,
// and in the cycle a is marked where it appears while b, absent from the table, gets no suffix.
TEST(EvalGraph, SourceMapNamesFiles) {
    const Template t = parse(
        "variables:\n  a: ${b}\n  b: ${a}\n"
        "resources:\n  bucket: {type: t:m:T}\n"
        "  web:\n    type: t:m:T\n    options: {dependsOn: ['${bucke}']}\n");
    const SourceMap source_map(SourceMap::Table{
        {"web", "Zelkor.dev.yaml"}, {"bucket", "Zelkor.yaml"}, {"a", "Zelkor.yaml"}});
    EXPECT_EQ(messages(build_eval_graph(t, &source_map).diagnostics),
              Names{"resource or variable 'bucke' referenced by resource 'web' in "
                    "Zelkor.dev.yaml is not defined; did you mean 'bucket'? (defined in "
                    "Zelkor.yaml)"});

    const Template cyclic = parse("variables:\n  a: ${b}\n  b: ${a}\n");
    EXPECT_EQ(messages(build_eval_graph(cyclic, &source_map).diagnostics),
              Names{"circular dependency: a (Zelkor.yaml) -> b -> a (Zelkor.yaml)"});
}

// The owned graph is built from a template destroyed before the comparisons, so anything it holds
// must stay valid without that template; its result must still match the graph borrowed from a
// live copy.
TEST(EvalGraph, OwnedGraphOutlivesItsTemplate) {
    const std::string yaml = "variables:\n  b: ${a.x}\n  a: ${zelkor.stack}\n";
    const Template kept = parse(yaml);
    const EvalGraph borrowed = build_eval_graph(kept);
    OwnedEvalGraph owned;
    {
        const Template dropped = parse(yaml);
        owned = build_owned_eval_graph(dropped);
    }
    EXPECT_EQ(owned.order, names(borrowed.order));
    EXPECT_EQ(dependency_lists(owned), dependency_lists(borrowed));
    EXPECT_EQ(level_lists(compute_levels(owned.order, owned.dependencies)),
              (std::vector<Names>{{"zelkor"}, {"a"}, {"b"}}));
}

// One hundred thousand variables in a single ring: building, cycle reporting and level computation
// must all cope without the depth of the chain turning into call depth.
TEST(EvalGraph, LongChainsNeedNoDeepStack) {
    constexpr size_t kLength = 100000;
    Template t;
    for (size_t i = 0; i < kLength; ++i) {
        // v0 refers to v1, ..., the last one refers to v0: one cycle through every variable.
        t.variables.push_back(
            variable_referring_to(numbered("v", i), numbered("v", (i + 1) % kLength)));
    }
    const EvalGraph graph = build_eval_graph(t);
    ASSERT_EQ(graph.diagnostics.size(), 1u);
    EXPECT_TRUE(graph.diagnostics[0].message.starts_with("circular dependency: v0 -> v1 -> "));
    EXPECT_TRUE(graph.diagnostics[0].message.ends_with(" -> v99999 -> v0"));
    ASSERT_EQ(graph.order.size(), kLength + 1);
    EXPECT_EQ(graph.order.front(), "v99999");  // the walk from v0 finishes at its far end
    // v99999's only dependency, v0, comes later in the order, so v99999 sits at level 0 with
    // zelkor and each earlier variable one level higher, giving kLength levels.
    EXPECT_EQ(compute_levels(graph.order, graph.dependencies).size(), kLength);
}

TEST(EvalGraph, DiagnosticTextIsBounded) {
    // Every message repeats the referrer's long name, once per undefined name it refers to.
    const std::string referrer(64 * 1024, 'v');
    // Enough missing names that their messages, each over 64 KiB from the repeated referrer name,
    // pass kMaxEvalDiagnosticBytes; reporting must stop early, ending with the notice, and may go
    // at most 100 bytes past the budget.
    constexpr size_t kMissing = kMaxEvalDiagnosticBytes / (64 * 1024) + 10;
    expr::List missing;
    for (size_t i = 0; i < kMissing; ++i) missing.items.push_back(reference(numbered("m", i)));
    Template t;
    t.variables.push_back(NamedExpr{referrer, std::move(missing)});
    const EvalGraph graph = build_eval_graph(t);
    size_t bytes = 0;
    for (const Diagnostic& diagnostic : graph.diagnostics) bytes += diagnostic.message.size();
    EXPECT_LE(bytes, kMaxEvalDiagnosticBytes + 100);
    ASSERT_GT(graph.diagnostics.size(), 1u);
    EXPECT_LT(graph.diagnostics.size(), kMissing);
    EXPECT_EQ(graph.diagnostics.back().message,
              "too many problems in the evaluation graph; the rest are not reported");
}

// With exactly kMaxEvalDiagnostics undefined references each one is reported; with one more,
// kMaxEvalDiagnostics reference messages are followed by the notice, so the count matches in both
// runs.
TEST(EvalGraph, ProblemsAreBoundedInCount) {
    for (const size_t count : {kMaxEvalDiagnostics, kMaxEvalDiagnostics + 1}) {
        SCOPED_TRACE(count);
        expr::List missing;
        for (size_t i = 0; i < count; ++i) missing.items.push_back(reference(numbered("m", i)));
        Template t;
        t.variables.push_back(NamedExpr{"v", std::move(missing)});
        const Names reported = messages(build_eval_graph(t).diagnostics);
        ASSERT_EQ(reported.size(), count);
        EXPECT_EQ(reported.back() ==
                      "too many problems in the evaluation graph; the rest are not reported",
                  count > kMaxEvalDiagnostics);
    }
}

// Variables named by `names`, each referring to itself: one cycle apiece, met in byte order.
Template self_referring_variables(const Names& names) {
    Template t;
    for (const std::string& name : names) t.variables.push_back(variable_referring_to(name, name));
    return t;
}

TEST(EvalGraph, CycleReportsAreBoundedInCount) {
    for (const size_t count : {kMaxReportedCycles, kMaxReportedCycles + 1}) {
        SCOPED_TRACE(count);
        Names names;
        // Starting at 10000 avoids names such as x9 that would sort after x10 in byte order.
        for (size_t i = 0; i < count; ++i) names.push_back(numbered("x", 10000 + i));
        const EvalGraph graph = build_eval_graph(self_referring_variables(names));
        const Names reported = messages(graph.diagnostics);
        ASSERT_EQ(reported.size(), count);
        EXPECT_EQ(reported.front(), "circular dependency: x10000 -> x10000");
        // Names of equal length, so the walk meets them in the order they were made.
        const std::string last_reported = numbered("x", 10000 + kMaxReportedCycles - 1);
        EXPECT_EQ(reported[kMaxReportedCycles - 1],
                  "circular dependency: " + last_reported + " -> " + last_reported);
        if (count > kMaxReportedCycles) {
            EXPECT_EQ(reported.back(), "1 more circular dependency cycle is not reported");
        }
        // Cycles left unreported still leave every variable, plus zelkor, in the order.
        EXPECT_EQ(graph.order.size(), count + 1);
    }
}

TEST(EvalGraph, CycleReportsAreBoundedInBytes) {
    // "circular dependency: a -> a" takes 27 bytes; a cycle "n -> n" of a name of length L
    // takes 25 + 2L, which fills the rest of the budget exactly at L = budget / 2 - 26.
    constexpr size_t kFits = kMaxReportedCycleBytes / 2 - 26;
    const std::string fits(kFits, 'b');
    const std::string too_long(kFits + 1, 'b');
    // With fits the two printed cycles fill kMaxReportedCycleBytes exactly and only c's cycle is
    // summarised; one byte more and the long cycle no longer fits, so it and c are summarised
    // together.
    EXPECT_EQ(messages(build_eval_graph(self_referring_variables({"a", fits, "c"})).diagnostics),
              (Names{"circular dependency: a -> a", "circular dependency: " + fits + " -> " + fits,
                     "1 more circular dependency cycle is not reported"}));
    // Once one cycle is left out, so are the later ones, however short.
    EXPECT_EQ(
        messages(build_eval_graph(self_referring_variables({"a", too_long, "c"})).diagnostics),
        (Names{"circular dependency: a -> a",
               "2 more circular dependency cycles are not reported"}));
}

// The first cycle alone exceeds kMaxReportedCycleBytes yet is printed in full, so the byte budget
// only holds back later cycles.
TEST(EvalGraph, TheFirstCycleIsReportedWhateverItsLength) {
    const std::string name(kMaxReportedCycleBytes, 'a');
    const Names reported =
        messages(build_eval_graph(self_referring_variables({name, "b"})).diagnostics);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], "circular dependency: " + name + " -> " + name);
    EXPECT_EQ(reported[1], "1 more circular dependency cycle is not reported");
}

TEST(EvalGraph, MutuallyDependentDefaultProvidersReportBoundedCycles) {
    // A thousand default providers each depend on the other 999: half a million back edges,
    // each closing a cycle along the path walked so far.
    Template t;
    for (size_t i = 0; i < 1000; ++i) {
        TemplateResource resource;
        resource.logical_name = numbered("p", i);
        resource.defaultProvider = true;
        t.resources.push_back(std::move(resource));
    }
    const EvalGraph graph = build_eval_graph(t);
    const Names reported = messages(graph.diagnostics);
    // The summary count plus kMaxReportedCycles equals 499500, that is 1000 * 999 / 2, the edges
    // that point back along the walk; the order still holds all 1000 providers plus zelkor.
    ASSERT_EQ(reported.size(), kMaxReportedCycles + 1);
    EXPECT_EQ(reported.front(), "circular dependency: p0 -> p1 -> p0");
    EXPECT_EQ(reported.back(), "498500 more circular dependency cycles are not reported");
    size_t bytes = 0;
    for (size_t i = 0; i < kMaxReportedCycles; ++i) bytes += reported[i].size();
    EXPECT_LE(bytes, kMaxReportedCycleBytes);
    EXPECT_EQ(graph.order.size(), 1001u);
}

TEST(EvalGraph, DefaultProviderEdgesAreBounded) {
    // 1001 providers and 1000 further resources: each provider needs the other 1000, each
    // further resource all 1001.
    Template t;
    for (size_t i = 0; i < 2001; ++i) {
        TemplateResource resource;
        resource.logical_name = numbered("r", i);
        if (i <= 1000) resource.defaultProvider = true;
        t.resources.push_back(std::move(resource));
    }
    const EvalGraph graph = build_eval_graph(t);
    // Providers need 1001 * 1000 edges and the further resources 1000 * 1001, so the total is
    // 2002000, above the limit; the builder then gives one diagnostic and leaves order and map
    // empty.
    EXPECT_EQ(messages(graph.diagnostics),
              Names{"too many dependencies on default providers: 2002000 exceeds the limit of "
                    "1000000"});
    EXPECT_TRUE(graph.order.empty());
    EXPECT_TRUE(graph.dependencies.empty());
}

TEST(EvalGraph, SuggestionsForHugeNamesStayCheap) {
    // Measuring these two names against each other would take 4e8 steps; the search settles
    // for the reserved name instead of stalling.
    Template t;
    const std::string huge(20000, 'a');
    t.variables.push_back(NamedExpr{huge, expr::Number{1}});
    t.variables.push_back(variable_referring_to("v", huge + "b"));
    t.variables.push_back(variable_referring_to("w", "ab"));
    const EvalGraph graph = build_eval_graph(t);
    // Two undefined references, huge + "b" and "ab", give one message each.
    ASSERT_EQ(graph.diagnostics.size(), 2u);
    EXPECT_TRUE(graph.diagnostics[0].message.ends_with("did you mean 'zelkor'?"));
    // Cheap comparisons still run once a costly one was skipped.
    EXPECT_EQ(graph.diagnostics[1].message,
              "resource or variable 'ab' referenced by variable 'w' is not defined; did you mean "
              "'v'?");
}

// Roots come from builtin operands, invoke arguments, its parent, provider and dependsOn options,
// object keys and values, and interpolations inside text; only the root before any accessor
// counts, so ${t[0].u} gives t, and $${notref} gives nothing; the expected list is in byte order.
TEST(CollectReferenceRoots, WalksEveryOperand) {
    const Template t = parse(
        "variables:\n  v:\n"
        "    - fn::join: ['${a}', ['${b}']]\n"
        "    - fn::select: ['${c}', '${d}']\n"
        "    - fn::split: ['${e}', '${f}']\n"
        "    - fn::substring: ['${g}', '${h}', '${i}']\n"
        "    - fn::toJSON: {'${k}': '${l}'}\n"
        "    - fn::assetArchive: {x: {fn::stringAsset: '${m}'}}\n"
        "    - fn::starlark: {invoke: f, input: '${n}'}\n"
        "    - fn::invoke:\n        function: t:m:f\n        arguments: {x: '${o}'}\n"
        "        options: {parent: '${p}', provider: '${q}', dependsOn: ['${r}'],"
        " version: '${s}'}\n"
        "    - fn::secret: '${t[0].u}'\n"
        "    - '$${notref} ${w}'\n");
    ASSERT_EQ(t.variables.size(), 1u);
    NameSet roots;
    collect_reference_roots(t.variables[0].value, roots);
    EXPECT_EQ(names(roots), (Names{"a", "b", "c", "d", "e", "f", "g", "h", "i", "k", "l", "m", "n",
                                   "o", "p", "q", "r", "t", "w"}));
}

// Cases cover symmetry, bytes rather than characters, and the cutoff: a distance at or above it
// comes back as the cutoff, so kitten/sitting gives 2 under cutoff 2 and a/abcdef, five edits
// apart, gives 3.
TEST(ByteEditDistance, CountsBytes) {
    struct Case {
        std::string_view a;
        std::string_view b;
        size_t cutoff;
        size_t expected;
    };
    const Case cases[] = {
        {"", "", SIZE_MAX, 0},
        {"", "abc", SIZE_MAX, 3},
        {"kitten", "sitting", SIZE_MAX, 3},
        {"sitting", "kitten", SIZE_MAX, 3},
        {"buckt", "bucket", SIZE_MAX, 1},
        {"flaw", "lawn", SIZE_MAX, 2},
        {"\xc3\xa9", "e", SIZE_MAX, 2},  // one character, two bytes
        {"kitten", "sitting", 2, 2},     // cut off: at least 2
        {"kitten", "sitting", 4, 3},
        {"a", "abcdef", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(byte_edit_distance(c.a, c.b, c.cutoff), c.expected);
    }
}

}  // namespace
}  // namespace zelkor::core
