#include "core/type_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/ast/parse.h"
#include "core/limits.h"

namespace zelkor::core {
namespace {

// A check as one call makes it, with an allowance of its own.
Diagnostics type_check_with_own_allowance(const std::string& project_dir,
                                          const std::optional<std::string>& schema_path) {
    base::CallAllowance allowance;
    return type_check_project(project_dir, schema_path, allowance);
}

// One bucket type and three functions:
// - bucket inputs: name, location, size, labels, region, zone; `url` is an output. Required:
//   location, region (has a constant), zone (no declared type), ghost (not an input).
//   `hidden` has a declared input type but is neither an input nor a property.
// - gcp:index:getProject takes project and region (both required) and returns id and number.
// - gcp:index:anything takes nothing declared and returns nothing declared.
constexpr const char* kStore = R"({"packages": {"gcp": {"name": "gcp", "version": "1",
  "resources": {"gcp:storage/bucket:Bucket": {
    "properties": ["name", "location", "url", "labels"],
    "input_properties": ["name", "location", "size", "labels", "region", "zone"],
    "output_properties": ["url"], "secret_properties": [], "secret_input_properties": [],
    "aliases": [], "is_component": false,
    "required_inputs": ["location", "region", "zone", "ghost"],
    "property_types": {"name": {"type_": "String", "secret": false, "required": false}},
    "input_property_types": {
      "name": {"type_": "String", "secret": false, "required": false},
      "location": {"type_": "String", "secret": false, "required": true},
      "size": {"type_": "Integer", "secret": false, "required": false},
      "labels": {"type_": "Object", "secret": false, "required": false},
      "region": {"type_": "String", "secret": false, "required": true, "const_value": "eu"},
      "hidden": {"type_": "Integer", "secret": false, "required": false}}}},
  "functions": {
    "gcp:index:getProject": {
      "inputs": {"project": {"type_": "String", "secret": false, "required": true},
                 "region": {"type_": "String", "secret": false, "required": true}},
      "required_inputs": ["project", "region"],
      "outputs": {"id": {"type_": "String", "secret": false, "required": false},
                  "number": {"type_": "Integer", "secret": false, "required": false}}},
    "gcp:index:anything": {"inputs": {}, "required_inputs": [], "outputs": {}}}}}})";

SchemaStore fixture_store() {
    SchemaStoreResult loaded = parse_schema_store(kStore);
    EXPECT_TRUE(loaded.ok) << loaded.error;
    return std::move(loaded.store);
}

// "message | detail" per finding, in order; every finding must be a warning.
std::vector<std::string> findings(const std::string& yaml, const SourceMap& source_map = {}) {
    ParseResult parsed = parse_template_source(yaml);
    EXPECT_FALSE(has_errors(parsed.diagnostics)) << parsed.diagnostics[0].message;
    const SchemaStore store = fixture_store();
    std::vector<std::string> out;
    for (const Diagnostic& d : type_check_template(store, parsed.template_, source_map)) {
        EXPECT_FALSE(d.is_error) << d.message;
        out.push_back(d.message + " | " + d.detail);
    }
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(TypeCheck, ResourceFindingsInOrderWithTheFileSuffix) {
    const SourceMap source_map(SourceMap::Table{{"store", "Zelkor.extra.yaml"}});
    const std::vector<std::string> expected = {
        "unknown property 'nmae' on resource 'store' (in Zelkor.extra.yaml) | did you mean "
        "'name'?",
        "type mismatch for property 'size' on resource 'store' (in Zelkor.extra.yaml) | expected "
        "integer, got string",
        "unknown property 'zzzzzzzzzzzz' on resource 'store' (in Zelkor.extra.yaml) | resource "
        "type 'gcp:storage:Bucket' does not have input property 'zzzzzzzzzzzz'",
        "unknown return property 'idd' for invoke 'gcp:getProject' | did you mean 'id'?",
        // An undeclared key is still tested against a declared input type.
        "unknown property 'hidden' on resource 'store' (in Zelkor.extra.yaml) | resource type "
        "'gcp:storage:Bucket' does not have input property 'hidden'",
        "type mismatch for property 'hidden' on resource 'store' (in Zelkor.extra.yaml) | "
        "expected integer, got string",
        "missing required property 'zone' on resource 'store' (in Zelkor.extra.yaml) | resource "
        "type 'gcp:storage:Bucket' requires property 'zone'",
    };
    EXPECT_EQ(findings(R"(
resources:
  store:
    type: gcp:storage:Bucket
    properties:
      nmae: abc
      location: 5
      url: out
      labels: [1, 2]
      size: abc
      zzzzzzzzzzzz: 1
      name:
        fn::invoke:
          function: gcp:getProject
          arguments: {project: p, region: r}
          return: idd
      hidden: abc
)",
                       source_map),
              expected);
}

