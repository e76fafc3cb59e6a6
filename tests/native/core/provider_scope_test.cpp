/*
 * Checks the pass that finds resources whose type belongs to a listed provider package and swaps
 * their block scalars for marker lines before template rendering, then puts the saved text back.
 * The line helpers come first, then `protect_provider_blocks`, whose result holds the marked text,
 * the saved block bodies in `kept`, a line map and any error. `restore_provider_blocks` takes
 * rendered text and that same `kept` list. The last tests cover reading the package list from the
 * environment variable's text and from a project's YAML.
 */
#include "core/provider_scope.h"

#include <gtest/gtest.h>

#include "core/jinja/provider_packages.h"

namespace zelkor::core {
namespace {

using namespace std::string_literals;

// Only types whose package part is exactly `vexa` are protected in these tests.
const std::vector<std::string> kVexa = {"vexa"};

// The `s` suffix keeps the embedded NUL bytes, which a plain C string would cut off at the first
// one. For example, marker(8, 0) is eight spaces, a NUL, "PT:0" and a NUL.
std::string marker(size_t indent, size_t index) {
    return std::string(indent, ' ') + "\0PT:"s + std::to_string(index) + "\0"s;
}

TEST(ProviderScopeLines, ContentStartAndMappingKey) {
    // Two leading spaces and two "- " sequence markers put the content at offset 6.
    EXPECT_EQ(line_content_start("  - - key: v").offset, 6u);
    EXPECT_EQ(line_content_start("  - - key: v").markers, 2u);
    EXPECT_EQ(line_content_start("  -").markers, 1u);
    // A dash counts as a marker only when a space or the end of the line follows it, so "-x" is
    // content.
    EXPECT_EQ(line_content_start("  -x").markers, 0u);

    struct Case {
        std::string_view content;
        std::optional<std::string_view> key;
    };
    // A key needs a colon followed by a space, a tab or the end of the line. A quoted key may hold
    // ": ", doubled quotes or escaped quotes. A "#" after a space starts a comment, but "x#c" is
    // part of the key.
    const Case cases[] = {
        {"type: vexa:bq:Job", "type"},
        {"'type' : x", "'type'"},
        {"\"a: b\": c", "\"a: b\""},
        {"url: http://x", "url"},
        {"key:", "key"},
        {"key:\tv", "key"},
        {"a:b", std::nullopt},
        {"it's: x", std::nullopt},
        {"# c: d", std::nullopt},
        {"x #c: d", std::nullopt},
        {"x#c: d", "x#c"},
        {"'it''s': x", "'it''s'"},
        {"\"a\\\": b\": c", "\"a\\\": b\""},
    };
    for (const Case& c : cases) {
        const auto key = line_mapping_key(c.content, 0);
        // Presence is asserted first, so the loop never dereferences an empty result.
        ASSERT_EQ(key.has_value(), c.key.has_value()) << c.content;
        if (key) {
            EXPECT_EQ(key->key, *c.key) << c.content;
        }
    }
}

// Two resources with the same layout. Only the first has a `vexa` type, so only its `query` block
// should be replaced. The `name:` value and the whole `other` resource stay open to rendering.
constexpr std::string_view kJobSource =
    "resources:\n"
    "  job:\n"
    "    type: vexa:bigquery:Job  # the job\n"
    "    properties:\n"
    "      name: {{ name }}\n"
    "      query: |\n"
    "        SELECT {{ ds }}\n"
    "\n"
    "          FROM t\n"
    "\n"
    "  other:\n"
    "    type: gcp:x:Y\n"
    "    properties:\n"
    "      text: |\n"
    "        {{ keep_rendering }}\n";

TEST(ProtectProviderBlocks, ReplacesBlocksOfListedPackagesOnly) {
    const ProtectOutcome outcome = protect_provider_blocks(kJobSource, kVexa);
    ASSERT_FALSE(outcome.error.has_value());
    ASSERT_TRUE(outcome.protected_text.has_value());
    ASSERT_EQ(outcome.kept.size(), 1u);
    // The saved body keeps each line's own indentation and the blank line inside the block. The
    // trailing newline and the blank line after "FROM t" are not saved.
    EXPECT_EQ(outcome.kept[0], "        SELECT {{ ds }}\n\n          FROM t");
    // The three body lines collapse into one marker at the block's indentation of 8. The blank
    // line that followed the block is left in the text.
    EXPECT_EQ(*outcome.protected_text,
              "resources:\n  job:\n    type: vexa:bigquery:Job  # the job\n    properties:\n"
              "      name: {{ name }}\n      query: |\n" +
                  marker(8, 0) +
                  "\n\n  other:\n    type: gcp:x:Y\n    properties:\n      text: |\n"
                  "        {{ keep_rendering }}\n");
    // Lines after the marker map back to the lines the caller wrote.
    EXPECT_EQ(outcome.source_line_of[7], 7u);
    EXPECT_EQ(outcome.source_line_of[8], 10u);
    EXPECT_EQ(outcome.source_line_of[12], 14u);

    const RestoreOutcome restored =
        restore_provider_blocks("      query: |\n          " + marker(0, 0) + "\nz", outcome.kept);
    ASSERT_FALSE(restored.error.has_value());
    EXPECT_EQ(restored.text, "      query: |\n        SELECT {{ ds }}\n\n          FROM t\nz");
}

// The value may be quoted and followed by a comment. It needs at least three colon-separated
// parts, with the package name matching exactly and case-sensitively. The key must be `type`.
TEST(ProtectProviderBlocks, RecognisesTypeLineForms) {
    struct Case {
        std::string_view type_line;
        bool protects;
    };
    const Case cases[] = {
        {"type: \"vexa:bq:Job\"", true},
        {"'type': vexa:bq:Job # comment", true},
        {"\"type\": 'vexa:bq:Job'", true},
        {"type: vexa", false},
        {"type: vexa:", false},
        {"type: Vexa:bq:Job", false},
        {"type: vexa2:bq:Job", false},
        {"kind: vexa:bq:Job", false},
    };
    for (const Case& c : cases) {
        // Each type line is followed by a block scalar, so the block is protected only when the
        // type line is recognised.
        const std::string source = "r:\n  " + std::string(c.type_line) + "\n  q: |\n    {{ x }}\n";
        const ProtectOutcome outcome = protect_provider_blocks(source, kVexa);
        EXPECT_FALSE(outcome.error.has_value()) << c.type_line;
        // An absent `protected_text` without an error means nothing was replaced.
        EXPECT_EQ(outcome.protected_text.has_value(), c.protects) << c.type_line;
    }
}

// The first resource starts on a "- type:" item, and the second has its type line after another
// key. Both `>-` and `|2` headers are handled. Under "    q:" the indicator 2 puts content at
// column 6. After the "---" separator, the untyped `q` block is left alone.
TEST(ProtectProviderBlocks, ResourceAsListItemAndSeveralBlocks) {
    const std::string source =
        "items:\n"
        "  - type: vexa:a:B\n"
        "    q: >-\n"
        "      one\n"
        "  - name: x\n"
        "    type: vexa:a:C\n"
        "    q: |2\n"
        "      two\n"
        "---\n"
        "q: |\n"
        "  three\n";
    const ProtectOutcome outcome = protect_provider_blocks(source, kVexa);
    ASSERT_FALSE(outcome.error.has_value());
    ASSERT_EQ(outcome.kept.size(), 2u);
    EXPECT_EQ(outcome.kept[0], "      one");
    EXPECT_EQ(outcome.kept[1], "      two");
    // The second saved block is numbered 1 and marked at its indentation of 6.
    EXPECT_NE(outcome.protected_text->find(marker(6, 1)), std::string::npos);
    EXPECT_NE(outcome.protected_text->find("three"), std::string::npos);
}

// The column-0 type line sits inside an open double-quoted scalar, so it is text, not a new
// resource. The block stays under the first resource.
TEST(ProtectProviderBlocks, QuotedContinuationLinesAreNotTypeLines) {
    const std::string source =
        "r:\n"
        "  type: vexa:a:B\n"
        "  d: \"open\n"
        "type: vexa:x:Y\n"
        "  closed\"\n"
        "  q: |\n"
        "    {{ x }}\n";
    const ProtectOutcome outcome = protect_provider_blocks(source, kVexa);
    ASSERT_FALSE(outcome.error.has_value());
    ASSERT_EQ(outcome.kept.size(), 1u);
    EXPECT_EQ(outcome.kept[0], "    {{ x }}");
}

TEST(ProtectProviderBlocks, RefusesUncertainLayouts) {
    struct Case {
        std::string source;
        std::optional<ProviderScopeError> error;
    };
    const auto tab = ProviderScopeErrorKind::TabInIndentation;
    const auto mismatch = ProviderScopeErrorKind::IndentIndicatorMismatch;
    const Case cases[] = {
        {"r:\n  type: vexa:a:B\n  q: |2\n   x\n", ProviderScopeError{mismatch, 3}},
        {"r:\n  type: vexa:a:B\n  q: |0\n    x\n", ProviderScopeError{mismatch, 3}},
        {"r:\n  type: gcp:a:B\n  q: |2\n   x\n", std::nullopt},
        {"r:\n  type: vexa:a:B\n  \tp: 1\n", ProviderScopeError{tab, 3}},
        {"r:\n  \tp: 1\n  type: vexa:a:B\n", ProviderScopeError{tab, 2}},
        {"r:\n  type: vexa:a:B\n  q: |\n    \tSQL\n", std::nullopt},
        {"r:\n  type: vexa:a:B\n  \t# note\n  q: 1\n", ProviderScopeError{tab, 3}},
        // A tab below the type line is found before one above it.
        {"r:\n  \tp: 1\n  type: vexa:a:B\n  \tq: 2\n", ProviderScopeError{tab, 4}},
        // The walk back stops at the separator, before the tab above it.
        {"r:\n  \tp: 1\n---\n  type: vexa:a:B\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const ProtectOutcome outcome = protect_provider_blocks(c.source, kVexa);
        ASSERT_EQ(outcome.error.has_value(), c.error.has_value()) << c.source;
        if (!c.error) continue;
        EXPECT_EQ(outcome.error->kind, c.error->kind) << c.source;
        EXPECT_EQ(outcome.error->line, c.error->line) << c.source;
    }
}

// Every type line at column 0 spans the whole text, so walking each resource line by line
// would take time quadratic in the number of resources.
TEST(ProtectProviderBlocks, ManyResourcesAtOneColumn) {
    std::string source;
    // A type line at column 0 covers the whole text, including the block inserted before these
    // lines. The tab after "---" lies outside every resource, so it raises no error.
    for (int i = 0; i < 100000; ++i) source += "type: vexa:a:B\n";
    source += "---\n\tafter_the_separator: outside every resource\n";
    source.insert(0, "q: |\n  {{ x }}\n");
    const ProtectOutcome outcome = protect_provider_blocks(source, kVexa);
    ASSERT_FALSE(outcome.error.has_value());
    ASSERT_EQ(outcome.kept.size(), 1u);
    EXPECT_EQ(outcome.kept[0], "  {{ x }}");
}

TEST(RestoreProviderBlocks, RefusesMovedAndUnknownMarkers) {
    const std::vector<std::string_view> kept = {"  SQL"};
    const RestoreOutcome moved = restore_provider_blocks("a\nq: |" + marker(2, 0) + "\n", kept);
    ASSERT_TRUE(moved.error.has_value());
    EXPECT_EQ(moved.error->kind, ProviderScopeErrorKind::MovedByWhitespaceControl);
    EXPECT_EQ(moved.error->line, 2u);
    // Index 1 has no saved block, and neither does index 0 when `kept` is empty.
    const RestoreOutcome unknown = restore_provider_blocks(marker(2, 1), kept);
    ASSERT_TRUE(unknown.error.has_value());
    EXPECT_EQ(unknown.error->kind, ProviderScopeErrorKind::UnknownRegionMarker);
    EXPECT_EQ(restore_provider_blocks(marker(0, 0), {}).error->kind,
              ProviderScopeErrorKind::UnknownRegionMarker);
    // A marker repeated by a loop restores its block each time.
    EXPECT_EQ(restore_provider_blocks(marker(0, 0) + "\r\n" + marker(4, 0), kept).text,
              "  SQL\r\n  SQL");
}

TEST(ProviderTemplatedPackages, FromTheVariable) {
    // Names are split on commas and trimmed, and empty pieces are dropped. Quotes are kept as
    // written.
    EXPECT_EQ(packages_from_variable(" vexa , gcp ,, "), (std::vector<std::string>{"vexa", "gcp"}));
    EXPECT_TRUE(packages_from_variable("   ").empty());
    EXPECT_EQ(packages_from_variable("'q'"), (std::vector<std::string>{"'q'"}));
}

// Only runtime, then options, then providerTemplatedPackages counts, in flow, block or comma form.
// YAML quotes are removed and an empty name is dropped. A key at the wrong nesting, an `options`
// with a scalar value, or list items indented less than the key yield nothing. Names from several
// `runtime` blocks join in order, and a "#" inside a flow list is kept.
TEST(ProviderTemplatedPackages, FromTheYamlText) {
    using Names = std::vector<std::string>;
    struct Case {
        std::string_view text;
        Names names;
    };
    const Case cases[] = {
        {"runtime:\n  options:\n    providerTemplatedPackages: [vexa, \"gcp\"]\n", {"vexa", "gcp"}},
        {"runtime:\n  options:\n    providerTemplatedPackages:\n    - vexa\n    - 'gcp'\n"
         "    - ''\n    other: 1\n",
         {"vexa", "gcp"}},
        {"runtime:\n  options:\n    providerTemplatedPackages: vexa, 'aws'\n", {"vexa", "aws"}},
        {"runtime:\n  providerTemplatedPackages: [vexa]\n", {}},
        {"runtime:\n  options: x\n    providerTemplatedPackages: [vexa]\n", {}},
        {"runtime:\n  options:\n  providerTemplatedPackages: [vexa]\n", {}},
        {"runtime:\n  options:\n    providerTemplatedPackages: [a]\nname: x\n"
         "  options:\n    providerTemplatedPackages: [b]\n"
         "runtime:\n  options:\n    providerTemplatedPackages: [c]\n",
         {"a", "c"}},
        {"runtime:\n  options:\n    providerTemplatedPackages: [a # x]\n", {"a # x"}},
        // The line that ends a block list is read again: as a key of the options, or as a new
        // top-level block; blank and comment lines inside the list pass over.
        {"runtime:\n  options:\n    providerTemplatedPackages:\n\n    # c\n    - a\n"
         "    providerTemplatedPackages: [b]\n"
         "runtime:\n  options:\n    providerTemplatedPackages:\n    - c\n",
         {"a", "b", "c"}},
        {"runtime:\n  options:\n    providerTemplatedPackages:\n  - a\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packages_from_yaml_text(c.text), c.names) << c.text;
    }
}

}  // namespace
}  // namespace zelkor::core
