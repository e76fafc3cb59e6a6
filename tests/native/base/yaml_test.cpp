/*
 * Exercises parse_yaml and the YamlNode tree it builds: how plain, quoted and tagged scalars
 * resolve to kinds and values, mapping order, anchors and aliases, the wording and one-based
 * positions of errors, duplicate keys found by resolved value, and limits on nesting depth and
 * alias expansion, per document and against a CallAllowance shared across calls. value_of and
 * error_of wrap one parse each, so a test reads either the single value under key "v" or the error
 * text.
 */
#include "base/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/limits.h"

namespace zelkor::base {
namespace {

// The value of key "v" in a one-entry mapping.
YamlNode value_of(const std::string& text) {
    YamlParseResult result = parse_yaml(text);
    EXPECT_TRUE(result.ok) << text << ": " << result.error;
    EXPECT_TRUE(result.root.is_mapping()) << text;
    // A failed parse or a mapping without exactly one entry yields a default node, so the caller's
    // checks fail instead of indexing past the entries.
    if (!result.ok || result.root.entries.size() != 1) {
        return {};
    }
    return result.root.entries[0].value;
}

// Returns the error text even when the parse succeeded, after the expectation has recorded that
// failure.
std::string error_of(const std::string& text) {
    YamlParseResult result = parse_yaml(text);
    EXPECT_FALSE(result.ok) << text;
    return result.error;
}

TEST(YamlScalars, CoreSchemaResolution) {
    struct Case {
        const char* text;
        YamlKind kind;
    };
    // Null and bool words resolve in upper case too, while yes, on, underscores, 0b, a bare inf, a
    // lone 0x and 1e stay strings; quoting or !!str forces a string, !!int resolves even a quoted
    // 12, and an unknown tag such as !Custom leaves plain resolution in place.
    const Case cases[] = {
        {"v: ~", YamlKind::Null},          {"v: null", YamlKind::Null},
        {"v: NULL", YamlKind::Null},       {"v:", YamlKind::Null},
        {"v: true", YamlKind::Bool},       {"v: FALSE", YamlKind::Bool},
        {"v: yes", YamlKind::String},      {"v: on", YamlKind::String},
        {"v: 12", YamlKind::UInt},         {"v: +12", YamlKind::UInt},
        {"v: -12", YamlKind::Int},         {"v: 0x1F", YamlKind::UInt},
        {"v: 0o17", YamlKind::UInt},       {"v: 1.5", YamlKind::Float},
        {"v: .5", YamlKind::Float},        {"v: 1e3", YamlKind::Float},
        {"v: -.inf", YamlKind::Float},     {"v: .NaN", YamlKind::Float},
        {"v: 1_000", YamlKind::String},    {"v: 0b101", YamlKind::String},
        {"v: inf", YamlKind::String},      {"v: 0x", YamlKind::String},
        {"v: '12'", YamlKind::String},     {"v: \"true\"", YamlKind::String},
        {"v: !!str 12", YamlKind::String}, {"v: !!int '12'", YamlKind::UInt},
        {"v: !Custom 12", YamlKind::UInt}, {"v: 1e", YamlKind::String},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_of(c.text).kind, c.kind) << c.text;
    }
}

TEST(YamlScalars, NumberValuesAtTheirEdges) {
    EXPECT_EQ(value_of("v: 0x1F").uint_value, 31u);
    // The integer kinds hold their full ranges: UINT64_MAX stays UInt and INT64_MIN stays Int,
    // while one step past either end falls back to Float.
    EXPECT_EQ(value_of("v: 18446744073709551615").uint_value, UINT64_MAX);
    EXPECT_EQ(value_of("v: -9223372036854775808").int_value, INT64_MIN);
    const YamlNode beyond = value_of("v: 18446744073709551616");
    EXPECT_EQ(beyond.kind, YamlKind::Float);
    EXPECT_DOUBLE_EQ(beyond.float_value, 18446744073709551616.0);
    EXPECT_EQ(value_of("v: -9223372036854775809").kind, YamlKind::Float);
    EXPECT_TRUE(std::isinf(value_of("v: -.inf").float_value));
    EXPECT_DOUBLE_EQ(value_of("v: +1.5e2").float_value, 150.0);
    // Out of the double range: the nearest double, never the zero of a failed conversion.
    EXPECT_EQ(value_of("v: 1e400").float_value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(value_of("v: -0.1e310").float_value, -std::numeric_limits<double>::infinity());
    // A run of 400 nines is too large for either integer kind, so it too becomes a Float, here
    // infinity.
    EXPECT_EQ(value_of("v: " + std::string(400, '9')).float_value,
              std::numeric_limits<double>::infinity());
    // -1000e-330 lies below the smallest double, so it rounds to zero and keeps its minus sign.
    const YamlNode tiny = value_of("v: -1000e-330");
    EXPECT_EQ(tiny.float_value, 0.0);
    EXPECT_TRUE(std::signbit(tiny.float_value));
}

TEST(YamlScalars, KeepsNulBytesAndReadsTaggedValuesAsTheirValue) {
    // The \0 escape in a double-quoted scalar becomes a real NUL byte, so text is the three bytes
    // a, NUL, b.
    const YamlNode nul = value_of("v: \"a\\0b\"");
    ASSERT_EQ(nul.text.size(), 3u);
    EXPECT_EQ(nul.text[1], '\0');
    // An unrecognized local tag such as !Ref is dropped: the text is the value alone, and 12 still
    // resolves to UInt.
    EXPECT_EQ(value_of("v: !Ref name").kind, YamlKind::String);
    EXPECT_EQ(value_of("v: !Ref name").text, "name");
    EXPECT_EQ(value_of("v: !Ref 12").uint_value, 12u);
}

TEST(YamlTree, KeepsMappingOrderAndResolvesAliases) {
    // Keys come back in document order, z, a, m, not sorted; m replays the flow mapping anchored
    // under a.
    const YamlParseResult result = parse_yaml("z: 1\na: &x {k: [1, 2]}\nm: *x\n");
    ASSERT_TRUE(result.ok) << result.error;
    const auto& entries = result.root.entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key.text, "z");
    EXPECT_EQ(entries[1].key.text, "a");
    EXPECT_EQ(entries[2].key.text, "m");
    EXPECT_TRUE(yaml_equal(entries[1].value, entries[2].value));
    ASSERT_EQ(entries[2].value.entries.size(), 1u);
    EXPECT_EQ(entries[2].value.entries[0].value.items.size(), 2u);

    // Every kind of scalar comes back from the replay with its value.
    const YamlParseResult kinds =
        parse_yaml("a: &x [true, -3, 0x10, -1.5, .nan, s, '', ~, [x, {k: v}]]\nb: *x\n");
    ASSERT_TRUE(kinds.ok) << kinds.error;
    const YamlNode& replayed = kinds.root.entries[1].value;
    ASSERT_EQ(replayed.items.size(), 9u);
    EXPECT_TRUE(replayed.items[0].bool_value);
    EXPECT_EQ(replayed.items[1].int_value, -3);
    EXPECT_EQ(replayed.items[2].uint_value, 16u);
    EXPECT_EQ(replayed.items[3].float_value, -1.5);
    EXPECT_TRUE(std::isnan(replayed.items[4].float_value));
    EXPECT_EQ(replayed.items[5].text, "s");
    EXPECT_EQ(replayed.items[6].kind, YamlKind::String);
    EXPECT_EQ(replayed.items[7].kind, YamlKind::Null);
    // The ninth item, a list holding a mapping, must equal the one read under a.
    EXPECT_TRUE(yaml_equal(replayed.items[8], kinds.root.entries[0].value.items[8]));
}

TEST(YamlTree, AnAliasReplaysTheAnchorAsItWasWhenUsed) {
    // y holds the alias to the first x; redefining x later does not change what y replays.
    const YamlParseResult result =
        parse_yaml("a: &x 1\nb: &y [*x, &z {k: *x}]\nc: &x 2\nd: *y\ne: *z\nf: *x\n");
    ASSERT_TRUE(result.ok) << result.error;
    const auto& entries = result.root.entries;
    EXPECT_TRUE(yaml_equal(entries[3].value, entries[1].value));
    EXPECT_EQ(entries[3].value.items[0].uint_value, 1u);
    EXPECT_EQ(entries[4].value.entries[0].value.uint_value, 1u);
    EXPECT_EQ(entries[5].value.uint_value, 2u);
}

TEST(YamlTree, NestedAnchorsAreNotCopiedPerLevel) {
    // 120 nested anchors around one large list: a copy per anchor would hold 120 copies of it.
    std::string text = "a: ";
    for (int i = 0; i < 120; ++i) {
        text.append("&n").append(std::to_string(i)).append(" [");
    }
    for (int i = 0; i < 50000; ++i) {
        text += "x, ";
    }
    // The innermost list holds 50001 x; b replays it through the deepest anchor, n119.
    text.append("x").append(120, ']').append("\nb: *n119\n");
    const YamlParseResult result = parse_yaml(text);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.root.entries[1].value.items.size(), 50001u);
}

