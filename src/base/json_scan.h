// The syntax layer of the JSON reader: scanning whitespace, punctuation, strings, numbers and
// literals, and skipping whole values, over a byte view and a position. Nothing here stores or
// checks text; the reader (json.h) builds on it. The functions are inline so that the scanning
// loops compile into one another: most of a large document's bytes pass through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelkor::base {

// What the next value is, by the byte it starts with.
enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

}  // namespace zelkor::base

namespace zelkor::base::json_scan {

// What stopped a scan. The position is left at the offending byte (at the end for EOF faults).
enum class Fault : uint8_t {
    kNone,
    kEofValue,
    kExpectedValue,
    kEofObject,
    kEofList,
    kEofString,
    kExpectedColon,
    kExpectedObjectSeparator,
    kExpectedListSeparator,
    kKeyMustBeString,
    kTrailingComma,
    kInvalidEscape,
    kInvalidNumber,
    kControlCharacter,
};

// The reader's message for each fault, by the enum's order.
inline constexpr std::string_view kFaultMessages[] = {
    "",
    "EOF while parsing a value",
    "expected value",
    "EOF while parsing an object",
    "EOF while parsing a list",
    "EOF while parsing a string",
    "expected `:`",
    "expected `,` or `}`",
    "expected `,` or `]`",
    "key must be a string",
    "trailing comma",
    "invalid escape",
    "invalid number",
    "control character (\\u0000-\\u001F) found while parsing a string",
};

inline std::string_view fault_message(Fault fault) {
    return kFaultMessages[static_cast<size_t>(fault)];
}

inline bool is_whitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline void skip_whitespace(std::string_view in, size_t& pos) {
    while (pos < in.size() && is_whitespace(in[pos])) ++pos;
}

// The position of the first byte at or after `pos` that ends a plain run inside a string: a
// quote, a backslash or a control character (below 0x20); in.size() when there is none.
inline size_t find_string_special(std::string_view in, size_t pos) {
    const char* const data = in.data();
    const size_t size = in.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (pos + 16 <= size) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        // Unsigned "chunk <= 0x1F" is "max(chunk, 0x1F) == 0x1F".
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, last_control), last_control);
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        pos += 16;
    }
#endif
    while (pos < size) {
        const auto byte = static_cast<unsigned char>(data[pos]);
        if (byte == '"' || byte == '\\' || byte < 0x20) return pos;
        ++pos;
    }
    return size;
}

// Skips whitespace and classifies the value that starts there, without consuming it.
inline Fault value_start(std::string_view in, size_t& pos, JsonKind& start) {
    skip_whitespace(in, pos);
    if (pos >= in.size()) return Fault::kEofValue;
    switch (in[pos]) {
        case 'n':
            start = JsonKind::kNull;
            return Fault::kNone;
        case 't':
        case 'f':
            start = JsonKind::kBool;
            return Fault::kNone;
        case '"':
            start = JsonKind::kString;
            return Fault::kNone;
        case '[':
            start = JsonKind::kArray;
            return Fault::kNone;
        case '{':
            start = JsonKind::kObject;
            return Fault::kNone;
        default:
            if (in[pos] == '-' || is_digit(in[pos])) {
                start = JsonKind::kNumber;
                return Fault::kNone;
            }
            return Fault::kExpectedValue;
    }
}

inline Fault skip_literal(std::string_view in, size_t& pos, std::string_view word) {
    for (char expected : word) {
        if (pos >= in.size()) return Fault::kEofValue;
        if (in[pos] != expected) return Fault::kExpectedValue;
        ++pos;
    }
    return Fault::kNone;
}

inline Fault skip_digits(std::string_view in, size_t& pos) {
    if (pos >= in.size()) return Fault::kEofValue;
    if (!is_digit(in[pos])) return Fault::kInvalidNumber;
    while (pos < in.size() && is_digit(in[pos])) ++pos;
    return Fault::kNone;
}

// The number grammar from `pos`; `integral` tells whether it had no fraction and no exponent.
inline Fault skip_number(std::string_view in, size_t& pos, bool& integral) {
    integral = true;
    if (in[pos] == '-') ++pos;
    if (pos >= in.size()) return Fault::kEofValue;
    if (in[pos] == '0') {
        ++pos;
        // A leading zero may not be followed by further digits.
        if (pos < in.size() && is_digit(in[pos])) return Fault::kInvalidNumber;
    } else if (Fault fault = skip_digits(in, pos); fault != Fault::kNone) {
        return fault;
    }
    if (pos < in.size() && in[pos] == '.') {
        integral = false;
        ++pos;
        if (Fault fault = skip_digits(in, pos); fault != Fault::kNone) return fault;
    }
    if (pos < in.size() && (in[pos] == 'e' || in[pos] == 'E')) {
        integral = false;
        ++pos;
        if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) ++pos;
        if (Fault fault = skip_digits(in, pos); fault != Fault::kNone) return fault;
    }
    return Fault::kNone;
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline Fault scan_hex4(std::string_view in, size_t& pos, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= in.size()) return Fault::kEofString;
        const int digit = hex_value(in[pos]);
        if (digit < 0) return Fault::kInvalidEscape;
        value = (value << 4) | static_cast<uint32_t>(digit);
        ++pos;
    }
    return Fault::kNone;
}