TEST(TypeCheck, ResourcesTheStoreCannotCheck) {
    // An unknown type is skipped entirely, invokes inside it included.
    EXPECT_TRUE(findings(R"(
resources:
  other:
    type: gcp:storage:Unknown
    properties:
      nothing: {fn::invoke: {function: gcp:getProject, arguments: {bad: 1}}}
)")
                    .empty());
    // Properties written as one expression (not a mapping): no required inputs, but invokes
    // are still found.
    EXPECT_EQ(findings(R"(
resources:
  store:
    type: gcp:storage/bucket:Bucket
    properties: [{fn::invoke: {function: gcp:index:anything, arguments: {x: 1}}}]
  copy:
    type: gcp:storage:Bucket
    properties: ${settings}
)"),
              std::vector<std::string>{"unknown argument 'x' for invoke 'gcp:index:anything' | "
                                       "function 'gcp:index:anything' does not accept argument "
                                       "'x'"});
    // An empty mapping reports the required inputs (the only finding without a set order is
    // then just one: location and zone are not given, region has a constant).
    EXPECT_EQ(sorted(findings("resources:\n  store:\n    type: gcp:storage:Bucket\n"
                              "    properties: {}\n")),
              sorted({"missing required property 'location' on resource 'store' | resource type "
                      "'gcp:storage:Bucket' requires property 'location'",
                      "missing required property 'zone' on resource 'store' | resource type "
                      "'gcp:storage:Bucket' requires property 'zone'"}));
}

TEST(TypeCheck, InvokeArgumentsAndReturns) {
    const std::string missing_project =
        "missing required argument 'project' for invoke 'gcp:getProject' | function "
        "'gcp:getProject' requires argument 'project'";
    const std::string missing_region =
        "missing required argument 'region' for invoke 'gcp:getProject' | function "
        "'gcp:getProject' requires argument 'region'";
    EXPECT_EQ(sorted(findings("variables:\n  v: {fn::invoke: {function: gcp:getProject, "
                              "arguments: {}}}\n")),
              sorted({missing_project, missing_region}));

    const std::vector<std::string> bare =
        findings("outputs:\n  o: {fn::invoke: {function: gcp:getProject}}\n");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(bare[0] ==
                    "invoke 'gcp:getProject' missing required arguments | required: project, "
                    "region" ||
                bare[0] ==
                    "invoke 'gcp:getProject' missing required arguments | required: region, "
                    "project")
        << bare[0];

    // Arguments given as a reference are not tested; the return property still is.
    EXPECT_EQ(findings("variables:\n  v: {fn::invoke: {function: gcp:index:getProject,"
                       " arguments: '${args}', return: zzzzzz}}\n"),
              std::vector<std::string>{
                  "unknown return property 'zzzzzz' for invoke 'gcp:index:getProject' | "
                  "function 'gcp:index:getProject' does not have output 'zzzzzz'"});

    EXPECT_EQ(findings("variables:\n  v: {fn::invoke: {function: gcp:getProject, arguments: "
                       "{project: p, regoin: r, region: r}, return: number}}\n"),
              std::vector<std::string>{"unknown argument 'regoin' for invoke 'gcp:getProject' | "
                                       "did you mean 'region'?"});
}

TEST(TypeCheck, OnlyReachableInvokesAreChecked) {
    // Unknown functions in every token form, a function without outputs, invokes inside another
    // invoke's arguments and inside starlark input: all silent.
    EXPECT_EQ(findings(R"(
variables:
  a: {fn::invoke: {function: gcp:nothing}}
  b: {fn::invoke: {function: gcp:index:nothing, arguments: {x: 1}}}
  c: {fn::invoke: {function: gcp:index/nothing:nothing, return: y}}
  d: {fn::invoke: {function: gcp:index:anything, return: whatever}}
  e:
    fn::invoke:
      function: gcp:index:anything
      arguments: {inner: {fn::invoke: {function: gcp:getProject}}}
  h:
    fn::starlark:
      invoke: f
      input: {fn::invoke: {function: gcp:getProject}}
)"),
              std::vector<std::string>{"unknown argument 'inner' for invoke 'gcp:index:anything' "
                                       "| function 'gcp:index:anything' does not accept "
                                       "argument 'inner'"});
    EXPECT_EQ(findings(R"(
variables:
  f:
    fn::toJSON:
      list:
        - fn::invoke: {function: gcp:getProject, arguments: {project: p, region: r}, return: nmber}
  g:
    fn::join:
      - ','
      - - fn::invoke: {function: gcp:getProject, arguments: {project: p, region: r}, return: idx}
)"),
              (std::vector<std::string>{
                  "unknown return property 'nmber' for invoke 'gcp:getProject' | did you mean "
                  "'number'?",
                  "unknown return property 'idx' for invoke 'gcp:getProject' | did you mean "
                  "'id'?"}));
}

