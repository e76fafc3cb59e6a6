/*
 * Tests the text helpers for Jinja errors. format_jinja_error writes "file:line:column: error:
 * message", followed by a source-line gutter and a suggestion when present. pick_source_line
 * selects a 1-based line. engine_error_hint chooses a suggestion first by message, then by error
 * kind. jinja_error_from_provider_scope turns a provider-scope error kind and line into a full
 * JinjaError.
 */
#include "core/jinja/error.h"

#include <gtest/gtest.h>

namespace zelkor::core {
namespace {

TEST(JinjaErrorText, LongFormShowsLineAndSuggestion) {
    JinjaError error;
    error.message = "undefined value: 'x' is undefined";
    error.line = 3;
    error.source_line = std::string(pick_source_line("a: 1\nb:\n  - {{ x }}\n", 3));
    error.hint = engine_error_hint(error.message, jinja::ErrorKind::kUndefinedValue);
    // The column is printed as 0 here; the gutter repeats the line number before the picked source
    // text.
    EXPECT_EQ(format_jinja_error(error, "f.yaml"),
              "f.yaml:3:0: error: undefined value: 'x' is undefined\n"
              "  3 |   - {{ x }}\n"
              "  suggestion: Check variable name. Available context: config.*, zelkor_*, env.*");
}

TEST(JinjaErrorText, LeavesOutEmptyParts) {
    JinjaError error;
    error.message = "m";
    error.line = 9;
    error.source_line = std::string(pick_source_line("only\n", 9));
    EXPECT_EQ(format_jinja_error(error, "f"), "f:9:0: error: m");
    error.line = 2;
    error.source_line = std::string(pick_source_line("a\n\nc", 2));
    EXPECT_EQ(format_jinja_error(error, "f"), "f:2:0: error: m");
}

TEST(JinjaErrorText, PicksSourceLines) {
    EXPECT_EQ(pick_source_line("first\r\nsecond", 0), "first");
    EXPECT_EQ(pick_source_line("first\r\nsecond", 1), "first");
    EXPECT_EQ(pick_source_line("first\r\nsecond", 2), "second");
    EXPECT_EQ(pick_source_line("first\n", 2), "");
    EXPECT_EQ(pick_source_line("", 1), "");
}

TEST(JinjaErrorText, HintsByMessageThenKind) {
    using jinja::ErrorKind;
    // The message match takes precedence: the same kInvalidOperation kind gives a different,
    // generic hint when the message mentions no path.
    EXPECT_EQ(engine_error_hint("invalid operation: readFile: absolute paths are not allowed",
                                ErrorKind::kInvalidOperation),
              "Check the file path. Relative paths are resolved from the project directory.");
    EXPECT_EQ(engine_error_hint("x", ErrorKind::kInvalidOperation),
              "Check filter arguments and types");
    EXPECT_EQ(engine_error_hint("x", ErrorKind::kSyntax),
              "Check Jinja syntax: {{ var }}, {% block %}, {# comment #}");
    // These kinds get no hint, so their formatted errors carry no suggestion line.
    for (ErrorKind kind :
         {ErrorKind::kUnknownFilter, ErrorKind::kUnknownMethod, ErrorKind::kTemplateNotFound,
          ErrorKind::kTooManyArguments, ErrorKind::kMissingArgument, ErrorKind::kLimitExceeded}) {
        EXPECT_FALSE(engine_error_hint("x", kind).has_value());
    }
}

TEST(JinjaErrorText, ProviderScopeMessages) {
    const std::string_view source = "a\n\tb\nc\n";
    // The message starts with "line N:", the source line is taken from the given source with its
    // tab kept, the column is 0, and a hint is always set for this kind.
    const JinjaError tab =
        jinja_error_from_provider_scope(source, {ProviderScopeErrorKind::TabInIndentation, 2});
    EXPECT_EQ(tab.message,
              "line 2: tab in indentation inside a provider-templated resource; YAML forbids "
              "tabs as indentation, so the extent of the block scalar below it cannot be "
              "determined \u2014 use spaces");
    EXPECT_EQ(tab.source_line, "\tb");
    EXPECT_EQ(tab.line, 2u);
    EXPECT_EQ(tab.column, 0u);
    EXPECT_EQ(tab.hint,
              "provider-templated block scalars are left unrendered; move the SQL to a file and "
              "load it with fn::readFile if this cannot be fixed");
    EXPECT_EQ(jinja_error_from_provider_scope(source,
                                              {ProviderScopeErrorKind::IndentIndicatorMismatch, 1})
                  .message,
              "line 1: the block scalar's indentation indicator does not match its content; "
              "remove the indicator and let YAML infer it");
    EXPECT_EQ(jinja_error_from_provider_scope(source,
                                              {ProviderScopeErrorKind::MovedByWhitespaceControl, 7})
                  .message,
              "line 7: a provider-templated block was moved by Jinja whitespace control; remove "
              "the `-` from the surrounding tag");
    const JinjaError unknown =
        jinja_error_from_provider_scope(source, {ProviderScopeErrorKind::UnknownRegionMarker, 7});
    EXPECT_EQ(unknown.message,
              "line 7: internal error \u2014 a provider-scope marker names no region");
    EXPECT_EQ(unknown.source_line, "");
}

}  // namespace
}  // namespace zelkor::core