TEST(YamlTree, EmptyAndCommentOnlyTextsAreNull) {
    // A lone document marker with no content also reads as null.
    for (const char* text : {"", "# only a comment\n", "---\n"}) {
        const YamlParseResult result = parse_yaml(text);
        EXPECT_TRUE(result.ok) << text;
        EXPECT_TRUE(result.root.is_null()) << text;
    }
}

TEST(YamlErrors, DescriptionsCarryOneBasedPlaces) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Keys clash by resolved value, so ~ and null, 1 and +1, 0 and -0, and an alias to a next to a
    // plain a all collide; an anchor cannot be used inside its own value, and the position points
    // at the second key or the unknown alias.
    const Case cases[] = {
        {"a: [1, 2",
         "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at "
         "line 1 column 4"},
        {"a: b: c", "mapping values are not allowed in this context at line 1 column 5"},
        {"a: 1\nb: 2\na: 3", "duplicate entry with key \"a\" at line 3 column 1"},
        {"~: 1\nnull: 2", "duplicate entry with null key at line 2 column 1"},
        {"1: a\n+1: b", "duplicate entry with key 1 at line 2 column 1"},
        {"0: a\n-0: b", "duplicate entry with key 0 at line 2 column 1"},
        // Past the linear scan, the hashed lookup must find the same duplicate.
        {"{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9, j: 10, c: 11}",
         "duplicate entry with key \"c\" at line 1 column 63"},
        {"a: *nope", "unknown anchor at line 1 column 4"},
        {"k: &k a\nm: {*k: 1, a: 2}", "duplicate entry with key \"a\" at line 2 column 12"},
        {"k: &k a\nm: {*k: 1, *k: 2}", "duplicate entry with key \"a\" at line 2 column 12"},
        {"a: &x [*x]", "unknown anchor at line 1 column 8"},
        {"a: 1\n---\nb: 2",
         "deserializing from YAML containing more than one document is not supported"},
        {"a: ! x", "empty YAML tag is not allowed at line 1 column 4"},
        {"a: \"\x01\"", "control characters are not allowed at line 1 column 5"},
        {"a: 1\nb: \xff", "invalid leading UTF-8 octet at line 2 column 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
    }
}