TEST(TypeCheckSuggest, DistanceCountsCharactersAndTheLimitCountsBytes) {
    EXPECT_EQ(levenshtein_distance("", "abc"), 3u);
    EXPECT_EQ(levenshtein_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(levenshtein_distance("\xC3\xA9t\xC3\xA9", "ete"), 2u);  // "été": two characters

    SuggestionBudget budget{1u << 20};
    struct Case {
        const char* name;
        SchemaNameSet candidates;
        std::optional<std::string> suggestion;
    };
    const std::vector<Case> cases = {
        {"abcdef", {"xyzdef"}, "xyzdef"},  // six bytes allow 3
        {"abc", {"xyz"}, std::nullopt},    // three bytes allow 2
        {"abc", {"xyc"}, "xyc"},
        {"", {"ab"}, "ab"},  // an empty name still allows 2
        {"", {"abc"}, std::nullopt},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", {"xyz"}, "xyz"},  // 6 bytes allow 3; 3 characters differ
        {"name", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(suggest_similar_name(c.name, c.candidates, budget), c.suggestion) << c.name;
    // Strictly nearer wins whatever the order: "name" is 2 away, "nmae" itself 0.
    EXPECT_EQ(suggest_similar_name("nmae", SchemaNameSet{"name", "nmae", "location"}, budget),
              "nmae");
    // A spent budget stops the search instead of measuring.
    SuggestionBudget empty{0};
    EXPECT_EQ(suggest_similar_name("name", SchemaNameSet{"name"}, empty), std::nullopt);
}

// A store whose one type p:index/many:Many requires every one of `names`, and a template of
// `resources` resources of that type that set nothing: each reports every name.
Diagnostics check_many_missing(const std::vector<std::string>& names, size_t resources) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    const std::string store_text =
        R"({"packages": {"p": {"name": "p", "version": "1", "functions": {}, "resources": {
          "p:index/many:Many": {"properties": [], "input_properties": [)" +
        list + R"(], "output_properties": [], "secret_properties": [],
          "secret_input_properties": [], "aliases": [], "property_types": {},
          "is_component": false, "required_inputs": [)" +
        list + R"(], "input_property_types": {}}}}}})";
    SchemaStoreResult store = parse_schema_store(store_text);
    EXPECT_TRUE(store.ok) << store.error;
    std::string yaml = "resources:\n";
    for (size_t i = 0; i < resources; ++i) yaml += "  r" + std::to_string(i) + ": {type: p:Many}\n";
    const ParseResult parsed = parse_template_source(yaml);
    EXPECT_TRUE(parsed.diagnostics.empty());
    return type_check_template(store.store, parsed.template_, SourceMap{});
}

TEST(TypeCheck, FindingsStopAtTheirBoundsWithAClosingWarning) {
    std::vector<std::string> names;
    for (size_t i = 0; i < 1001; ++i) names.push_back(std::string("n").append(std::to_string(i)));
    // 250 resources times 1001 missing inputs would be 250,250 findings.
    const Diagnostics by_count = check_many_missing(names, 250);
    ASSERT_EQ(by_count.size(), kMaxTypeCheckFindings);
    EXPECT_EQ(by_count.back().message, kTooManyFindingsMessage);
    EXPECT_FALSE(by_count.back().is_error);
    EXPECT_EQ(by_count.front().message.find("missing required property 'n"), 0u);

    // Ten names of 100 KB give 200 KB of text per finding; 40 resources would give 80 MB.
    std::vector<std::string> long_names;
    for (char c = 'a'; c < 'k'; ++c) long_names.push_back(std::string(100000, c));
    const Diagnostics by_bytes = check_many_missing(long_names, 40);
    ASSERT_LT(by_bytes.size(), 400u);
    EXPECT_EQ(by_bytes.back().message, kTooManyFindingsMessage);
    size_t bytes = 0;
    for (const Diagnostic& d : by_bytes) bytes += d.message.size() + d.detail.size();
    EXPECT_LE(bytes, kMaxTypeCheckFindingBytes);
    EXPECT_GT(bytes, kMaxTypeCheckFindingBytes - 300000);
}

class TypeCheckProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/type_check_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(base::join_path(dir_, "store.json")) << kStore;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    void write_main(const std::string& text) {
        std::ofstream(base::join_path(dir_, "Zelkor.yaml")) << text;
    }
    std::string store_path() const { return base::join_path(dir_, "store.json"); }

    std::string dir_;
};

TEST_F(TypeCheckProjectTest, LoadErrorsStoresAndFindings) {
    write_main("resources: [unclosed\n");
    const Diagnostics load_errors = type_check_with_own_allowance(dir_, store_path());
    ASSERT_FALSE(load_errors.empty());
    EXPECT_TRUE(has_errors(load_errors));
    EXPECT_EQ(type_check_with_own_allowance(dir_, std::nullopt), load_errors);

    write_main(
        "name: p\nresources:\n  b:\n    type: gcp:storage:Bucket\n"
        "    properties: {location: x, zone: z, nmae: n}\n");
    EXPECT_TRUE(type_check_with_own_allowance(dir_, std::nullopt).empty());
    EXPECT_TRUE(type_check_with_own_allowance(dir_, dir_ + "/missing.json").empty());
    const Diagnostics found = type_check_with_own_allowance(dir_, store_path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "unknown property 'nmae' on resource 'b' (in Zelkor.yaml)");
}

}  // namespace
}  // namespace zelkor::core
