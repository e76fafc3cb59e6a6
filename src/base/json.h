// The strict JSON reader: a pull reader over borrowed bytes that builds no tree. Typed readers
// walk a document with it, reading the members they know (strings come back as views into the
// input when they carry no escape) and skipping everything else. A skipped value is checked for
// well-formedness with an explicit stack of open brackets, so no nesting depth can exhaust the
// C++ stack, and its strings are not checked as UTF-8. Every key and string that is read is.
//
// Problems in the input are values: the first failure is kept as a JsonError (message plus a
// 1-based line and byte column) and every later call returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_scan.h"

namespace zelkor::base {

struct JsonError {
    std::string message;
    size_t line = 0;    // 1-based
    size_t column = 0;  // 1-based, in bytes

    // "<message> at line <line> column <column>".
    std::string text() const;
};

// A string as read: a view of the raw bytes between the quotes, and its unescaped form when the
// raw bytes held an escape.
struct JsonString {
    std::string_view raw;
    bool escaped = false;
    std::string unescaped;

    std::string_view text() const { return escaped ? std::string_view(unescaped) : raw; }
};

// Owned texts whose addresses never change, so that views into them stay valid however many
// are added and when the store itself is moved.
class JsonStringStore {
public:
    std::string_view keep(std::string text);
    // The text of `value`: its raw view when it had no escape, else a kept copy.
    std::string_view keep(JsonString&& value);

private:
    std::vector<std::unique_ptr<std::string>> texts_;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view input) : input_(input) {}

    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }

    // The kind of the next value, after whitespace. Fails with "EOF while parsing a value" or
    // "expected value" when no value starts there.
    bool peek(JsonKind& kind);

    // Consumes a `null` when one is next and says so; otherwise consumes nothing.
    bool take_null();

    // Reads a string value; anything else fails with "invalid type: ..., expected <expected>".
    bool read_string(std::string_view expected, JsonString& out);

    // Reads `true` or `false`; anything else fails with "invalid type: ..., expected a boolean".
    bool read_bool(bool& out);

    // Reads a number as written (a view of the input) and whether it is an integer (no fraction
    // and no exponent), for callers that convert it by their own rules; anything else fails with
    // "invalid type: ..., expected a number".
    bool read_number(std::string_view& text, bool& integral);

    // Reads an unsigned 64-bit integer ("u64"). A negative integer fails with "invalid value",
    // a fraction, exponent or non-number with "invalid type", and an integer past 64 bits with
    // "number out of range".
    bool read_u64(uint64_t& out);

    // Reads an object, calling on_member(std::string_view key) for each member with the cursor
    // at the member's value; the callback must consume the value (read or skip it) and return
    // false only after the reader has failed. The key view is valid until the value is read.
    // Anything but an object fails with "invalid type: ..., expected <expected>".
    template <typename OnMember>
    bool read_object(std::string_view expected, OnMember&& on_member);

    // Reads an array, calling on_element() with the cursor at each element, which it must
    // consume as above.
    template <typename OnElement>
    bool read_array(std::string_view expected, OnElement&& on_element);

    // Consumes one well-formed value of any kind and depth without storing anything.
    bool skip_value();

    // Requires that nothing but whitespace is left ("trailing characters").
    bool finish();

    // Helpers for typed readers. Each records the error at the current position and returns
    // false.
    bool fail(std::string message);
    // "invalid type: <description of the next value>, expected <expected>"; reports the next
    // value's own syntax error instead when it is malformed.
    bool fail_invalid_type(std::string_view expected);
    // Reported at the key of the member being read.
    bool fail_duplicate_field(std::string_view name);
    bool fail_missing_field(std::string_view name);

    // Looks `key` up in the field names of a typed record. Sets `index` to its position in
    // `names` (names.size() for an unknown key) and marks it in `seen` (one bit per field, so at
    // most 64 fields); a field seen before fails with "duplicate field `<name>`".
    bool match_field(std::string_view key, std::span<const std::string_view> names, uint64_t& seen,
                     size_t& index);

private:
    // Object and array framing shared by the templates; each returns false after a failure.
    bool open_container(char open, std::string_view expected);
    // After '{' or ',': reads the next key and its ':' (sets `done` at '}' after '{').
    bool object_key(bool first, bool& done);
    // After a member's value: consumes ',' (more = true) or '}' (more = false).
    bool object_next(bool& more);
    // After '[' or ',': sets `done` at ']' after '['.
    bool array_element(bool first, bool& done);
    // After an element: consumes ',' (more = true) or ']' (more = false).
    bool array_next(bool& more);

    // Reads a string whose opening quote is at pos_, unescaping it and checking it as UTF-8.
    bool scan_string(JsonString& out);
    bool scan_escape(std::string& out);
    bool fail_at(size_t offset, std::string message);
    bool fail_scan(json_scan::Fault fault);
    bool ok_or_fail(json_scan::Fault fault) {
        return fault == json_scan::Fault::kNone || fail_scan(fault);
    }

    std::string_view input_;
    size_t pos_ = 0;
    bool failed_ = false;
    JsonError error_;
    JsonString key_;
    size_t key_offset_ = 0;  // where the last key read began, for errors about that key
    // The open brackets of the value being skipped; kept to reuse its storage across skips.
    std::vector<char> skip_stack_;
};

// The framing and skipping below run for every member of a large document, so they are
// defined here where the typed readers' loops can absorb them.

inline bool JsonReader::skip_value() {
    if (failed_) return false;
    return ok_or_fail(json_scan::skip_value(input_, pos_, skip_stack_));
}

inline bool JsonReader::object_key(bool first, bool& done) {
    json_scan::Fault fault = json_scan::object_key_start(input_, pos_, first, done);
    if (fault != json_scan::Fault::kNone || done) return ok_or_fail(fault);
    key_offset_ = pos_;
    if (!scan_string(key_)) return false;
    return ok_or_fail(json_scan::object_colon(input_, pos_));
}

inline bool JsonReader::object_next(bool& more) {
    return ok_or_fail(json_scan::object_next(input_, pos_, more));
}

inline bool JsonReader::array_element(bool first, bool& done) {
    return ok_or_fail(json_scan::array_element(input_, pos_, first, done));
}

inline bool JsonReader::array_next(bool& more) {
    return ok_or_fail(json_scan::array_next(input_, pos_, more));
}

template <typename OnMember>
bool JsonReader::read_object(std::string_view expected, OnMember&& on_member) {
    if (!open_container('{', expected)) return false;
    bool first = true;
    for (;;) {
        bool done = false;
        if (!object_key(first, done)) return false;
        if (done) return true;
        first = false;
        if (!on_member(key_.text())) return false;
        if (failed_) return false;
        bool more = false;
        if (!object_next(more)) return false;
        if (!more) return true;
    }
}

template <typename OnElement>
bool JsonReader::read_array(std::string_view expected, OnElement&& on_element) {
    if (!open_container('[', expected)) return false;
    bool first = true;
    for (;;) {
        bool done = false;
        if (!array_element(first, done)) return false;
        if (done) return true;
        first = false;
        if (!on_element()) return false;
        if (failed_) return false;
        bool more = false;
        if (!array_next(more)) return false;
        if (!more) return true;
    }
}

}  // namespace zelkor::base