TEST(YamlErrors, HashedLookupFindsDuplicatesOfEveryKind) {
    // Eight keys first, so that the later ones go through the hashed index.
    const std::string head = "{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, ";
    struct Case {
        std::string first;
        std::string second;
        std::string description;
    };
    // The report names the resolved later key, so 0.0 then -0.0 reads -0, decimal and hex
    // UINT64_MAX meet as one number, and plain x equals quoted 'x'; sequence and mapping keys are
    // reported without their text.
    const Case cases[] = {
        {"-5", "-5", "duplicate entry with key -5 at"},
        {"18446744073709551615", "0xffffffffffffffff",
         "duplicate entry with key 18446744073709551615 at"},
        {"0.0", "-0.0", "duplicate entry with key -0 at"},
        {"-0", "0", "duplicate entry with key 0 at"},
        {"1.5", "1.50", "duplicate entry with key 1.5 at"},
        {"true", "True", "duplicate entry with key true at"},
        {"~", "null", "duplicate entry with null key at"},
        {"[1, x]", "[1, 'x']", "duplicate entry in YAML map at"},
        {"{k: [v]}", "{k: [v]}", "duplicate entry in YAML map at"},
    };
    for (const Case& c : cases) {
        const std::string text = head + c.first + ": 1, " + c.second + ": 2}";
        EXPECT_TRUE(error_of(text).starts_with(c.description)) << text << " -> " << error_of(text);
    }
    // Near misses stay distinct through the hashed index: -5 and 5, float 0.5 and string '0.5',
    // lists of different lengths.
    EXPECT_TRUE(parse_yaml(head + "-5: 1, 5: 2, 0.5: 3, '0.5': 4, [1]: 5, [1, 1]: 6}").ok);
}

TEST(YamlErrors, DistinctKeysOfDifferentKindsAreNotDuplicates) {
    // Integer 1, string '1', float 1.0, bool true and string 'true' are five distinct keys, since
    // kinds differ.
    EXPECT_TRUE(parse_yaml("1: a\n'1': b\n1.0: c\ntrue: d\n'true': e\n").ok);
}