// What a one-byte escape stands for; zero for a byte that is no such escape.
inline char simple_escape(char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

// Skips a string whose opening quote is at `pos`, checking only its syntax: the bytes are not
// text here, so neither UTF-8 nor the pairing of escaped surrogates is examined.
inline Fault skip_string(std::string_view in, size_t& pos) {
    ++pos;
    for (;;) {
        pos = find_string_special(in, pos);
        if (pos >= in.size()) return Fault::kEofString;
        const char c = in[pos];
        if (c == '"') {
            ++pos;
            return Fault::kNone;
        }
        if (c != '\\') return Fault::kControlCharacter;
        ++pos;
        if (pos >= in.size()) return Fault::kEofString;
        if (simple_escape(in[pos]) != 0) {
            ++pos;
            continue;
        }
        if (in[pos] != 'u') return Fault::kInvalidEscape;
        ++pos;
        uint32_t unit = 0;
        if (Fault fault = scan_hex4(in, pos, unit); fault != Fault::kNone) return fault;
    }
}

// After '{' (first) or a ',': finds the next key, leaving `pos` at its opening quote, or sets
// `closed` when '}' closes an empty object.
inline Fault object_key_start(std::string_view in, size_t& pos, bool first, bool& closed) {
    closed = false;
    skip_whitespace(in, pos);
    if (pos >= in.size()) return Fault::kEofObject;
    if (in[pos] == '"') return Fault::kNone;
    if (in[pos] != '}') return Fault::kKeyMustBeString;
    if (!first) return Fault::kTrailingComma;
    ++pos;
    closed = true;
    return Fault::kNone;
}

// After a key: the ':' before its value.
inline Fault object_colon(std::string_view in, size_t& pos) {
    skip_whitespace(in, pos);
    if (pos >= in.size()) return Fault::kEofObject;
    if (in[pos] != ':') return Fault::kExpectedColon;
    ++pos;
    return Fault::kNone;
}

// After a member's value: ',' (more) or '}'.
inline Fault object_next(std::string_view in, size_t& pos, bool& more) {
    skip_whitespace(in, pos);
    if (pos >= in.size()) return Fault::kEofObject;
    const char c = in[pos];
    if (c != ',' && c != '}') return Fault::kExpectedObjectSeparator;
    ++pos;
    more = c == ',';
    return Fault::kNone;
}

// After '[' (first) or a ',': sets `closed` when ']' closes an empty array.
inline Fault array_element(std::string_view in, size_t& pos, bool first, bool& closed) {
    closed = false;
    skip_whitespace(in, pos);
    if (pos >= in.size()) return Fault::kEofList;
    if (in[pos] != ']') return Fault::kNone;
    if (!first) return Fault::kTrailingComma;
    ++pos;
    closed = true;
    return Fault::kNone;
}

// After an element: ',' (more) or ']'.
inline Fault array_next(std::string_view in, size_t& pos, bool& more) {
    skip_whitespace(in, pos);
    if (pos >= in.size()) return Fault::kEofList;
    const char c = in[pos];
    if (c != ',' && c != ']') return Fault::kExpectedListSeparator;
    ++pos;
    more = c == ',';
    return Fault::kNone;
}

// Skips a key and its ':' (the key's opening quote is next, after whitespace).
inline Fault skip_key(std::string_view in, size_t& pos) {
    if (Fault fault = skip_string(in, pos); fault != Fault::kNone) return fault;
    return object_colon(in, pos);
}

// Skips one whole value of any depth. Open containers are kept on `open` (one byte each, so
// the depth costs heap, never C++ stack); it is only scratch space, reused between calls.
inline Fault skip_value(std::string_view in, size_t& pos, std::vector<char>& open) {
    open.clear();
    for (;;) {
        // A value starts here: scalars are consumed whole, containers are opened.
        JsonKind start;
        if (Fault fault = value_start(in, pos, start); fault != Fault::kNone) return fault;
        Fault fault = Fault::kNone;
        bool closed = true;
        switch (start) {
            case JsonKind::kObject:
                ++pos;
                fault = object_key_start(in, pos, true, closed);
                if (fault == Fault::kNone && !closed) {
                    fault = skip_key(in, pos);
                    open.push_back('{');
                }
                break;
            case JsonKind::kArray:
                ++pos;
                fault = array_element(in, pos, true, closed);
                if (!closed) open.push_back('[');
                break;
            case JsonKind::kString:
                fault = skip_string(in, pos);
                break;
            case JsonKind::kNumber: {
                bool integral = false;
                fault = skip_number(in, pos, integral);
                break;
            }
            case JsonKind::kNull:
                fault = skip_literal(in, pos, "null");
                break;
            case JsonKind::kBool:
                fault = skip_literal(in, pos, in[pos] == 't' ? "true" : "false");
                break;
        }
        if (fault != Fault::kNone) return fault;
        if (!closed) continue;
        // A value is complete: close every container it completes, then go on to the next
        // member or element, or stop when the outermost value is done.
        for (;;) {
            if (open.empty()) return Fault::kNone;
            bool more = false;
            if (open.back() == '{') {
                fault = object_next(in, pos, more);
                if (fault == Fault::kNone && more) {
                    bool unused = false;
                    fault = object_key_start(in, pos, false, unused);
                    if (fault == Fault::kNone) fault = skip_key(in, pos);
                }
            } else {
                fault = array_next(in, pos, more);
                if (fault == Fault::kNone && more) {
                    bool unused = false;
                    fault = array_element(in, pos, false, unused);
                }
            }
            if (fault != Fault::kNone) return fault;
            if (more) break;
            open.pop_back();
        }
    }
}

}  // namespace zelkor::base::json_scan
