/*
 * Parses the body of one ${...} into a list of accessor steps. parse_property_path wraps a
 * PathParser, which reads from the caller's position and keeps a reference to it, so the caller
 * sees how far reading got on failure as well as on success. The main loop skips dots and stops at
 * the closing brace. On a bracket it dispatches to the quoted-key or the integer-index reader, and
 * on anything else to the name reader. parse_index checks the index text by hand before handing it
 * to std::from_chars.
 */
#include "core/ast/property.h"

#include <charconv>
#include <utility>

namespace zelkor::core {
namespace {

bool ends_name(char c) {
    // Only these three end a name, so a name may hold spaces, quotes or ']'. For example, ${a b}
    // is the single name "a b".
    return c == '.' || c == '[' || c == '}';
}

// An optional "+" or "-" and one or more ASCII digits that fit a signed 64-bit integer.
bool parse_index(std::string_view body, int64_t& out) {
    std::string_view digits = body;
    bool negative = false;
    // A leading '+' is dropped, since from_chars accepts '-' but not '+'; "+5" is read as 5.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // A bare sign or empty text, as in [] or [-], is not an index.
    if (digits.empty()) {
        return false;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // Parsing the sign with the digits lets the most negative value through.
    std::string signed_text;
    if (negative) {
        signed_text = "-";
    }
    signed_text += digits;
    const char* end = signed_text.data() + signed_text.size();
    // Overflow fails with result_out_of_range: 9223372036854775808 is rejected, while
    // -9223372036854775808 fits.
    const auto [ptr, error] = std::from_chars(signed_text.data(), end, out);
    return error == std::errc() && ptr == end;
}

class PathParser {
public:
    PathParser(std::string_view text, size_t& pos, PropertyAccess& out, Diagnostics& diagnostics)
        : text_(text), pos_(pos), out_(out), diagnostics_(diagnostics) {}

    bool parse() {
        // Every branch advances pos_ or returns. parse_name is reached only on a character that
        // does not end a name, so it consumes at least one. Dots are skipped unchecked, so ${a..b}
        // and ${.a} give the same steps as ${a.b} and ${a}.
        while (true) {
            if (pos_ >= text_.size()) {
                return fail("unterminated interpolation");
            }
            const char c = text_[pos_];
            if (c == '.') {
                ++pos_;
            } else if (c == '}') {
                ++pos_;
                return true;
            } else if (c == '[') {
                // The bound is checked before looking past the '['.
                const bool quoted = pos_ + 1 < text_.size() && text_[pos_ + 1] == '"';
                if (!(quoted ? parse_quoted_subscript() : parse_int_subscript())) {
                    return false;
                }
            } else {
                parse_name();
            }
        }
    }

private:
    bool fail(const char* message) {
        append_error(diagnostics_, message);
        return false;
    }

    void push(PropertyAccessor accessor) { out_.accessors.push_back(std::move(accessor)); }

    // At "[\"": the key runs to the next unescaped quote, and "]" must follow it at once.
    bool parse_quoted_subscript() {
        pos_ += 2;
        std::string key;
        while (true) {
            if (pos_ >= text_.size()) {
                return fail("missing closing quote in property name");
            }
            const char c = text_[pos_];
            // Only a backslash before a quote is an escape; any other backslash stays in the key.
            // For ["a\"b"] the key is a"b, and a key may also hold '}' or ']'.
            if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                key += '"';
                pos_ += 2;
            } else if (c == '"') {
                ++pos_;
                break;
            } else {
                key += c;
                ++pos_;
            }
        }
        if (pos_ >= text_.size() || text_[pos_] != ']') {
            return fail("missing closing bracket in property access");
        }
        ++pos_;
        push({accessor::StringSubscript{std::move(key)}});
        return true;
    }

    // At "[" not followed by a quote. The index is read before its position is judged.
    bool parse_int_subscript() {
        // The first ']' after '[' closes the index. So [1]] reads 1, and the extra ']' is then
        // read by the main loop as a name.
        const size_t close = text_.find(']', pos_ + 1);
        if (close == std::string_view::npos) {
            return fail("missing closing bracket in list index");
        }
        int64_t index = 0;
        if (!parse_index(text_.substr(pos_ + 1, close - pos_ - 1), index)) {
            return fail("invalid list index");
        }
        // This is checked after the index is read, so ${[x]} reports an invalid list index rather
        // than the root error.
        if (out_.accessors.empty()) {
            return fail("the root property must be a string subscript or a name");
        }
        push({accessor::IntSubscript{index}});
        pos_ = close + 1;
        return true;
    }

    // Names are taken as they stand, spaces included.
    void parse_name() {
        const size_t start = pos_;
        // A name can also run to the end of the text, in which case the main loop then reports the
        // unterminated interpolation.
        while (pos_ < text_.size() && !ends_name(text_[pos_])) {
            ++pos_;
        }
        push({accessor::Name{std::string(text_.substr(start, pos_ - start))}});
    }

    std::string_view text_;
    size_t& pos_;
    PropertyAccess& out_;
    Diagnostics& diagnostics_;
};

}  // namespace

bool parse_property_path(std::string_view text, size_t& pos, PropertyAccess& out,
                         Diagnostics& diagnostics) {
    return PathParser(text, pos, out, diagnostics).parse();
}

}  // namespace zelkor::core