TEST(YamlLimits, NestingDepthIsBoundedExactly) {
    const auto nested = [](size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_yaml(nested(kMaxYamlDepth)).ok);
    // The limit itself parses; one more level fails at the bracket that crosses it, column
    // kMaxYamlDepth + 1.
    EXPECT_EQ(error_of(nested(kMaxYamlDepth + 1)),
              "recursion limit exceeded at line 1 column " + std::to_string(kMaxYamlDepth + 1));
    // Far deeper input gives the same error; only its prefix is checked.
    EXPECT_EQ(error_of(nested(10000)).rfind("recursion limit exceeded at ", 0), 0u);
}

TEST(YamlLimits, AnAliasCannotSmuggleDepth) {
    // The anchored value is 100 levels deep; replayed 40 levels down it passes the limit.
    const std::string deep = "&d " + std::string(100, '[') + std::string(100, ']');
    const std::string text =
        "a: " + deep + "\nb: " + std::string(40, '[') + "*d" + std::string(40, ']') + "\n";
    EXPECT_EQ(error_of(text).rfind("recursion limit exceeded at line 2 column ", 0), 0u);
}

TEST(YamlLimits, AliasExpansionIsBudgeted) {
    // a0 holds 9 scalars and each later level lists 9 aliases to the one before, so a9 would
    // expand to 9^10, about 3.5 billion scalars, from a few hundred bytes of text.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = std::string("a").append(std::to_string(level));
        const std::string prev = std::string("*a").append(std::to_string(level - 1));
        bomb.append(name).append(": &").append(name).append(" [").append(prev);
        for (int i = 1; i < 9; ++i) {
            bomb.append(", ").append(prev);
        }
        bomb += "]\n";
    }
    EXPECT_EQ(error_of(bomb).rfind("repetition limit exceeded at line ", 0), 0u);
}

TEST(YamlLimits, AliasExpansionIsBudgetedInBytes) {
    // Few nodes, but each alias repeats a large string: the byte budget stops it.
    const size_t size = 1 << 20;
    // repeats is the budget in whole MiB plus one, so the list replays just past the budget.
    const size_t repeats = kMaxYamlAliasBytes / size + 1;
    std::string text = "a: &s " + std::string(size, 'x') + "\nb: [*s";
    for (size_t i = 1; i < repeats; ++i) {
        text += ", *s";
    }
    text += "]\n";
    EXPECT_EQ(error_of(text).rfind("repetition limit exceeded at line 2 column ", 0), 0u);
    // Cutting the six bytes ", *s]\n" removes the last alias, and the list then fits the budget.
    text.resize(text.size() - 6);  // one alias fewer
    text += "]\n";
    EXPECT_TRUE(parse_yaml(text).ok);
}

TEST(YamlLimits, AliasReplayDrawsFromTheCallsAllowance) {
    // Each document replays 16 MiB, well within its own limits; one allowance pays for two.
    const std::string text = "a: &s " + std::string(size_t{1} << 20, 'x') + "\nb: [*s" + [] {
        std::string more;
        for (int i = 1; i < 16; ++i) more += ", *s";
        return more;
    }() + "]\n";
    // 40 MiB pays for two parses of 16 MiB each; the third needs 16 MiB with only 8 MiB left, so
    // it fails with over_allowance set.
    CallAllowance allowance(40u << 20);
    EXPECT_TRUE(parse_yaml(text, allowance).ok);
    EXPECT_TRUE(parse_yaml(text, allowance).ok);
    const YamlParseResult third = parse_yaml(text, allowance);
    EXPECT_FALSE(third.ok);
    EXPECT_TRUE(third.over_allowance);
    EXPECT_EQ(third.error.rfind("repetition limit exceeded at line 2 column ", 0), 0u);
    // The refused alias spent nothing: a document without aliases still reads.
    EXPECT_TRUE(parse_yaml("a: [1, 2]\n", allowance).ok);
    // Past a document's own limit the refusal is the document's, whatever the allowance.
    std::string bomb = "a: &s " + std::string(size_t{1} << 20, 'x') + "\nb: [*s";
    // Budget-in-MiB plus one aliases pass the document's own limit while the 2^40-byte allowance
    // stays far from spent, so over_allowance stays false.
    for (size_t i = 1; i <= kMaxYamlAliasBytes >> 20; ++i) bomb += ", *s";
    bomb += "]\n";
    CallAllowance ample(uint64_t{1} << 40);
    const YamlParseResult own_limit = parse_yaml(bomb, ample);
    EXPECT_FALSE(own_limit.ok);
    EXPECT_FALSE(own_limit.over_allowance);
    // Read on its own, the same text draws from an allowance of its own.
    EXPECT_TRUE(parse_yaml(text).ok);
}

}  // namespace
}  // namespace zelkor::base
