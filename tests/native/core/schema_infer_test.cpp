/*
 * Checks `infer_expression_type`, which gives a parsed template value a kind plus an array depth.
 * It looks up `${...}` references through a map from resource names to type tokens and a schema
 * store of declared property types. `is_reported_mismatch` then compares such a result with a
 * declared property type. The word helpers name kinds for messages, and any array depth above zero
 * reads as "array".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/ast/parse.h"
#include "core/schema/infer.h"

namespace zelkor::core {
namespace {

// The expression of `yaml` written as the value of a variable.
Expr value_of(const std::string& yaml) {
    // The text is wrapped as the single variable `v`, so any YAML value can be tested as an
    // expression.
    ParseResult parsed = parse_template_source("variables:\n  v: " + yaml + "\n");
    // The streamed message is evaluated only when the check fails, so `diagnostics[0]` is read
    // only when it exists.
    EXPECT_TRUE(parsed.diagnostics.empty()) << yaml << ": " << parsed.diagnostics[0].message;
    EXPECT_EQ(parsed.template_.variables.size(), 1u) << yaml;
    // A default `Expr` is returned when parsing gave no variable, after the failure has been
    // recorded.
    return parsed.template_.variables.empty() ? Expr() : parsed.template_.variables[0].value;
}

// A store whose type p:index/bucket:Bucket declares `name` as a string and `sizes` as an array
// of integers, with `bucket` of that type and `orphan` of a type the store lacks.
class InferenceTest : public ::testing::Test {
protected:
    // The second field of a property type is the array depth, so `sizes` is an array of integers.
    // `labels` is a declared object.
    InferenceTest() {
        ResourceTypeInfo bucket;
        bucket.property_types["name"].type_ = {PropertyKind::String, 0};
        bucket.property_types["sizes"].type_ = {PropertyKind::Integer, 1};
        bucket.property_types["labels"].type_ = {PropertyKind::Object, 0};
        store_.packages["p"].resources["p:index/bucket:Bucket"] = bucket;
        types_["bucket"] = "p:index/bucket:Bucket";
        types_["orphan"] = "p:index/gone:Gone";
    }

    InferredType infer(const std::string& yaml) {
        return infer_expression_type(InferenceContext{store_, types_}, value_of(yaml));
    }

    SchemaStore store_;
    ResourceTypeMap types_;
};

// Depth 0 means a scalar and depth 1 an array, as in `kStrings`.
constexpr PropertyType kString{PropertyKind::String, 0};
constexpr PropertyType kNumber{PropertyKind::Number, 0};
constexpr PropertyType kInteger{PropertyKind::Integer, 0};
constexpr PropertyType kBoolean{PropertyKind::Boolean, 0};
constexpr PropertyType kObject{PropertyKind::Object, 0};
constexpr PropertyType kUnknown{PropertyKind::Unknown, 0};
constexpr PropertyType kAsset{PropertyKind::Asset, 0};
constexpr PropertyType kStrings{PropertyKind::String, 1};
constexpr PropertyType kNumbers{PropertyKind::Number, 1};

TEST_F(InferenceTest, ShapesAndReferences) {
    struct Case {
        std::string yaml;
        InferredType type;
    };
    // Whole-valued numbers such as 1.0, 1e300 and -0.0 infer as Integer. An array takes its depth
    // from nesting and its kind from the chain of first elements. `fn::secret` passes its
    // argument's type through. A reference gives the declared property type, and further accessors
    // keep it. A declared object, an unknown property, a bracket accessor, a type missing from the
    // store and `vars` all give Any.
    const std::vector<Case> cases = {
        {"null", {InferredKind::Null, 0}},
        {"1.0", {InferredKind::Integer, 0}},
        {"1e300", {InferredKind::Integer, 0}},
        {"-0.0", {InferredKind::Integer, 0}},
        {"1.5", {InferredKind::Number, 0}},
        {"'x ${bucket.name} y'", {InferredKind::String, 0}},
        {"[[1.5, 'a'], 'b']", {InferredKind::Number, 2}},  // only first elements count
        {"[]", {InferredKind::Any, 1}},
        {"{a: 1}", {InferredKind::Object, 0}},
        {"{fn::secret: [2]}", {InferredKind::Integer, 1}},
        {"{fn::secret: {fn::secret: abc}}", {InferredKind::String, 0}},
        {"{fn::split: [',', 'a,b']}", {InferredKind::String, 1}},
        {"{fn::stringLen: abc}", {InferredKind::Integer, 0}},
        {"{fn::timeUnix: {}}", {InferredKind::Number, 0}},
        {"{fn::assetArchive: {}}", {InferredKind::Archive, 0}},
        {"{fn::select: [0, [a]]}", {InferredKind::Any, 0}},
        {"${bucket}", {InferredKind::Resource, 0}},
        {"${bucket.name}", {InferredKind::String, 0}},
        {"${bucket.name.more[0]}", {InferredKind::String, 0}},
        {"${bucket.sizes}", {InferredKind::Integer, 1}},
        {"${bucket.labels}", {InferredKind::Any, 0}},  // a declared object says nothing more
        {"${bucket.missing}", {InferredKind::Any, 0}},
        {"'${bucket[\"name\"]}'", {InferredKind::Any, 0}},
        {"${orphan.name}", {InferredKind::Any, 0}},
        {"${orphan}", {InferredKind::Resource, 0}},
        {"${vars.x}", {InferredKind::Any, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(infer(c.yaml), c.type) << c.yaml;
    const InferenceContext context{store_, types_};
    // Infinity and NaN are built directly and infer as Number, unlike the finite whole 1e300.
    EXPECT_EQ(infer_expression_type(context, expr::Number{std::numeric_limits<double>::infinity()}),
              (InferredType{InferredKind::Number, 0}));
    EXPECT_EQ(infer_expression_type(context, expr::Number{std::nan("")}),
              (InferredType{InferredKind::Number, 0}));
}

TEST_F(InferenceTest, CompatibilityIsLenientWhereTheTableSays) {
    struct Case {
        PropertyType declared;
        std::string yaml;
        bool reported;
    };
    // An empty array fits any array, an integer fits a string element, and 1.5 fits an Integer. A
    // boolean fits a String, a resource fits Number and String, and Any or null fits anything.
    // Objects into strings, numbers into Boolean and a wrong array depth are reported. Object and
    // Unknown declarations accept any value, even a deeper array, while an Asset does not fit a
    // String.
    const std::vector<Case> cases = {
        {kNumbers, "[true]", true},
        {kStrings, "[]", false},
        {kStrings, "[1]", false},
        {kStrings, "[{a: 1}]", true},
        {kStrings, "abc", true},
        {kString, "[abc]", true},
        {{PropertyKind::String, 2}, "[[abc]]", false},
        {{PropertyKind::String, 2}, "[abc]", true},
        {kInteger, "1.5", false},
        {kBoolean, "1", true},
        {kString, "true", false},
        {kString, "{a: 1}", true},
        {kNumber, "${bucket}", false},
        {kNumber, "${bucket.name}", true},
        {kNumber, "${orphan.name}", false},
        {kString, "${bucket}", false},
        {kObject, "[1]", false},
        {kObject, "abc", false},
        {kUnknown, "{a: 1}", false},
        {{PropertyKind::Object, 1}, "[abc]", false},
        {{PropertyKind::Unknown, 1}, "[[1]]", false},
        {kAsset, "{fn::fileArchive: a.zip}", false},
        {kString, "{fn::fileAsset: a.txt}", true},
        {kBoolean, "{fn::stringLen: abc}", true},
        {kInteger, "null", false},
        {kInteger, "{fn::invoke: {function: f:g}}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_reported_mismatch(c.declared, infer(c.yaml)), c.reported)
            << property_kind_word(c.declared.kind()) << " <- " << c.yaml;
    }
}

TEST(InferenceWords, DeclaredTypesConvertAndShowTopLevelWords) {
    // An Object or Unknown declaration becomes Any and keeps its array depth.
    EXPECT_EQ(inferred_type_of_property({PropertyKind::Object, 2}),
              (InferredType{InferredKind::Any, 2}));
    EXPECT_EQ(inferred_type_of_property(kUnknown), (InferredType{InferredKind::Any, 0}));
    EXPECT_EQ(inferred_type_of_property(kAsset), (InferredType{InferredKind::Asset, 0}));
    EXPECT_EQ(inferred_kind_word(InferredType{InferredKind::String, 3}.kind()), "array");
    EXPECT_EQ(property_kind_word(PropertyType{PropertyKind::String, 3}.kind()), "array");
    EXPECT_EQ(inferred_kind_word(InferredKind::Resource), "resource");
    EXPECT_EQ(property_kind_word(PropertyKind::Unknown), "unknown");
}

}  // namespace
}  // namespace zelkor::core
