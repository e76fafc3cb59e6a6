/*
 * Reads JSON text by hand-driven descent: each JsonReader method reads one value at pos_ in
 * input_, using the json_scan helpers for the lexical steps, and answers false on any refusal.
 * Only the first failure is recorded, with its line and column, and failed_ then makes every later
 * read answer false at once. A typed read first peeks at the kind of the next value; when the kind
 * is wrong it skips that value to quote it in the "invalid type" message. Strings stay views into
 * the input unless they hold escapes, and JsonStringStore owns the decoded copies that such views
 * then point into.
 */
#include "base/json.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace zelkor::base {

using json_scan::Fault;

namespace {

// Read strings are nearly always ASCII; eight bytes at a time settles that before the full
// UTF-8 check is needed.
bool is_ascii(std::string_view text) {
    // All bytes are ORed together, so any byte with its high bit set shows in the mask; memcpy
    // reads the eight bytes without needing aligned access.
    uint64_t high_bits = 0;
    size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        high_bits |= word;
    }
    for (; pos < text.size(); ++pos) high_bits |= static_cast<unsigned char>(text[pos]);
    return (high_bits & 0x8080808080808080ULL) == 0;
}

bool is_utf8_text(std::string_view text) {
    return is_ascii(text) || is_valid_utf8(text);
}

}  // namespace

std::string JsonError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Each text lives in its own heap string, so a view handed out earlier stays valid when the vector
// grows and moves its pointers.
std::string_view JsonStringStore::keep(std::string text) {
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    return *texts_.back();
}

// An unescaped value's raw text is already a view into the input, so nothing is copied or kept.
std::string_view JsonStringStore::keep(JsonString&& value) {
    if (!value.escaped) return value.raw;
    return keep(std::move(value.unescaped));
}

// The first failure wins. Line and column are 1-based: for input "a\nbc" and offset 3, one newline
// lies before it, so the line is 2 and the column is 3 - 1 = 2, the "c".
bool JsonReader::fail_at(size_t offset, std::string message) {
    if (failed_) return false;
    failed_ = true;
    offset = std::min(offset, input_.size());
    const std::string_view before = input_.substr(0, offset);
    const size_t last_newline = before.rfind('\n');
    error_.message = std::move(message);
    error_.line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    error_.column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
    return false;
}

bool JsonReader::fail(std::string message) {
    return fail_at(pos_, std::move(message));
}

bool JsonReader::fail_scan(Fault fault) {
    return fail(std::string(json_scan::fault_message(fault)));
}

// The error points at the repeated key, not at where reading has reached.
bool JsonReader::fail_duplicate_field(std::string_view name) {
    return fail_at(key_offset_, "duplicate field `" + std::string(name) + "`");
}

bool JsonReader::fail_missing_field(std::string_view name) {
    return fail("missing field `" + std::string(name) + "`");
}

// Only the first 64 names have a bit in `seen`. An unknown key still answers true, with `index`
// left at names.size(), so the caller decides what to do with it.
bool JsonReader::match_field(std::string_view key, std::span<const std::string_view> names,
                             uint64_t& seen, size_t& index) {
    const size_t count = std::min<size_t>(names.size(), 64);
    index = names.size();
    for (size_t i = 0; i < count; ++i) {
        if (names[i] != key) continue;
        const uint64_t bit = uint64_t{1} << i;
        if ((seen & bit) != 0) return fail_duplicate_field(names[i]);
        seen |= bit;
        index = i;
        return true;
    }
    return true;
}

// Leaves pos_ on the value's first byte, which the typed reads below rely on (read_bool looks at
// input_[pos_]).
bool JsonReader::peek(JsonKind& kind) {
    if (failed_) return false;
    return ok_or_fail(json_scan::value_start(input_, pos_, kind));
}

// A value of another kind answers false without recording a failure, so the caller can still read
// it as something else.
bool JsonReader::take_null() {
    JsonKind kind;
    if (!peek(kind) || kind != JsonKind::kNull) return false;
    return ok_or_fail(json_scan::skip_literal(input_, pos_, "null"));
}

