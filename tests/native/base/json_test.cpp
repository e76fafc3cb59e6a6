/*
 * Tests the streaming JSON reader: its error messages with line and column, skipping of any
 * well-formed value at any depth, string reads that unescape and check UTF-8 while leaving
 * unescaped strings as views of the input, unsigned integer reads, and typed records read field by
 * field through read_object and match_field with a bit mask of fields seen. Skipped values are
 * checked only for structure; values that are read are also checked as text or numbers. A last
 * test keeps views from JsonStringStore across growth and a move.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zelkor::base {
namespace {

// Skips one whole value and requires the end of the input; the error text, or "" on success.
std::string skip_error(std::string_view input) {
    JsonReader reader(input);
    // finish must follow the value, so any text after a valid value fails the whole input.
    if (reader.skip_value() && reader.finish()) return "";
    return reader.error().message;
}

// Reads one string value; its text, or "error: <message>".
std::string read_text(std::string_view input) {
    JsonReader reader(input);
    JsonString value;
    // The first argument is the expected-type text used in type errors, as in "expected a string"
    // below.
    if (!reader.read_string("a string", value)) return "error: " + reader.error().message;
    // The text is copied so the result outlives value and reader.
    return std::string(value.text());
}

TEST(JsonReaderTest, RefusesMalformedJsonWithTheReaderMessages) {
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // Truncated input reports EOF naming the construct left open, while a wrong byte reports what
    // was expected: "nul" ends early but "nulx" has a wrong byte. A leading zero, a lone "."
    // fraction or a "+" sign is refused as strict JSON requires.
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"x", "expected value"},
        {"nul", "EOF while parsing a value"},
        {"nulx", "expected value"},
        {"[1 2]", "expected `,` or `]`"},
        {"[1,", "EOF while parsing a list"},
        {"[1", "EOF while parsing a list"},
        {"[", "EOF while parsing a list"},
        {"[1,]", "trailing comma"},
        {"{\"a\" 1}", "expected `:`"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        {"{1:2}", "key must be a string"},
        {"{\"a\":1", "EOF while parsing an object"},
        {"{\"a\":1,}", "trailing comma"},
        {"{", "EOF while parsing an object"},
        {"\"abc", "EOF while parsing a string"},
        {"\"a\\x\"", "invalid escape"},
        {"\"\\u12G4\"", "invalid escape"},
        {"\"\\u12", "EOF while parsing a string"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"01", "invalid number"},
        {"-", "EOF while parsing a value"},
        {"-a", "invalid number"},
        {"1.", "EOF while parsing a value"},
        {"1.e5", "invalid number"},
        {"1e+", "EOF while parsing a value"},
        {"+1", "expected value"},
        {"1 2", "trailing characters"},
        {"{} x", "trailing characters"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skip_error(c.input), c.message) << "input: " << c.input;
    }
}

TEST(JsonReaderTest, SkipsEveryWellFormedValue) {
    // The last two strings pass only because they are skipped; read_string refuses the same bytes
    // and lone surrogate in the string cases below.
    const std::string_view cases[] = {
        "null",
        "true",
        "false",
        "0",
        "-0",
        "12.5e-3",
        "1E+9",
        "\"\"",
        "\"a\\\"b\\\\\\/\\u00e9\"",
        "[]",
        "{}",
        " [ 1 , { \"a\" : [ ] , \"b\" : { } } , \"x\" ]\n",
        // Skipped strings are not text: their bytes and their escaped surrogates go unchecked.
        "\"\xff\xfe\"",
        "\"\\udc00\"",
    };
    for (std::string_view input : cases) EXPECT_EQ(skip_error(input), "") << input;
}

TEST(JsonReaderTest, SkipsAnyNestingDepthWithoutRecursion) {
    // Each repetition opens an object and an array, 200000 levels in all, deep enough that a
    // recursive skipper could exhaust the stack.
    constexpr size_t kDepth = 100000;
    std::string nested;
    for (size_t i = 0; i < kDepth; ++i) nested += "{\"k\":[";
    nested += "1";
    for (size_t i = 0; i < kDepth; ++i) nested += "]}";
    EXPECT_EQ(skip_error(nested), "");
    // A break at the innermost level is still found.
    nested[nested.find('1')] = '@';
    EXPECT_EQ(skip_error(nested), "expected value");
}

TEST(JsonReaderTest, ReportsLineAndByteColumnOfTheFault) {
    JsonReader reader("{\n  \"a\": x}");
    EXPECT_FALSE(reader.skip_value());
    EXPECT_EQ(reader.error().text(), "expected value at line 2 column 8");
    JsonReader at_end("[1,\n2");
    EXPECT_FALSE(at_end.skip_value());
    EXPECT_EQ(at_end.error().text(), "EOF while parsing a list at line 2 column 2");
}

TEST(JsonReaderTest, StringsWithoutEscapesAreViewsOfTheInput) {
    const std::string input = "\"plain text\"";
    JsonReader reader(input);
    JsonString value;
    ASSERT_TRUE(reader.read_string("a string", value));
    EXPECT_FALSE(value.escaped);
    EXPECT_EQ(value.text(), "plain text");
    // The data pointer lies one past the opening quote, so no copy was made.
    EXPECT_EQ(value.text().data(), input.data() + 1);
}

TEST(JsonReaderTest, UnescapesAndChecksReadStrings) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // An escaped surrogate pair joins into one 4-byte UTF-8 sequence. A leading surrogate followed
    // by anything but an escape fails as an unexpected end, one followed by a non-trailing escape
    // fails as lone, and a lone trailing surrogate, raw invalid bytes, a cut sequence or an
    // encoded surrogate fail as invalid code points.
    const Case cases[] = {
        {"\"a\\/b\\u0041\\n\"", "a/bA\n"},
        {"\"\\u00e9\\ud83d\\ude00\"", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"\"\\ud83d\"", "error: unexpected end of hex escape"},
        {"\"\\ud83dx\"", "error: unexpected end of hex escape"},
        {"\"\\ud83d\\u0041\"", "error: lone leading surrogate in hex escape"},
        {"\"\\udc00\"", "error: invalid unicode code point"},
        {"\"\xff\"", "error: invalid unicode code point"},
        {"\"\\n\xC3\"", "error: invalid unicode code point"},
        {"\"\xED\xA0\x80\"", "error: invalid unicode code point"},
        {"3", "error: invalid type: integer `3`, expected a string"},
        {"[\"a\"]", "error: invalid type: sequence, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text(c.input), c.expected) << c.input;
}

TEST(JsonReaderTest, ReadsUnsignedIntegersOnly) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // The largest u64 passes and one more is out of range; a negative number is an invalid value
    // unless too large for any integer, and a fraction or exponent makes it a float even when its
    // value is whole.
    const Case cases[] = {
        {"3", "3"},
        {" 0 ", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "error: number out of range"},
        {"-1", "error: invalid value: integer `-1`, expected u64"},
        {"-99999999999999999999", "error: number out of range"},
        {"3.0", "error: invalid type: floating point `3.0`, expected u64"},
        {"3e0", "error: invalid type: floating point `3e0`, expected u64"},
        {"\"3\"", "error: invalid type: string \"3\", expected u64"},
        {"true", "error: invalid type: boolean `true`, expected u64"},
        {"null", "error: invalid type: null, expected u64"},
        {"{}", "error: invalid type: map, expected u64"},
        {"03", "error: invalid number"},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.input);
        uint64_t value = 0;
        const std::string got =
            reader.read_u64(value) ? std::to_string(value) : "error: " + reader.error().message;
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

// A small typed record read through the field interface, as the schema and lineage readers do.
struct Record {
    std::string name;
    uint64_t size = 0;
    bool flag = false;
    std::string weight;  // the number as written, with "i" for an integer
};

// Fields may come in any order; keys not in kFields reach the default branch and are skipped
// whole. Bit i of seen stands for kFields[i], which is how a repeated key is caught and why bit 0
// tells whether name came.
bool read_record(JsonReader& reader, Record& out) {
    static constexpr std::array<std::string_view, 4> kFields = {"name", "size", "flag", "weight"};
    uint64_t seen = 0;
    // name is held as a JsonString and copied into out only after the whole object reads, so a
    // failed read leaves out.name unchanged.
    JsonString name;
    const bool read = reader.read_object("a JSON object", [&](std::string_view key) {
        size_t field = 0;
        if (!reader.match_field(key, kFields, seen, field)) return false;
        switch (field) {
            case 0:
                return reader.read_string("a string", name);
            case 1:
                return reader.read_u64(out.size);
            case 2:
                return reader.read_bool(out.flag);
            case 3: {
                std::string_view text;
                bool integral = false;
                if (!reader.read_number(text, integral)) return false;
                // read_number gives the number's text as written and whether it is integral, so 7
                // becomes "7i" and -1.5e3 stays "-1.5e3".
                out.weight = std::string(text) + (integral ? "i" : "");
                return true;
            }
            default:
                return reader.skip_value();
        }
    });
    if (!read) return false;
    // Only name is required; size, flag and weight keep their defaults when absent, as in
    // "n/0/0/7i".
    if ((seen & 1) == 0) return reader.fail_missing_field("name");
    out.name = std::string(name.text());
    return reader.finish();
}

TEST(JsonReaderTest, ReadsTypedRecordsByField) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Each expectation is name/size/flag/weight, with the flag as 1 or 0, or the reader's error
    // message.
    const Case cases[] = {
        {"{\"size\": 2, \"x\": [[{}]], \"name\": \"n\", \"flag\": true, \"weight\": -1.5e3}",
         "n/2/1/-1.5e3"},
        {"{\"name\": \"n\", \"weight\": 7}", "n/0/0/7i"},
        // Known keys are matched after unescaping.
        {"{\"n\\u0061me\": \"a\", \"name\": \"b\"}", "error: duplicate field `name`"},
        {"{\"size\": 1}", "error: missing field `name`"},
        {"[]", "error: invalid type: sequence, expected a JSON object"},
        {"{\"name\": \"a\", \"flag\": 1}", "error: invalid type: integer `1`, expected a boolean"},
        {"{\"name\": \"a\", \"weight\": \"1\"}",
         "error: invalid type: string \"1\", expected a number"},
        {"{\"name\": \"a\"} {}", "error: trailing characters"},
        // Keys of a record that is read are text and must be UTF-8; skipped values are not.
        {"{\"\xff\": 1, \"name\": \"a\"}", "error: invalid unicode code point"},
        {"{\"x\": \"\xff\", \"name\": \"a\"}", "a/0/0/"},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.input);
        Record record;
        std::string got;
        if (read_record(reader, record)) {
            got.append(record.name).append("/").append(std::to_string(record.size));
            got.append(record.flag ? "/1/" : "/0/").append(record.weight);
        } else {
            got.append("error: ").append(reader.error().message);
        }
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

TEST(JsonReaderTest, ReadsArraysElementByElement) {
    JsonReader reader("[\"a\", \"b\\u0063\", \"d\"]");
    std::vector<std::string> items;
    JsonString item;
    // The callback reads one element per call and returns false to stop on an error; the escape in
    // the second element unescapes to c.
    ASSERT_TRUE(reader.read_array("a sequence", [&] {
        if (!reader.read_string("a string", item)) return false;
        items.emplace_back(item.text());
        return true;
    }));
    EXPECT_EQ(items, (std::vector<std::string>{"a", "bc", "d"}));
}

TEST(JsonStringStoreTest, KeptTextsSurviveGrowthAndMoves) {
    JsonStringStore store;
    std::vector<std::string_view> views;
    // keep returns a view of the stored text; adding 100 texts and then moving the store must
    // leave every earlier view pointing at the same characters.
    for (int i = 0; i < 100; ++i) views.push_back(store.keep(std::string(1, 'a' + i % 26)));
    JsonStringStore moved = std::move(store);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(views[i], std::string(1, 'a' + i % 26));
}

}  // namespace
}  // namespace zelkor::base
