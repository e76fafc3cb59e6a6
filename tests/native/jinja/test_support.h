// Helpers shared by the engine's tests and the jinja_render tool: a small JSON reader for
// contexts, and one-call rendering.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "jinja/jinja.h"

namespace zelkor::jinja::testing {

// JSON deeper than this is refused rather than recursed into.
inline constexpr size_t kMaxJsonDepth = 200;

inline bool read_file(const std::string& path, std::string& out) {
    // Binary mode keeps the bytes unchanged, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    // The only failure reported is a file that cannot be opened. On success, `out` is replaced
    // entirely.
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// A small recursive JSON reader, enough for test contexts.
class JsonParser {
public:
    // Only a view is kept, so the text must outlive the parser.
    explicit JsonParser(std::string_view text) : text_(text) {}

    // The top value starts at depth 0, and anything other than whitespace after it makes the whole
    // parse fail.
    bool parse(Value& out) {
        if (!value(out, 0)) return false;
        skip_space();
        return pos_ == text_.size();
    }

private:
    // These four characters are the whitespace allowed between JSON tokens.
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }
    // `substr` stops at the end of the text, so a short remainder simply fails to match. On a
    // mismatch, `pos_` stays where it was.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // Characters are appended to `out`, which is not cleared first. An escape other than the ones
    // listed below, such as `\"`, `\\` or `\/`, keeps the escaped character itself.
    bool string(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            c = text_[pos_++];
            switch (c) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) return false;
                    unsigned code = std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
                    pos_ += 4;
                    if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        const unsigned low =
                            std::stoul(std::string(text_.substr(pos_ + 2, 4)), nullptr, 16);
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        pos_ += 6;
                    }
                    // The code point is written as UTF-8 in one to four bytes, depending on its
                    // size. For example, 0xE9 becomes 0xC3 0xA9.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else if (code < 0x10000) {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xF0 | (code >> 18));
                        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    out += c;
            }
        }
        // The text ended before the closing quote.
        if (pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }
    bool value(Value& out, size_t depth) {
        // Nesting deeper than `kMaxJsonDepth` is refused before any further recursion, so a deep
        // context cannot use up the stack.
        if (depth > kMaxJsonDepth) return false;
        skip_space();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            Map map;
            skip_space();
            // The empty object is handled first, because the loop below expects a key before each
            // `}`.
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                out = Value::map(std::move(map));
                return true;
            }
            while (true) {
                skip_space();
                std::string key;
                Value item;
                if (!string(key)) return false;
                skip_space();
                if (!literal(":") || !value(item, depth + 1)) return false;
                map.set(Value::string(std::move(key)), std::move(item));
                skip_space();
                if (literal("}")) break;
                if (!literal(",")) return false;
            }
            out = Value::map(std::move(map));
            return true;
        }
        if (c == '[') {
            ++pos_;
            std::vector<Value> items;
            skip_space();
            if (!literal("]")) {
                while (true) {
                    Value item;
                    if (!value(item, depth + 1)) return false;
                    items.push_back(std::move(item));
                    skip_space();
                    if (literal("]")) break;
                    if (!literal(",")) return false;
                }
            }
            out = Value::list(std::move(items));
            return true;
        }
        if (c == '"') {
            std::string text;
            if (!string(text)) return false;
            out = Value::string(std::move(text));
            return true;
        }
        if (literal("true")) {
            out = Value::boolean(true);
            return true;
        }
        if (literal("false")) {
            out = Value::boolean(false);
            return true;
        }
        if (literal("null")) {
            out = Value::none();
            return true;
        }
        // A number is the run of characters taken from "+-0123456789.eE", with no further check of
        // its form. Text with no '.', 'e' or 'E' becomes an integer through `stoll` ("30" gives
        // 30); anything else becomes a double through `stod` ("2.5").
        const size_t start = pos_;
        while (pos_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        const std::string number(text_.substr(start, pos_ - start));
        if (number.empty()) return false;
        if (number.find_first_of(".eE") == std::string::npos) {
            out = Value::integer(std::stoll(number));
        } else {
            out = Value::number(std::stod(number));
        }
        return true;
    }

    // This is the whole input. `pos_` only moves forward through it.
    std::string_view text_;
    size_t pos_ = 0;
};

// The JSON object as a context map; an empty map for empty text. Aborts on bad JSON, which is
// a fault of the test itself.
inline Map json_context(std::string_view json) {
    // Empty text gives an empty map, so callers may pass "" when they need no context.
    if (json.empty()) return Map();
    Value parsed;
    // The top value must be an object, since a context is a map of names.
    if (!JsonParser(json).parse(parsed) || !parsed.is_map()) std::abort();
    return parsed.as_map();
}

// The context most table tests render with.
inline constexpr std::string_view kStandardContext = R"({
    "name": "web", "n": 3, "items": [1, 2, 3], "words": ["b", "A", "c"],
    "user": {"name": "ann", "age": 30},
    "users": [{"name": "x", "team": "b", "age": 3}, {"name": "y", "team": "a", "age": 1},
              {"name": "z", "team": "b", "age": 2}],
    "tree": [{"n": "a", "c": [{"n": "b", "c": []}]}, {"n": "d", "c": []}],
    "empty": [], "s": "Hello World", "f": 2.5, "t": true, "nothing": null,
    "html": "<a href='x'>&</a>"
})";

// Renders `source` as a template named `name` in a strict environment.
inline RenderResult render_text(std::string_view source,
                                std::string_view context_json = kStandardContext,
                                std::string name = "test.yaml") {
    Environment env;
    env.set_undefined_mode(UndefinedMode::kStrict);
    Error error;
    // A compile error, such as a syntax error, comes back as a result that carries that error,
    // just as a render error would.
    if (!env.compile(name, std::string(source), error)) {
        RenderResult result;
        result.error = error;
        return result;
    }
    // The context JSON is parsed again on every call, and malformed JSON aborts the test.
    return env.render(name, json_context(context_json));
}

// A table row: a template and what it must render to.
struct RenderCase {
    // Both fields are views, which suits the string literals in the test tables.
    std::string_view source;
    std::string_view expected;
};

}  // namespace zelkor::jinja::testing
