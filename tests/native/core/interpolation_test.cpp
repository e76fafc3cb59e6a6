/*
 * Tests parse_interpolation, which splits a string into parts, each holding literal text and an
 * optional property access read from a "${...}", and has_interpolation_start. The name, key and
 * index helpers wrap the three accessor kinds so expected paths read compactly. steps_of checks
 * that a string parses as one access with no text before it. Errors are reported through
 * Diagnostics and stop the split, keeping the parts already made.
 */
#include "core/ast/interpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelkor::core {
namespace {

// name, key and index wrap accessor::Name, accessor::StringSubscript and accessor::IntSubscript as
// PropertyAccessor values.
PropertyAccessor name(const char* text) {
    return {accessor::Name{text}};
}
PropertyAccessor key(const char* text) {
    return {accessor::StringSubscript{text}};
}
PropertyAccessor index(int64_t value) {
    return {accessor::IntSubscript{value}};
}

// The steps of a string that is exactly one "${...}".
std::vector<PropertyAccessor> steps_of(const std::string& text) {
    Diagnostics diagnostics;
    std::vector<InterpolationPart> parts = parse_interpolation(text, diagnostics);
    EXPECT_TRUE(diagnostics.empty()) << text << ": " << diagnostics_text(diagnostics);
    EXPECT_EQ(parts.size(), 1u) << text;
    // Returning an empty path when the shape is wrong avoids reading a missing access; the EXPECTs
    // above have already recorded the failure.
    if (parts.size() != 1 || !parts[0].access) {
        return {};
    }
    EXPECT_EQ(parts[0].text, "");
    return parts[0].access->accessors;
}

TEST(PropertyPath, StepGrammar) {
    struct Case {
        std::string text;
        std::vector<PropertyAccessor> steps;
    };
    // Empty segments from repeated, leading or trailing dots are skipped, and a name may follow a
    // bracket without a dot. Signed indices down to INT64_MIN parse. Quoted keys may hold dots,
    // brackets and braces. A backslash before a quote gives the quote, while a doubled backslash
    // is kept as both characters. Spaces belong to a name, and "${}" gives an empty path.
    const std::vector<Case> cases = {
        {"${a.b[0][\"c d\"]}", {name("a"), name("b"), index(0), key("c d")}},
        {"${a..b.}", {name("a"), name("b")}},
        {"${.a}", {name("a")}},
        {"${a[0]b}", {name("a"), index(0), name("b")}},
        {"${a[-1]}", {name("a"), index(-1)}},
        {"${a[+7]}", {name("a"), index(7)}},
        {"${a[-9223372036854775808]}", {name("a"), index(INT64_MIN)}},
        {"${[\"x.y[z]}\"].n}", {key("x.y[z]}"), name("n")}},
        {"${a[\"q\\\"t\"]}", {name("a"), key("q\"t")}},
        {"${a[\"b\\\\n\"]}", {name("a"), key("b\\\\n")}},
        {"${ a b }", {name(" a b ")}},
        {"${}", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(steps_of(c.text), c.steps) << c.text;
    }
}

TEST(PropertyPath, ErrorsStopTheSplit) {
    struct Case {
        std::string text;
        std::string error;
        std::vector<InterpolationPart> parts;  // what survives the error
    };
    // Whitespace inside an index, a value one past INT64_MAX and an unquoted word are all invalid
    // indices, and an index cannot be the root. In the last case the parts before the error
    // survive: "y" is kept with no access and " tail" is dropped.
    const std::vector<Case> cases = {
        {"${a", "unterminated interpolation", {}},
        {"pre ${a.b", "unterminated interpolation", {{"pre ", std::nullopt}}},
        {"${a[0]", "unterminated interpolation", {}},
        {"${a[\"b", "missing closing quote in property name", {}},
        {"${a[\"b\"x]}", "missing closing bracket in property access", {}},
        {"${a[0}", "missing closing bracket in list index", {}},
        {"${a[]}", "invalid list index", {}},
        {"${a[-]}", "invalid list index", {}},
        {"${a[1.5]}", "invalid list index", {}},
        {"${a[ 1]}", "invalid list index", {}},
        {"${a[9223372036854775808]}", "invalid list index", {}},
        {"${a[\xD9\xA3]}", "invalid list index", {}},  // only ASCII digits count
        {"${[0]}", "the root property must be a string subscript or a name", {}},
        {"${[x]}", "invalid list index", {}},
        {"x${a}y${[0]} tail",
         "the root property must be a string subscript or a name",
         {{"x", PropertyAccess{{name("a")}}}, {"y", std::nullopt}}},
    };
    for (const Case& c : cases) {
        Diagnostics diagnostics;
        EXPECT_EQ(parse_interpolation(c.text, diagnostics), c.parts) << c.text;
        ASSERT_EQ(diagnostics.size(), 1u) << c.text;
        // Each error produces exactly one diagnostic with these field values, and no further
        // parsing adds more.
        EXPECT_EQ(diagnostics[0], (Diagnostic{c.error, "", true})) << c.text;
    }
}

TEST(Interpolation, SplitsLiteralTextAndAccesses) {
    Diagnostics diagnostics;
    // "$$" gives one "$", and "$${y}" stays as the literal "${y}". A "$" not followed by "{" is
    // kept. The trailing "$" becomes a last text part with no access.
    const std::vector<InterpolationPart> parts =
        parse_interpolation("a$$b${x}c$${y}$d${z}${w}$", diagnostics);
    const std::vector<InterpolationPart> expected = {
        {"a$b", PropertyAccess{{name("x")}}},
        {"c${y}$d", PropertyAccess{{name("z")}}},
        {"", PropertyAccess{{name("w")}}},
        {"$", std::nullopt},
    };
    EXPECT_EQ(parts, expected);
    EXPECT_TRUE(diagnostics.empty());
}

TEST(Interpolation, StartDetectionSkipsDoubledDollars) {
    // Doubled dollars are paired from the left, so in "$${x}" the pair hides the brace, while in
    // "$$${x}" the third dollar starts an interpolation. "a${" counts even though it is never
    // closed.
    EXPECT_FALSE(has_interpolation_start("$${x}"));
    EXPECT_TRUE(has_interpolation_start("$$${x}"));
    EXPECT_FALSE(has_interpolation_start("$x $"));
    EXPECT_TRUE(has_interpolation_start("a${"));
}

}  // namespace
}  // namespace zelkor::core