// pos_ is at the byte after the backslash.
bool JsonReader::scan_escape(std::string& out) {
    if (pos_ >= input_.size()) return fail_scan(Fault::kEofString);
    if (const char plain = json_scan::simple_escape(input_[pos_]); plain != 0) {
        ++pos_;
        out.push_back(plain);
        return true;
    }
    if (input_[pos_] != 'u') return fail_scan(Fault::kInvalidEscape);
    ++pos_;
    uint32_t unit = 0;
    if (!ok_or_fail(json_scan::scan_hex4(input_, pos_, unit))) return false;
    // A trailing surrogate with no leading one before it is refused.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("invalid unicode code point");
    if (unit < 0xD800 || unit > 0xDBFF) {
        append_utf8(out, unit);
        return true;
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    if (pos_ + 1 >= input_.size() || input_[pos_] != '\\' || input_[pos_ + 1] != 'u') {
        // When the input ends right after the leading escape, this is reported as an unterminated
        // string.
        if (pos_ >= input_.size()) return fail_scan(Fault::kEofString);
        return fail("unexpected end of hex escape");
    }
    pos_ += 2;
    uint32_t trail = 0;
    if (!ok_or_fail(json_scan::scan_hex4(input_, pos_, trail))) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
    return true;
}

// `unescaped` stays untouched until the first backslash; from then on it gets the text before it
// and each later run, so a string without escapes is never copied. Any stop byte other than a
// quote or a backslash is reported as a control character.
bool JsonReader::scan_string(JsonString& out) {
    const size_t open = pos_;
    const size_t start = open + 1;
    pos_ = start;
    out.escaped = false;
    for (;;) {
        const size_t run_start = pos_;
        pos_ = json_scan::find_string_special(input_, pos_);
        if (out.escaped) out.unescaped.append(input_.substr(run_start, pos_ - run_start));
        if (pos_ >= input_.size()) return fail_scan(Fault::kEofString);
        const char c = input_[pos_];
        if (c == '"') break;
        if (c != '\\') return fail_scan(Fault::kControlCharacter);
        if (!out.escaped) {
            out.escaped = true;
            out.unescaped.assign(input_.substr(start, pos_ - start));
        }
        ++pos_;
        if (!scan_escape(out.unescaped)) return false;
    }
    // `raw` excludes both quotes, and pos_ moves past the closing one.
    out.raw = input_.substr(start, pos_ - start);
    ++pos_;
    // Escapes always decode to valid UTF-8, so checking the unescaped text checks the raw bytes.
    if (!is_utf8_text(out.text())) return fail_at(open, "invalid unicode code point");
    return true;
}

bool JsonReader::read_string(std::string_view expected, JsonString& out) {
    JsonKind kind;
    if (!peek(kind)) return false;
    if (kind != JsonKind::kString) return fail_invalid_type(expected);
    return scan_string(out);
}

bool JsonReader::read_bool(bool& out) {
    JsonKind kind;
    if (!peek(kind)) return false;
    if (kind != JsonKind::kBool) return fail_invalid_type("a boolean");
    out = input_[pos_] == 't';
    return ok_or_fail(json_scan::skip_literal(input_, pos_, out ? "true" : "false"));
}

bool JsonReader::read_number(std::string_view& text, bool& integral) {
    JsonKind kind;
    if (!peek(kind)) return false;
    if (kind != JsonKind::kNumber) return fail_invalid_type("a number");
    const size_t start = pos_;
    if (!ok_or_fail(json_scan::skip_number(input_, pos_, integral))) return false;
    text = input_.substr(start, pos_ - start);
    return true;
}

bool JsonReader::read_u64(uint64_t& out) {
    JsonKind kind;
    if (!peek(kind)) return false;
    if (kind != JsonKind::kNumber) return fail_invalid_type("u64");
    const size_t start = pos_;
    bool integral = false;
    if (!ok_or_fail(json_scan::skip_number(input_, pos_, integral))) return false;
    const std::string_view text = input_.substr(start, pos_ - start);
    if (!integral) {
        return fail_at(start,
                       "invalid type: floating point `" + std::string(text) + "`, expected u64");
    }
    // "-0" passes as 0. A negative magnitude up to 2^63 is named as an integer the type cannot
    // hold; anything larger is out of range.
    const bool negative = text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    uint64_t value = 0;
    for (char digit : digits) {
        const auto d = static_cast<uint64_t>(digit - '0');
        // Overflow is caught before it happens: with value 1844674407370955161, digit 6 fails
        // because (2^64 - 1 - 6) / 10 = 1844674407370955160, while digit 5 passes and gives
        // exactly the maximum.
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            return fail_at(start, "number out of range");
        }
        value = value * 10 + d;
    }
    if (negative && value != 0) {
        // Integers below the signed 64-bit range cannot be described as integers.
        if (value > uint64_t{1} << 63) return fail_at(start, "number out of range");
        return fail_at(start, "invalid value: integer `" + std::string(text) + "`, expected u64");
    }
    out = value;
    return true;
}

// The found value is consumed so that its text can be quoted, except that arrays and objects are
// only named. The error points at the value's start.
bool JsonReader::fail_invalid_type(std::string_view expected) {
    JsonKind kind;
    if (!peek(kind)) return false;
    const size_t start = pos_;
    std::string found;
    switch (kind) {
        case JsonKind::kNull:
            if (!ok_or_fail(json_scan::skip_literal(input_, pos_, "null"))) return false;
            found = "null";
            break;
        case JsonKind::kBool: {
            const bool value = input_[pos_] == 't';
            if (!ok_or_fail(json_scan::skip_literal(input_, pos_, value ? "true" : "false"))) {
                return false;
            }
            found = value ? "boolean `true`" : "boolean `false`";
            break;
        }
        case JsonKind::kNumber: {
            bool integral = false;
            if (!ok_or_fail(json_scan::skip_number(input_, pos_, integral))) return false;
            found = (integral ? "integer `" : "floating point `") +
                    std::string(input_.substr(start, pos_ - start)) + "`";
            break;
        }
        case JsonKind::kString: {
            JsonString text;
            if (!scan_string(text)) return false;
            found = "string \"" + std::string(text.text()) + "\"";
            break;
        }
        case JsonKind::kArray:
            found = "sequence";
            break;
        case JsonKind::kObject:
            found = "map";
            break;
    }
    return fail_at(start, "invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonReader::open_container(char open, std::string_view expected) {
    JsonKind kind;
    if (!peek(kind)) return false;
    // `open` is the bracket the caller expects. On success pos_ is just past it.
    if (input_[pos_] != open) return fail_invalid_type(expected);
    ++pos_;
    return true;
}

bool JsonReader::finish() {
    if (failed_) return false;
    // Whitespace after the value is allowed; anything else fails.
    json_scan::skip_whitespace(input_, pos_);
    if (pos_ < input_.size()) return fail("trailing characters");
    return true;
}

}  // namespace zelkor::base
