#include "core/classify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelkor::core {
namespace {

using Names = std::vector<std::string>;
using C = DiagnosticCategory;

struct Case {
    const char* message;
    C category;
    std::optional<std::string> bad_ref = std::nullopt;
    std::optional<std::string> best_match = std::nullopt;
    std::optional<Names> cycle_path = std::nullopt;
};

// Each case pins one rule, one overlap the rule order settles, or one extractor behaviour.
const Case kCases[] = {
    // Rule 1 and the cycle path.
    {"circular dependency: a -> b (variable) -> a", C::kCircularDep, {}, {}, Names{"a", "b", "a"}},
    {"circular dependency: web (Zelkor.dev.yaml) -> db (Zelkor.yaml) -> web (Zelkor.dev.yaml)",
     C::kCircularDep,
     {},
     {},
     Names{"web", "db", "web"}},
    {"circular dependency: x -> x", C::kCircularDep, {}, {}, Names{"x", "x"}},
    {"circular dependency", C::kCircularDep, {}, {}, Names{}},
    {"CIRCULAR DEPENDENCY: A -> B -> A", C::kCircularDep, {}, {}, Names{"A", "B", "A"}},
    // Rule 2 wins over rule 10; the first quoted name is the reference.
    {"resource or variable 'buckt' referenced by an output 'x' is not defined; did you mean "
     "'bucket'?",
     C::kInvalidReference, "buckt", "bucket"},
    {"resource or variable 'missing' referenced by resource 'web' in Zelkor.template.yaml is not "
     "defined",
     C::kInvalidReference, "missing"},
    {"resource or variable 'b' is not defined; did you mean 'bucket", C::kInvalidReference, "b"},
    // Rule 3: the graph quotes with double quotes, the merge with single ones.
    {"duplicate node name \"web\": already defined as variable", C::kDuplicateName},
    {"duplicate node name \"web\": already defined as variable 'x'", C::kDuplicateName, "x"},
    {"variable 'web' defined in both Zelkor.yaml and Zelkor.dev.yaml", C::kDuplicateName, "web"},
    {"output '' 'o' defined in both Zelkor.a.yaml and Zelkor.b.yaml", C::kDuplicateName, "o"},
    {"\"zelkor\" is a reserved name", C::kReservedName},
    // Rules 5 and 6, each needing two words.
    {"runtime is required", C::kMissingField},
    {"runtime setting", C::kUnknown},
    {"type mismatch for property 'size' on resource 'disk'", C::kTypeMismatch},
    {"expected type string in a mapping", C::kTypeMismatch},
    // Rule 7 before rule 8; rule 8 without "type".
    {"Jinja preprocessing failed for Zelkor.yaml: undefined value", C::kJinjaError},
    {"failed to parse YAML: mapping values are not allowed in this context at line 2 column 4",
     C::kSyntaxError},
    {"expected a YAML mapping at the top level", C::kSyntaxError},
    {"bad indent", C::kSyntaxError},
    {"config key 'region' is missing", C::kMissingConfig},
    // Rule 10: the detail-free form, and a suggestion without a reference.
    {"unknown property 'sise' on resource 'disk'; did you mean 'size'?",
     C::kUnknownProperty,
     {},
     "size"},
    {"unknown property 'sise' on resource 'disk'", C::kUnknownProperty},
    {"missing required property 'size' on resource 'disk'", C::kMissingRequired},
    {"'name' is only allowed in Zelkor.yaml, found in Zelkor.dev.yaml", C::kUnknown},
    {"", C::kUnknown},
    // Quoted names and the type checker's " (in FILE)" suffix hold the user's words and pick
    // no category.
    {"unknown argument 'instanceTemplate' for invoke 'gcp:compute:getInstanceTemplate'",
     C::kUnknown},
    {"unknown property 'jinjaMode' on resource 'vm' (in Zelkor.template.yaml)",
     C::kUnknownProperty},
    {"invoke 'f' missing required arguments (in Zelkor.template.yaml)", C::kMissingRequired},
    // An apostrophe with no partner leaves the rest of the text visible.
    {"can't read template", C::kJinjaError},
    // An apostrophe inside a name pairs with nothing, so the words between the names stay
    // visible, and a name holding one is still hidden whole.
    {"resource or variable 'it's' referenced by variable 'v' is not defined; did you mean 'v'?",
     C::kInvalidReference, "it", "v"},
    {"unknown argument 'O'Brien template' for invoke 'f'", C::kUnknown},
};

TEST(ClassifyTest, RulesInOrderWithTheirExtractors) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        const ClassifiedDiagnostic got = classify_diagnostic({c.message, "some detail", true});
        EXPECT_EQ(category_word(got.category), category_word(c.category));
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.detail, "some detail");
        EXPECT_EQ(got.bad_ref, c.bad_ref);
        EXPECT_EQ(got.best_match, c.best_match);
        EXPECT_EQ(got.suggestions, c.best_match ? Names{*c.best_match} : Names{});
        EXPECT_EQ(got.cycle_path, c.cycle_path);
    }
}

TEST(ClassifyTest, KeywordsAreFullyLowerCased) {
    // U+212A KELVIN SIGN lower-cases to "k", so this reads "unknown property".
    const auto got = classify_diagnostic({"UN\u212ANOWN PROPERTY", "", false});
    EXPECT_EQ(got.category, C::kUnknownProperty);
    // The detail is never looked at.
    EXPECT_EQ(classify_diagnostic({"x", "circular dependency", true}).category, C::kUnknown);
}

TEST(ClassifyTest, ExtractorsOnTheTextAsWritten) {
    EXPECT_EQ(first_quoted_name("a 'B' 'c'"), "B");
    EXPECT_EQ(first_quoted_name("'' '' 'x'"), "x");
    EXPECT_EQ(first_quoted_name("open 'rest of it"), "rest of it");
    EXPECT_EQ(first_quoted_name("ends '"), std::nullopt);
    EXPECT_EQ(first_quoted_name("none"), std::nullopt);
    EXPECT_EQ(did_you_mean_target("did you mean 'Size'?"), "Size");
    EXPECT_EQ(did_you_mean_target("did you mean 'open"), std::nullopt);
    EXPECT_EQ(did_you_mean_target("Did You Mean 'x'"), std::nullopt);
    EXPECT_EQ(cycle_path_element("  b (Zelkor.yaml) "), "b");
    EXPECT_EQ(keyword_text("Type 'InstanceTemplate' (in F.yaml)"), "type ''");
    EXPECT_EQ(keyword_text("'It's' can't 'X'"), "'' can't ''");
}

TEST(ClassifyTest, OneEntryPerDiagnosticInOrder) {
    EXPECT_TRUE(classify_diagnostics({}).empty());
    const Diagnostics input = {{"circular dependency: a -> a", "", true},
                               {"warning about mapping", "", false}};
    const auto got = classify_diagnostics(input);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].category, C::kCircularDep);
    EXPECT_EQ(got[1].category, C::kSyntaxError);
    EXPECT_EQ(category_word(C::kInvalidResource), "invalid_resource");
    EXPECT_EQ(category_word(C::kUnknown), "unknown");
}

}  // namespace
}  // namespace zelkor::core
