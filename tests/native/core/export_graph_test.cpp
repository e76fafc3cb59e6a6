/*
 * Tests the resource graph export: each test writes a YAML template, parses it, exports it with
 * project "app" and stack "dev", and checks the resulting nodes, edges and diagnostics. Export
 * keeps the parsed template next to the export result, and its helpers find nodes by logical name,
 * render the edges that leave one node as comparable text lines, and list diagnostic messages.
 * export_yaml fails the test on any parse error before exporting, so each expectation concerns the
 * export alone. Many tests build large inputs in loops to push the export past a limit from
 * core/limits.h, then check what survived and which warning was given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/parse.h"
#include "core/export/resource_graph.h"
#include "core/limits.h"

namespace zelkor::core {
namespace {

// Every URN in these tests starts with this text, which carries the stack "dev" and project "app"
// that export_yaml sets; urn() adds the qualified type and the name after it.
constexpr std::string_view kUrnPrefix = "urn:zelkor:dev::app::";

struct Export {
    // Moved in by export_yaml from the parse result before the export runs on it.
    Template template_;
    ResourceGraphResult result;

    // Returns the first node in graph order whose logical name matches, or nullptr when none does.
    const GraphNode* node(std::string_view logical_name) const {
        for (const GraphNode& node : result.graph.nodes) {
            if (node.logical_name == logical_name) return &node;
        }
        return nullptr;
    }
    // Records a nonfatal failure naming the missing node and returns a static "<missing>" text, so
    // the returned reference stays valid and the test keeps running with comparisons that fail
    // visibly. A found id is a reference into result, so it is valid only while this Export lives.
    const std::string& id(std::string_view logical_name) const {
        const GraphNode* found = node(logical_name);
        EXPECT_NE(found, nullptr) << logical_name;
        static const std::string kMissing = "<missing>";
        return found ? found->id : kMissing;
    }
    // The edges leaving one node, as "relationship target [paths]" lines.
    std::vector<std::string> edges_from(std::string_view source_id) const {
        std::vector<std::string> lines;
        for (const GraphEdge& edge : result.graph.edges) {
            // Edges keep the order the export gave them, so tests that compare whole vectors check
            // that order too; the expected lists show edges ordered by target id, then by
            // relationship.
            if (edge.source_id != source_id) continue;
            std::string line(graph_relationship_word(edge.relationship));
            line.append(" ").append(edge.target_id);
            // Paths are appended in stored order, so a test that expects "alpha options.protect
            // zeta" also checks that the export sorted them.
            for (const std::string& path : edge.property_paths) line += " " + path;
            lines.push_back(line);
        }
        return lines;
    }
    // Takes every diagnostic, errors and warnings alike, in the order the export reported them.
    std::vector<std::string> warnings() const {
        std::vector<std::string> messages;
        for (const Diagnostic& diagnostic : result.diagnostics)
            messages.push_back(diagnostic.message);
        return messages;
    }
};

// organization defaults to "acme"; tests pass "" to reach the placeholder organization, and pass a
// schema only when type rules depend on it.
Export export_yaml(const std::string& yaml, std::string_view organization = "acme",
                   const SchemaStore* schema = nullptr) {
    Export out;
    ParseResult parsed = parse_template_source(yaml);
    // A parse error is reported but does not stop the test, so a broken template still shows its
    // export result.
    for (const Diagnostic& diagnostic : parsed.diagnostics)
        EXPECT_FALSE(diagnostic.is_error) << diagnostic.message;
    out.template_ = std::move(parsed.template_);
    GraphExportOptions options;
    options.organization = organization;
    options.project = "app";
    // Fixed project and stack, which is why ids read "app-dev", "acme/app/dev" and begin with
    // kUrnPrefix.
    options.stack = "dev";
    options.schema = schema;
    out.result = export_resource_graph(out.template_, options);
    return out;
}

// "r7" from ("r", 7). Built with append: g++ 12 misreports literal + std::string inlined into
// lambdas and loops as an overlapping copy (-Wrestrict).
std::string numbered(std::string_view prefix, size_t number) {
    return std::string(prefix).append(std::to_string(number));
}

// For example urn("aws:s3/bucket:Bucket", "bucket") gives
// "urn:zelkor:dev::app::aws:s3/bucket:Bucket::bucket".
std::string urn(std::string_view qualified_type, std::string_view name) {
    return std::string(kUrnPrefix) + std::string(qualified_type) + "::" + std::string(name);
}

// With an empty organization, the stack node is named after project and stack ("app-dev"), the
// graph's organization becomes "organization", and the output id embeds it. The short type
// "aws:s3:Bucket" shows up qualified as "aws:s3/bucket:Bucket" in the target URN.
TEST(ExportGraphTest, StackAndOutputIdentifiersUseThePlaceholderOrganization) {
    const Export graph = export_yaml(
        "name: app\n"
        "resources:\n"
        "  bucket: {type: aws:s3:Bucket}\n"
        "outputs:\n"
        "  url: ${bucket.url}\n",
        "");
    // The output id is a cross-stack id, so the placeholder is announced exactly once.
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{
                  "organization not set; cross-stack ids use placeholder 'organization'"}));
    const GraphNode* stack = graph.node("stack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->id, "urn:zelkor:dev::app::zelkor:zelkor:Stack::app-dev");
    EXPECT_EQ(stack->name, "app-dev");
    EXPECT_EQ(graph.result.graph.organization, "organization");
    EXPECT_EQ(graph.id("url"), "stackoutput::organization/app/dev::url");
    EXPECT_EQ(
        graph.edges_from("stackoutput::organization/app/dev::url"),
        (std::vector<std::string>{"exports " + urn("aws:s3/bucket:Bucket", "bucket") + " url"}));
}

// The warning depends on what the template holds: a lone bucket makes no cross-stack id and gives
// no warning, a StackReference gives one, and an output with the organization set gives none while
// embedding "acme".
TEST(ExportGraphTest, OrganizationWarningOnlyWhenCrossStackIdsAreMade) {
    EXPECT_TRUE(export_yaml("resources:\n  b: {type: aws:s3:Bucket}\n", "").warnings().empty());
    EXPECT_EQ(export_yaml("resources:\n  r: {type: zelkor:zelkor:StackReference}\n", "")
                  .warnings()
                  .size(),
              1u);
    const Export named = export_yaml("outputs:\n  o: x\n", "acme");
    EXPECT_TRUE(named.warnings().empty());
    EXPECT_EQ(named.id("o"), "stackoutput::acme/app/dev::o");
}

// All of site's references to bucket merge into one edge: alpha reaches it through v and then w,
// zeta names it directly, and options.protect comes from the options. dependsOn gives a separate
// depends_on edge to the same target, listed after the references edge.
TEST(ExportGraphTest, PropertyReferencesMergeIntoOneEdgePerTargetWithSortedPaths) {
    const Export graph = export_yaml(
        "variables:\n"
        "  v: ${w}\n"
        "  w: ${bucket.name}\n"
        "resources:\n"
        "  bucket: {type: aws:s3:Bucket}\n"
        "  site:\n"
        "    type: aws:s3:BucketObject\n"
        "    properties:\n"
        "      zeta: ${bucket.name}\n"
        "      alpha: ${v}\n"
        "    options:\n"
        "      dependsOn: ['${bucket}']\n"
        "      protect: ${bucket.locked}\n");
    const std::string bucket = urn("aws:s3/bucket:Bucket", "bucket");
    EXPECT_EQ(graph.edges_from(urn("aws:s3/bucketObject:BucketObject", "site")),
              (std::vector<std::string>{"references " + bucket + " alpha options.protect zeta",
                                        "depends_on " + bucket}));
}

// Self references, variable cycles and parent cycles are evaluation errors at the top level,
// so they are reached through component bodies, which the evaluation graph does not look into.
TEST(ExportGraphTest, SelfReferencesGiveNoEdge) {
    const Export graph = export_yaml(
        "components:\n"
        "  web:\n"
        "    resources:\n"
        "      site:\n"
        "        type: aws:s3:BucketObject\n"
        "        properties: {p: '${site.arn}'}\n"
        "        options: {dependsOn: ['${site}']}\n"
        "resources:\n"
        "  w: {type: web}\n");
    // Child nodes of a component instance are named "instance.child", here "w.site"; its own
    // property and dependsOn both name itself, and neither yields an edge.
    EXPECT_TRUE(graph.edges_from(graph.id("w.site")).empty());
}

// Both records of the parent cycle stay without warnings: x's qualified type ends up as x, y, x
// from outermost to its own, with the record met again shown by its bare type, while y's shows
// only x ahead of itself.
TEST(ExportGraphTest, ParentCyclesEndWithTheBareTypeOfTheRecordMetAgain) {
    const Export graph = export_yaml(
        "components:\n"
        "  web:\n"
        "    resources:\n"
        "      x: {type: a:b:X, options: {parent: '${y}'}}\n"
        "      y: {type: a:b:Y, options: {parent: '${x}'}}\n"
        "resources:\n"
        "  w: {type: web}\n");
    EXPECT_TRUE(graph.warnings().empty());
    // The trailing '$' lets the expected chains of qualified types follow the instance type
    // directly.
    const std::string instance = "yaml-components:index:web$";
    EXPECT_EQ(graph.id("w.x"), urn(instance + "a:b/x:X$a:b/y:Y$a:b/x:X", "x"));
    EXPECT_EQ(graph.id("w.y"), urn(instance + "a:b/x:X$a:b/y:Y", "y"));
}

TEST(ExportGraphTest, VariablesThatReferToEachOtherTerminate) {
    // A cycle of variables is an evaluation error, so it is only reachable inside a component
    // body, which the evaluation graph does not look into.
    const Export graph = export_yaml(
        "components:\n"
        "  web:\n"
        "    variables:\n"
        "      a: ${b}-${bucket.id}\n"
        "      b: ${a}\n"
        "    resources:\n"
        "      bucket: {type: aws:s3:Bucket}\n"
        "      obj:\n"
        "        type: aws:s3:BucketObject\n"
        "        properties: {p: '${a}'}\n"
        "resources:\n"
        "  site: {type: web}\n");
    // Without a top-level name, a short component type is qualified as
    // "yaml-components:index:web"; compare the test where "name: app" gives "app:index:web".
    const std::string instance = "yaml-components:index:web";
    // The walk through the a/b cycle ends, and still finds bucket through a, giving exactly one
    // references edge for p.
    EXPECT_EQ(graph.edges_from(graph.id("site.obj")),
              (std::vector<std::string>{"references " + graph.id("site.bucket") + " p"}));
    EXPECT_EQ(graph.node("site")->type_token, instance);
}

// `{indent}{prefix}0: ${start}` and then each variable naming the previous one.
std::string variable_chain(std::string_view indent, std::string_view prefix, size_t last,
                           std::string_view start) {
    std::string yaml = std::string(indent) + numbered(prefix, 0) + ": " + std::string(start) + "\n";
    for (size_t i = 1; i <= last; ++i)
        yaml +=
            std::string(indent) + numbered(prefix, i) + ": '${" + numbered(prefix, i - 1) + "}'\n";
    return yaml;
}

TEST(ExportGraphTest, VariableChainsAreFollowedToTheirEnd) {
    // Three chains: 100001 variables ending in a reference to b, 1001 ending in the literal
    // "text", and 301 inside the web body ending in inner. Each is followed back to its start
    // without a warning.
    const Export graph = export_yaml(
        "variables:\n" + variable_chain("  ", "v", 100000, "${b.id}") +
        variable_chain("  ", "t", 1000, "text") +
        "components:\n"
        "  web:\n"
        "    variables:\n" +
        variable_chain("      ", "w", 300, "${inner.id}") +
        "    resources:\n"
        "      inner: {type: aws:s3:Bucket}\n"
        "      obj: {type: aws:s3:BucketObject, properties: {p: '${w300}'}}\n"
        "resources:\n"
        "  b: {type: aws:s3:Bucket}\n"
        "  r: {type: aws:s3:BucketObject, properties: {p: '${v100000}', q: '${t1000}'}}\n"
        "  site: {type: web}\n"
        "outputs:\n"
        "  o: ${v100000}\n");
    EXPECT_EQ(graph.edges_from(graph.id("r")),
              (std::vector<std::string>{"references " + graph.id("b") + " p"}));
    EXPECT_EQ(graph.edges_from(graph.id("o")),
              (std::vector<std::string>{"exports " + graph.id("b") + " o"}));
    EXPECT_EQ(graph.edges_from(graph.id("site.obj")),
              (std::vector<std::string>{"references " + graph.id("site.inner") + " p"}));
    // q resolves through the t chain to literal text and is kept; p resolves to a reference, so it
    // appears only as an edge.
    EXPECT_EQ(graph.node("r")->literal_properties,
              (std::map<std::string, std::string>{{"q", "text"}}));
    EXPECT_TRUE(graph.warnings().empty());
}

TEST(ExportGraphTest, OutputsNamingOneLongChainWalkItOnce) {
    // Walked afresh for each of 200 outputs, the chain would gather 4 million references and
    // spend the reference budget.
    std::string yaml = "variables:\n" + variable_chain("  ", "v", 20000, "${b.id}") +
                       "resources:\n  b: {type: aws:s3:Bucket}\noutputs:\n";
    // Outputs o0 to o199, each naming the end of the 20001-variable chain; 200 walks of 20000
    // variables would give the 4 million references the comment above mentions.
    for (size_t i = 0; i < 200; ++i) yaml += "  " + numbered("o", i) + ": ${v20000}\n";
    const Export graph = export_yaml(yaml);
    // The last output is checked because it would be the first to miss its edge if the budget ran
    // out.
    EXPECT_EQ(graph.edges_from(graph.id("o199")),
              (std::vector<std::string>{"exports " + graph.id("b") + " o199"}));
    EXPECT_TRUE(graph.warnings().empty());
}

TEST(ExportGraphTest, GrowingVariableListsStopAtTheReferenceBudget) {
    // Each variable names the previous one and a resource of its own: the lists of n variables
    // hold n*n/2 references from a file of n lines.
    const size_t count = 3000;
    // With 3000 variables, the lists hold about 3000 * 3000 / 2, some 4.5 million references.
    std::string variables = "variables:\n  v0: ${r0}\n";
    std::string resources = "resources:\n  r0: {type: a:b:T}\n";
    for (size_t i = 1; i < count; ++i) {
        variables += "  " + numbered("v", i) + ": ['${" + numbered("v", i - 1) + "}', '${" +
                     numbered("r", i) + "}']\n";
        resources += "  " + numbered("r", i) + ": {type: a:b:T}\n";
    }
    // v9 holds r0 through r9, built early enough to fit the budget, so early gets exactly 10
    // edges.
    resources += "  early: {type: a:b:S, properties: {p: '${v9}'}}\n";
    // v2999 is built after the budget ran out, so its list is empty and site gets no edge.
    resources += "  site: {type: a:b:S, properties: {p: '${" + numbered("v", count - 1) + "}'}}\n";
    const Export graph = export_yaml(variables + resources);
    // What was gathered before the budget ran out stays; the lists built after it are empty.
    EXPECT_EQ(graph.edges_from(graph.id("early")).size(), 10u);
    EXPECT_TRUE(graph.edges_from(graph.id("site")).empty());
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"dependency graph references through variables exceed "
                                        "the maximum work; further references omitted"}));
}

TEST(ExportGraphTest, VariablesNamingAVariableTwicePerLevelStayLinear) {
    // Each level lists the previous one twice: kept with repeats, the reference list of v60
    // would hold 2^60 entries.
    std::string yaml = "variables:\n  v0: ['${bucket}', '${ref.outputs.vpcId}']\n";
    // v_i lists v_(i-1) twice, so without removing repeats v60 would hold 2^60 entries; the test
    // only finishes if repeats are dropped at each level.
    for (size_t i = 1; i <= 60; ++i) {
        const std::string previous = "'${" + numbered("v", i - 1) + "}'";
        yaml += "  " + numbered("v", i) + ": [" + previous + ", " + previous + "]\n";
    }
    yaml +=
        "resources:\n"
        "  bucket: {type: aws:s3:Bucket}\n"
        "  ref: {type: zelkor:zelkor:StackReference, properties: {name: acme/net/prod}}\n"
        "  site: {type: aws:s3:BucketObject, properties: {p: '${v60}'}}\n"
        "outputs:\n"
        "  o: ${v60}\n";
    const Export graph = export_yaml(yaml);
    const std::string output = "stackoutput::acme/net/prod::vpcId";
    // v60 resolves to three distinct targets: the stack output named through ref, bucket, and ref
    // itself. The same three appear as consumes_stack_output, references or exports edges
    // depending on whether the source is a resource property or an output.
    EXPECT_EQ(graph.edges_from(graph.id("site")),
              (std::vector<std::string>{"consumes_stack_output " + output + " p",
                                        "references " + graph.id("bucket") + " p",
                                        "references " + graph.id("ref") + " p"}));
    EXPECT_EQ(graph.edges_from(graph.id("o")),
              (std::vector<std::string>{"consumes_stack_output " + output + " o",
                                        "exports " + graph.id("bucket") + " o",
                                        "exports " + graph.id("ref") + " o"}));
}

TEST(ExportGraphTest, RepeatedReferencesStopAtTheInsertionBudget) {
    // Every property names a variable that names every resource: n*n insertions from a file of
    // n lines, almost all of them repeats.
    const size_t count = 3000;
    std::string variable = "variables:\n  v: [";
    std::string resources = "resources:\n";
    std::string properties = "  site:\n    type: a:b:S\n    properties:\n";
    // Builds v listing r0 through r2999 and 3000 properties of site naming v: 3000 * 3000, 9
    // million insertions, from about 6000 lines.
    for (size_t i = 0; i < count; ++i) {
        variable += (i == 0 ? "'${" : ", '${") + numbered("r", i) + "}'";
        resources += "  " + numbered("r", i) + ": {type: a:b:T}\n";
        properties += "      " + numbered("p", i) + ": ${v}\n";
    }
    const Export graph = export_yaml(variable + "]\n" + resources + properties);
    // One edge per resource still arrives, although both the property path budget and the
    // reference budget are spent, as the two warnings show.
    EXPECT_EQ(graph.edges_from(graph.id("site")).size(), count);
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"dependency graph exceeds the maximum property path "
                                        "count; further property paths omitted",
                                        "dependency graph references exceed the maximum work; "
                                        "further references omitted"}));
}

// The body's child names top-level vpc, but bodies see only their own resources: no edges arise,
// the parent falls back to the instance, the id carries no vpc type, and the parent is reported as
// dynamic.
TEST(ExportGraphTest, ComponentBodiesSeeOnlyTheirOwnResources) {
    const Export graph = export_yaml(
        "components:\n"
        "  web:\n"
        "    resources:\n"
        "      child:\n"
        "        type: a:b:C\n"
        "        properties: {p: '${vpc.id}'}\n"
        "        options: {parent: '${vpc}'}\n"
        "resources:\n"
        "  vpc: {type: aws:ec2:Vpc}\n"
        "  site: {type: web}\n");
    const GraphNode* child = graph.node("site.child");
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(graph.edges_from(child->id).empty());
    EXPECT_EQ(child->parent_id, graph.id("site"));
    EXPECT_EQ(child->id, urn("yaml-components:index:web$a:b/c:C", "child"));
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"resource 'child' has a dynamic parent; its exported "
                                        "URN may not match the engine"}));
}

TEST(ExportGraphTest, EdgeIdsShareOneSizeBudget) {
    // Every edge to `big` copies its megabyte-long URN.
    const size_t referrers = kMaxDependencyGraphEdgeIdBytes / (size_t{1} << 20) + 10;
    std::string yaml =
        "resources:\n  big: {type: a:b:T, name: " + std::string(size_t{1} << 20, 'n') + "}\n";
    for (size_t i = 0; i < referrers; ++i)
        yaml += "  " + numbered("r", i) + ": {type: a:b:T, properties: {p: '${big}'}}\n";
    const Export graph = export_yaml(yaml);
    size_t id_bytes = 0;
    for (const GraphEdge& edge : graph.result.graph.edges)
        id_bytes += edge.source_id.size() + edge.target_id.size();
    // The total of source and target id sizes stays within the budget, the last referrer gets no
    // edge, and one warning is given.
    EXPECT_LE(id_bytes, kMaxDependencyGraphEdgeIdBytes);
    EXPECT_TRUE(graph.edges_from(graph.id(numbered("r", referrers - 1))).empty());
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"dependency graph edge ids exceed the maximum total size; "
                                        "further edges omitted"}));
}

TEST(ExportGraphTest, StackReferenceOutputsBecomeCrossStackEdges) {
    // a and b name an output by dot or quoted key and give a consumes_stack_output edge for vpcId;
    // c, with the brackets on outputs, and d, the whole outputs, only reference ref. e names a
    // StackReference whose name is built from config, so only the references edge and a warning
    // remain; f names config and gives no edge.
    const Export graph = export_yaml(
        "config:\n"
        "  env: {type: string}\n"
        "resources:\n"
        "  ref:\n"
        "    type: zelkor:zelkor:StackReference\n"
        "    properties: {name: acme/net/prod}\n"
        "  dyn:\n"
        "    type: zelkor:zelkor:StackReference\n"
        "    properties: {name: 'net/${env}'}\n"
        "  user:\n"
        "    type: aws:ec2:Instance\n"
        "    properties:\n"
        "      a: ${ref.outputs.vpcId}\n"
        "      b: ${ref.outputs[\"vpcId\"]}\n"
        "      c: ${ref[\"outputs\"].vpcId}\n"
        "      d: ${ref.outputs}\n"
        "      e: ${dyn.outputs.x}\n"
        "      f: ${env}\n");
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{
                  "StackReference 'dyn' has a dynamic name; cross-stack edges omitted"}));
    EXPECT_EQ(graph.edges_from(urn("aws:ec2/instance:Instance", "user")),
              (std::vector<std::string>{
                  "consumes_stack_output stackoutput::acme/net/prod::vpcId a b",
                  "references " + urn("zelkor:zelkor:StackReference", "dyn") + " e",
                  "references " + urn("zelkor:zelkor:StackReference", "ref") + " a b c d"}));
}

TEST(ExportGraphTest, StackReferenceNamesAreQualifiedBySlashCount) {
    // Qualification goes by the slashes in the written name: two mean a full name, one gets the
    // organization in front, and none or more than two get the organization and project in front.
    const std::pair<std::string, std::string> cases[] = {
        {"acme/net/prod", "acme/net/prod"},
        {"net/prod", "acme/net/prod"},
        {"prod", "acme/app/prod"},
        {"a/b/c/d", "acme/app/a/b/c/d"},
    };
    for (const auto& [written, qualified] : cases) {
        const Export graph = export_yaml(
            "resources:\n"
            "  ref:\n"
            "    type: zelkor:zelkor:StackReference\n"
            "    properties: {name: '" +
            written +
            "'}\n"
            "outputs:\n"
            "  o: ${ref.outputs.x}\n");
        // [0] is the first edge of the output, which here is its only cross-stack edge.
        EXPECT_EQ(graph.edges_from("stackoutput::acme/app/dev::o")[0],
                  "consumes_stack_output stackoutput::" + qualified + "::x o")
            << written;
    }
    // Without a name property the physical name is the stack.
    const Export physical = export_yaml(
        "resources:\n"
        "  ref: {type: zelkor:zelkor:StackReference, name: p}\n"
        "outputs:\n"
        "  o: ${ref.outputs.x}\n");
    // The physical name p stands in for the stack and is qualified like a name with no slash.
    EXPECT_EQ(physical.edges_from("stackoutput::acme/app/dev::o")[0],
              "consumes_stack_output stackoutput::acme/app/p::x o");
}

TEST(ExportGraphTest, StaticParentsChainQualifiedTypesAndDynamicOnesWarn) {
    // subnet names vpc itself and gets a static parent; pathed names a property of vpc and plain
    // text is given for web, so both count as dynamic parents.
    const Export graph = export_yaml(
        "resources:\n"
        "  vpc: {type: aws:ec2:Vpc}\n"
        "  subnet:\n"
        "    type: aws:ec2:Subnet\n"
        "    options: {parent: '${vpc}'}\n"
        "  pathed:\n"
        "    type: aws:ec2:Subnet\n"
        "    options: {parent: '${vpc.id}'}\n"
        "  web:\n"
        "    type: aws:ec2:Subnet\n"
        "    options: {parent: web-vpc}\n");
    const GraphNode* subnet = graph.node("subnet");
    ASSERT_NE(subnet, nullptr);
    // A static parent puts its qualified type ahead of the child's, joined by '$', and sets
    // parent_id.
    EXPECT_EQ(subnet->id, urn("aws:ec2/vpc:Vpc$aws:ec2/subnet:Subnet", "subnet"));
    EXPECT_EQ(subnet->parent_id, graph.id("vpc"));
    EXPECT_EQ(graph.id("pathed"), urn("aws:ec2/subnet:Subnet", "pathed"));
    // A dynamic parent leaves parent_id empty and the qualified type unchanged.
    EXPECT_EQ(graph.node("pathed")->parent_id, std::nullopt);
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"resource 'pathed' has a dynamic parent; its exported "
                                        "URN may not match the engine",
                                        "resource 'web' has a dynamic parent; its exported "
                                        "URN may not match the engine"}));
    // Only resources without a static parent hang from the stack.
    const std::vector<std::string> contained = graph.edges_from(graph.id("stack"));
    EXPECT_EQ(contained.size(), 3u);  // vpc, pathed and web
    // The static parent gives subnet a parent edge to vpc instead of a contains edge from the
    // stack.
    EXPECT_EQ(graph.edges_from(graph.id("subnet")),
              (std::vector<std::string>{"parent " + graph.id("vpc")}));
}

TEST(ExportGraphTest, ParentChainBeyondTheLimitStartsAfreshWithAWarning) {
    // Parents declared after their children, so the first walk climbs the whole chain.
    const size_t length = kMaxParentChainDepth + 5;
    std::string yaml = "resources:\n";
    for (size_t i = 0; i < length; ++i)
        yaml += "  r" + std::to_string(i) + ": {type: a:b:T, options: {parent: '${r" +
                std::to_string(i + 1) + "}'}}\n";
    yaml += "  r" + std::to_string(length) + ": {type: a:b:T}\n";
    const Export graph = export_yaml(yaml);
    // The number of '$' in an id is the number of parent types ahead of the node's own type.
    auto parents_in = [&](size_t i) {
        const std::string& id = graph.id(numbered("r", i));
        return static_cast<size_t>(std::count(id.begin(), id.end(), '$'));
    };
    // With D the depth limit and L = D + 5, the top r_L has no '$' and r_(L-k) has k; r_(L-D)
    // would need D, so its chain is cut to 0 and counting starts again, leaving r0 with L - D = 5.
    EXPECT_EQ(parents_in(length - (kMaxParentChainDepth - 1)), kMaxParentChainDepth - 1);
    EXPECT_EQ(parents_in(length - kMaxParentChainDepth), 0u);
    EXPECT_EQ(parents_in(0), length - kMaxParentChainDepth);
    EXPECT_EQ(
        graph.warnings(),
        (std::vector<std::string>{"resource 'r" + std::to_string(length - kMaxParentChainDepth) +
                                  "' has a parent chain deeper than " +
                                  std::to_string(kMaxParentChainDepth) + "; chain truncated"}));
}

TEST(ExportGraphTest, InheritedQualifiedTypesShareOneSizeBudget) {
    // Every child repeats its parent's megabyte-long type in its own qualified type.
    const std::string long_type = "a:b:" + std::string(size_t{1} << 20, 'T');
    // The budget divided by one MiB, plus 10, children, so the copies of the long type exceed the
    // qualified type budget.
    const size_t children = kMaxInheritedTypeBytes / (size_t{1} << 20) + 10;
    std::string yaml = "resources:\n  top: {type: '" + long_type + "'}\n";
    for (size_t i = 0; i < children; ++i)
        yaml += "  " + numbered("c", i) + ": {type: x:y:C, options: {parent: '${top}'}}\n";
    const Export graph = export_yaml(yaml);
    // c0 fits the budget and carries top's megabyte type; the last child carries only its own type
    // but keeps parent_id, so only the id loses the parent.
    EXPECT_GT(graph.id("c0").size(), size_t{1} << 20);
    EXPECT_EQ(graph.id(numbered("c", children - 1)), urn("x:y/c:C", numbered("c", children - 1)));
    EXPECT_EQ(graph.node(numbered("c", children - 1))->parent_id, graph.id("top"));
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"qualified types exceed the maximum total size; further "
                                        "qualified types omit their parents",
                                        // The parent edges name the long URNs as well.
                                        "dependency graph edge ids exceed the maximum total "
                                        "size; further edges omitted"}));
}

TEST(ExportGraphTest, ComponentInstancesExpandTheirBodiesUnderTheInstance) {
    const Export graph = export_yaml(
        "name: app\n"
        "components:\n"
        "  web:\n"
        "    resources:\n"
        "      bucket: {type: aws:s3:Bucket, name: b1}\n"
        "      inner: {type: app:inner}\n"
        "  inner:\n"
        "    resources:\n"
        "      bucket: {type: aws:s3:Bucket}\n"
        "resources:\n"
        "  site: {type: app:index:web}\n"
        "  other: {type: web}\n");
    const GraphNode* site = graph.node("site");
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->kind, GraphNodeKind::Component);
    EXPECT_EQ(site->type_token, "app:index:web");
    EXPECT_EQ(site->package, "app");
    EXPECT_EQ(graph.node("other")->type_token, "app:index:web");

    const GraphNode* child = graph.node("site.bucket");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->kind, GraphNodeKind::ComponentChild);
    // The child's id takes the instance type ahead of its own and uses its name: "b1" as name;
    // parent and component both point at the instance.
    EXPECT_EQ(child->id, urn("app:index:web$aws:s3/bucket:Bucket", "b1"));
    EXPECT_EQ(child->parent_id, site->id);
    EXPECT_EQ(child->component_id, site->id);
    const GraphNode* nested = graph.node("site.inner.bucket");
    ASSERT_NE(nested, nullptr);
    // The nested instance adds its own component type to the chain, giving app:index:web then
    // app:index:inner then the bucket type.
    EXPECT_EQ(nested->id, urn("app:index:web$app:index:inner$aws:s3/bucket:Bucket", "bucket"));
    // site contains only its direct children, site.inner and site.bucket, not the bucket inside
    // inner.
    EXPECT_EQ(
        graph.edges_from(site->id),
        (std::vector<std::string>{"contains " + graph.id("site.inner"), "contains " + child->id}));
}

TEST(ExportGraphTest, RecursiveAndTooDeepComponentsAreTruncatedWithWarnings) {
    // loop instantiates itself: one level of again is expanded, the next is cut with one warning.
    const Export recursive = export_yaml(
        "components:\n"
        "  loop:\n"
        "    resources:\n"
        "      again: {type: loop}\n"
        "resources:\n"
        "  top: {type: loop}\n");
    EXPECT_NE(recursive.node("top.again"), nullptr);
    EXPECT_EQ(recursive.node("top.again.again"), nullptr);
    EXPECT_EQ(recursive.warnings(),
              (std::vector<std::string>{
                  "recursive component instantiation of 'loop'; expansion truncated"}));

    std::string yaml = "components:\n";
    // One more component level than the depth limit allows, each c_i holding an n of type c_(i+1).
    const size_t levels = kMaxComponentExpansionDepth + 1;
    for (size_t i = 0; i < levels; ++i) {
        yaml += "  c" + std::to_string(i) + ":\n    resources:\n";
        yaml += "      n: {type: c" + std::to_string(i + 1) + "}\n";
    }
    yaml += "resources:\n  n: {type: c0}\n";
    const Export deep = export_yaml(yaml);
    std::string deepest = "n";
    // The deepest admitted node has the limit plus one "n" segments; one more would exceed it.
    for (size_t i = 0; i < kMaxComponentExpansionDepth; ++i) deepest += ".n";
    EXPECT_NE(deep.node(deepest), nullptr);
    EXPECT_EQ(deep.node(deepest + ".n"), nullptr);
    EXPECT_EQ(deep.warnings(),
              (std::vector<std::string>{
                  "component nesting exceeds maximum expansion depth; expansion truncated"}));
    EXPECT_EQ(deep.result.diagnostics.back().detail, "maximum depth is 32");
}

// Twenty levels of two instances each would expand to 2^20 leaves.
TEST(ExportGraphTest, DoublingComponentsStopAtTheExpansionBudget) {
    // Each body instantiates the next component twice: 2^20 nodes when expanded in full.
    std::string yaml = "components:\n";
    for (int i = 0; i < 20; ++i) {
        const std::string next = numbered("c", static_cast<size_t>(i) + 1);
        yaml += "  " + numbered("c", static_cast<size_t>(i)) + ":\n    resources:\n";
        yaml += "      l: {type: " + next + "}\n      r: {type: " + next + "}\n";
    }
    yaml += "  c20:\n    resources:\n      leaf: {type: a:b:Leaf}\n";
    yaml += "resources:\n  top: {type: c0}\n";
    const Export graph = export_yaml(yaml);
    // The node count stays near the expansion budget, and a warning mentions the maximum node
    // count.
    EXPECT_LE(graph.result.graph.nodes.size(), kMaxComponentExpansionNodes + 2);
    const std::vector<std::string> warnings = graph.warnings();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& message) {
        return message.find("maximum node count") != std::string::npos;
    }));
}

TEST(ExportGraphTest, ExpandedVariablesCountTowardsTheExpansionBudget) {
    // A body of 2000 chained variables: the budget admits exactly 500 instances of it, and
    // every admitted instance still resolves the chain (through the body's shared memo).
    const size_t variables = 2000;
    std::string yaml = "components:\n  web:\n    variables:\n      v0: base\n";
    for (size_t i = 1; i < variables; ++i)
        yaml += "      v" + std::to_string(i) + ": ${v" + std::to_string(i - 1) + "}\n";
    // Each instance's bucket tags itself with the chain's end, which resolves to the literal
    // "base".
    yaml += "    resources:\n      bucket:\n        type: a:b:T\n        properties: {tag: \"${v" +
            std::to_string(variables - 1) + "}\"}\nresources:\n";
    // A thousand instances of the body, most of which exceed the variable budget.
    for (size_t i = 0; i < 1000; ++i) yaml += "  " + numbered("site", i) + ": {type: web}\n";
    const Export graph = export_yaml(yaml);
    size_t children = 0;
    for (const GraphNode& node : graph.result.graph.nodes) {
        if (!node.logical_name.ends_with(".bucket")) continue;
        ++children;
        EXPECT_EQ(node.literal_properties, (std::map<std::string, std::string>{{"tag", "base"}}));
    }
    // Instances are admitted until the variable budget is spent, so the number of buckets is the
    // budget divided by the body's 2000 variables, each tagged "base".
    EXPECT_EQ(children, kMaxComponentExpansionVariables / variables);
    // Children of one type and name share an id, so the rest of the warnings name duplicates.
    const std::string truncated =
        "component expansion exceeds the maximum variable count; expansion of 'web' truncated";
    const auto first = std::find_if(
        graph.result.diagnostics.begin(), graph.result.diagnostics.end(),
        [&](const Diagnostic& diagnostic) { return diagnostic.message == truncated; });
    ASSERT_NE(first, graph.result.diagnostics.end());
    // Only the first truncation diagnostic is checked for its detail text.
    EXPECT_EQ(first->detail, "at most 1000000 variables are read by component expansion");
    const std::vector<std::string> warnings = graph.warnings();
    // Each instance past the budget gives its own truncation warning, so their count is the
    // instances minus the admitted ones.
    EXPECT_EQ(static_cast<size_t>(std::count(warnings.begin(), warnings.end(), truncated)),
              1000 - children);
}

TEST(ExportGraphTest, ExpansionStopsWhenChildrenWouldCopyTooMuchOfTheirInstances) {
    // Each instance has a megabyte-long name, which every child repeats in its parent and
    // component ids.
    std::string yaml = "components:\n  web:\n    resources:\n";
    // Twenty children per body, each repeating the instance's megabyte name in its parent and
    // component ids.
    for (size_t i = 0; i < 20; ++i) yaml += "      " + numbered("b", i) + ": {type: a:b:T}\n";
    yaml += "resources:\n";
    const std::string long_name(size_t{1} << 20, 'n');
    for (size_t i = 0; i < 10; ++i)
        yaml += "  " + numbered("i", i) + ": {type: web, name: " + long_name + "}\n";
    const Export graph = export_yaml(yaml);
    // The first instance expands in full; the last is still a node, but its children are cut, with
    // a size warning.
    EXPECT_NE(graph.node("i0.b0"), nullptr);
    EXPECT_EQ(graph.node("i9.b0"), nullptr);
    EXPECT_NE(graph.node("i9"), nullptr);
    const std::vector<std::string> warnings = graph.warnings();
    EXPECT_TRUE(std::find(warnings.begin(), warnings.end(),
                          "component expansion exceeds the maximum size; expansion of 'web' "
                          "truncated") != warnings.end());
}

TEST(ExportGraphTest, LiteralTextSharesOneBudgetPerExport) {
    // v20 is a 16 MiB text; eight properties naming it would show 128 MiB.
    std::string yaml = "variables:\n  v0: xxxxxxxxxxxxxxxx\n";
    // v0 is 16 bytes and each v_i doubles v_(i-1), so v20 is 16 * 2^20 bytes, 16 MiB.
    for (size_t i = 1; i <= 20; ++i)
        yaml += "  " + numbered("v", i) + ": ${" + numbered("v", i - 1) + "}${" +
                numbered("v", i - 1) + "}\n";
    yaml += "resources:\n";
    for (size_t i = 0; i < 8; ++i)
        yaml += "  " + numbered("r", i) + ": {type: a:b:T, properties: {p: '${v20}'}}\n";
    const Export graph = export_yaml(yaml);
    size_t shown = 0;
    for (const GraphNode& node : graph.result.graph.nodes) shown += node.literal_properties.size();
    // The shown literal count equals kMaxLiteralPropertyBytes divided by kMaxStaticTextBytes + 1,
    // with one warning for the rest.
    EXPECT_EQ(shown, kMaxLiteralPropertyBytes / (kMaxStaticTextBytes + 1));
    EXPECT_EQ(graph.warnings(), (std::vector<std::string>{"literal properties exceed the maximum "
                                                          "total size; further literal "
                                                          "properties omitted"}));
}

TEST(ExportGraphTest, StaticResolutionSharesOneWorkBudgetPerExport) {
    // v21 passes the text bound only once v20, 16 MiB, has been built twice. The body's memo
    // records v21 as not literal once, but each property builds its own text around v20, so a
    // thousand of them would build 16 GiB of text.
    std::string yaml = "variables:\n  v0: xxxxxxxxxxxxxxxx\n";
    // As above, with v21 at 32 MiB.
    for (size_t i = 1; i <= 21; ++i)
        yaml += "  " + numbered("v", i) + ": ${" + numbered("v", i - 1) + "}${" +
                numbered("v", i - 1) + "}\n";
    yaml += "resources:\n";
    for (size_t i = 0; i < 1000; ++i)
        yaml += "  " + numbered("r", i) +
                ": {type: a:b:T, properties: {p: 'a${v20}', o: '${v21}', q: x}}\n";
    const Export graph = export_yaml(yaml);
    // r0 still has the work budget for q but not for o; by r999 the budget is spent, no literal is
    // kept, and one warning covers all.
    EXPECT_TRUE(graph.node("r0")->literal_properties.contains("q"));
    EXPECT_FALSE(graph.node("r0")->literal_properties.contains("o"));
    EXPECT_TRUE(graph.node("r999")->literal_properties.empty());
    EXPECT_EQ(graph.warnings(),
              (std::vector<std::string>{"static resolution exceeds the maximum work; further "
                                        "values are treated as not literal"}));
}

TEST(ExportGraphTest, ResourcesOfOneBodyShareWhatStaticResolutionFound) {
    // Followed afresh for each of a thousand resources, the chain would copy its 16 KiB text a
    // million times, 16 GiB; shared, it is followed once.
    const std::string text(16 << 10, 'x');
    std::string yaml = "variables:\n" + variable_chain("  ", "v", 1000, text) + "resources:\n";
    for (size_t i = 0; i < 1000; ++i)
        yaml += "  " + numbered("r", i) + ": {type: a:b:T, properties: {p: '${v1000}'}}\n";
    const Export graph = export_yaml(yaml);
    // Even the last resource gets the full text, and no warning arises, since the chain is
    // resolved once and shared.
    EXPECT_EQ(graph.node("r999")->literal_properties.at("p"), text);
    EXPECT_TRUE(graph.warnings().empty());
}

TEST(ExportGraphTest, KindsFollowTheTypeRulesInOrder) {
    // Positional records: a package is [name, version, resources, functions] and a resource
    // type lists its ten fields, is_component eighth.
    SchemaStoreResult store = parse_schema_store(R"({"packages": {"acme": ["acme", "1.0.0",
        {"acme:index/widget:Widget": [[], [], [], [], [], [], {}, true, [], {}]}, {}]}})");
    ASSERT_TRUE(store.ok) << store.error;
    // prov has a provider type and a get, and stays a Provider, so the provider rule comes before
    // the get rule; ext is External through get; widget is a Component through the schema entry;
    // plain is a Resource.
    const Export graph = export_yaml(
        "resources:\n"
        "  prov: {type: zelkor:providers:gcp, get: {id: x}}\n"
        "  ext: {type: aws:s3:Bucket, get: {id: x}}\n"
        "  widget: {type: acme:Widget}\n"
        "  plain: {type: aws:s3:Bucket}\n",
        "acme", &store.store);
    EXPECT_EQ(graph.node("prov")->kind, GraphNodeKind::Provider);
    EXPECT_EQ(graph.node("ext")->kind, GraphNodeKind::External);
    EXPECT_EQ(graph.node("widget")->kind, GraphNodeKind::Component);
    // The short token acme:Widget is resolved to the schema's full token.
    EXPECT_EQ(graph.node("widget")->type_token, "acme:index/widget:Widget");
    EXPECT_EQ(graph.node("plain")->kind, GraphNodeKind::Resource);
}

TEST(ExportGraphTest, DefaultProvidersAndGetStateGiveEdges) {
    // p is the default provider; explicit and listed name it through options, read names it only
    // through the default and also reads vpc through get.state.
    const Export graph = export_yaml(
        "resources:\n"
        "  p: {type: zelkor:providers:aws, defaultProvider: true}\n"
        "  explicit:\n"
        "    type: aws:s3:Bucket\n"
        "    options: {provider: '${p}'}\n"
        "  listed:\n"
        "    type: aws:s3:Bucket\n"
        "    options: {providers: ['${p}']}\n"
        "  vpc: {type: aws:ec2:Vpc}\n"
        "  read:\n"
        "    type: aws:ec2:Subnet\n"
        "    get: {id: x, state: {vpcId: '${vpc.id}'}}\n");
    const std::string provider = graph.id("p");
    // An explicit provider option gives one provider edge with that option's path and no second
    // pathless one.
    EXPECT_EQ(graph.edges_from(graph.id("explicit")),
              (std::vector<std::string>{"provider " + provider + " options.provider"}));
    EXPECT_EQ(graph.edges_from(graph.id("listed")),
              (std::vector<std::string>{"provider " + provider + " options.providers"}));
    // The default provider gives read a provider edge without a path, after the references edge
    // from get.state.vpcId.
    EXPECT_EQ(graph.edges_from(graph.id("read")),
              (std::vector<std::string>{"references " + graph.id("vpc") + " get.state.vpcId",
                                        "provider " + provider}));
    // The provider gets no edge to itself.
    EXPECT_TRUE(graph.edges_from(provider).empty());
}

TEST(ExportGraphTest, EdgesOfOnePairSortByRelationshipValue) {
    const Export graph = export_yaml(
        "resources:\n"
        "  a: {type: x:y:A}\n"
        "  b:\n"
        "    type: x:y:B\n"
        "    properties: {p: '${a}'}\n"
        "    options: {provider: '${a}', dependsOn: ['${a}']}\n");
    const std::string a = graph.id("a");
    // b names a three ways, giving three edges to the same target, ordered references, depends_on,
    // provider.
    EXPECT_EQ(graph.edges_from(graph.id("b")),
              (std::vector<std::string>{"references " + a + " p", "depends_on " + a,
                                        "provider " + a + " options.provider"}));
}

TEST(ExportGraphTest, DuplicateIdsStayAdjacentWithOneWarningEach) {
    const Export graph = export_yaml(
        "resources:\n"
        "  one: {type: aws:s3:Bucket, name: same}\n"
        "  two: {type: aws:s3:Bucket, name: same}\n"
        "  three: {type: aws:s3:Bucket, name: same}\n");
    // All three resources share a type and a name: "same", so they share one URN.
    const std::string id = urn("aws:s3/bucket:Bucket", "same");
    const auto& nodes = graph.result.graph.nodes;
    std::vector<std::string> order;
    for (const GraphNode& node : nodes) {
        if (node.id == id) order.push_back(node.logical_name);
    }
    // Nodes with the same id stay together in declaration order.
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));
    // One warning for each node after the first, so two.
    EXPECT_EQ(graph.warnings(), (std::vector<std::string>(2, "duplicate node id '" + id + "'")));
}

TEST(ExportGraphTest, NamesThatIdsEmbedAreBoundedInLength) {
    const std::string longest(kMaxExportNameBytes, 'n');
    const std::string too_long(kMaxExportNameBytes + 1, 'n');
    // The refusal text shared by every too-long name, with the limit and the actual length.
    const std::string refusal = " is too long: exported node ids embed it, so it may have at most " +
                                std::to_string(kMaxExportNameBytes) + " bytes (it has " +
                                std::to_string(kMaxExportNameBytes + 1) + ")";
    struct Case {
        std::string organization, project, stack;
        std::vector<std::string> errors;
    };
    // The longest allowed names pass for all three; one byte more gives an error, and errors come
    // in order stack, project, organization.
    const Case cases[] = {
        {longest, longest, longest, {}},
        {"acme", "app", too_long, {"stack name" + refusal}},
        {"acme", too_long, "dev", {"project name" + refusal}},
        {too_long, "app", "dev", {"organization" + refusal}},
        {too_long, too_long, too_long,
         {"stack name" + refusal, "project name" + refusal, "organization" + refusal}},
    };
    // One template, parsed once and exported with each set of names.
    const Template template_ =
        parse_template_source("resources:\n  b: {type: aws:s3:Bucket}\n").template_;
    for (const Case& c : cases) {
        GraphExportOptions options;
        options.organization = c.organization;
        options.project = c.project;
        options.stack = c.stack;
        const ResourceGraphResult result = export_resource_graph(template_, options);
        std::vector<std::string> errors;
        for (const Diagnostic& diagnostic : result.diagnostics) {
            if (diagnostic.is_error) errors.push_back(diagnostic.message);
        }
        EXPECT_EQ(errors, c.errors);
        // A refused name leaves the graph empty; otherwise it holds two nodes, the stack and b.
        EXPECT_EQ(result.graph.nodes.size(), c.errors.empty() ? 2u : 0u);
    }
}

TEST(ExportGraphTest, EvaluationErrorsLeaveAnEmptyGraph) {
    // ${missing} names nothing, which is an evaluation error.
    const Export graph = export_yaml(
        "resources:\n"
        "  a: {type: x:y:A, properties: {p: '${missing}'}}\n");
    EXPECT_TRUE(has_errors(graph.result.diagnostics));
    EXPECT_TRUE(graph.result.graph.nodes.empty());
    EXPECT_TRUE(graph.result.graph.edges.empty());
    // Even an empty graph carries schema version 1.
    EXPECT_EQ(graph.result.graph.schema_version, 1u);
}

TEST(ExportGraphTest, LiteralPropertiesAreSorted) {
    const Export graph = export_yaml(
        "resources:\n"
        "  b:\n"
        "    type: aws:s3:Bucket\n"
        "    properties:\n"
        "      tier: gold\n"
        "      labels.a: z\n"  // the same path as labels.a below: the smaller text wins
        "      labels: {b: x, a: y}\n");
    const GraphNode* bucket = graph.node("b");
    ASSERT_NE(bucket, nullptr);
    const std::vector<std::pair<std::string, std::string>> literals(
        bucket->literal_properties.begin(), bucket->literal_properties.end());
    // The two writings of labels.a collide and "y", the smaller text, is kept over "z".
    EXPECT_EQ(literals, (std::vector<std::pair<std::string, std::string>>{
                            {"labels.a", "y"}, {"labels.b", "x"}, {"tier", "gold"}}));

}

}  // namespace
}  // namespace zelkor::core
