/*
 * Turns a template value into JSON text appended to the caller's string. JsonWriter recurses
 * through lists, tuples and maps, passing the nesting depth down so that indentation can be
 * measured before it is written. The output size is checked after every value and before each new
 * line, and the first failure records one error and unwinds every level with false.
 * write_json_value clears the output, starts the walk at depth 0 and copies the error out only on
 * failure.
 */
#include <cmath>

#include "core/jinja/value_text.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

class JsonWriter {
public:
    JsonWriter(std::optional<size_t> indent, std::string& out) : indent_(indent), out_(out) {}

    // A value is written whole before its size is checked, so one long string may push `out_` past
    // the limit before the refusal.
    bool write(const jinja::Value& value, size_t depth) {
        using jinja::ValueKind;
        switch (value.kind()) {
            case ValueKind::kNone:
                out_ += "null";
                break;
            case ValueKind::kBool:
                out_ += value.as_bool() ? "true" : "false";
                break;
            case ValueKind::kInt:
                out_ += std::to_string(value.as_int());
                break;
            case ValueKind::kFloat:
                // JSON has no infinities or NaN; they are written as null.
                if (std::isfinite(value.as_float())) {
                    jinja::append_float(out_, value.as_float());
                } else {
                    out_ += "null";
                }
                break;
            case ValueKind::kString:
                write_string(value.as_string());
                break;
            case ValueKind::kList:
            case ValueKind::kTuple:
                // Lists and tuples both become JSON arrays.
                if (!write_sequence(value.items(), depth)) return false;
                break;
            case ValueKind::kMap:
                if (!write_map(value.as_map(), depth)) return false;
                break;
            case ValueKind::kUndefined:
                return fail("cannot serialise an undefined value");
            case ValueKind::kObject:
                return fail("cannot serialise a value of type '" +
                            std::string(jinja::type_name(value)) + "'");
        }
        return within_limit();
    }

    const std::string& error() const { return error_; }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool too_large() {
        return fail("the serialised value exceeds the limit of " +
                    std::to_string(kMaxSerializedValueBytes) + " bytes");
    }

    // Short-circuits: true while within the limit, otherwise records the size error and gives
    // false.
    bool within_limit() { return out_.size() <= kMaxSerializedValueBytes || too_large(); }

    void write_string(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_.push_back('"');
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                default:
                    if (byte < 0x20) {
                        out_ += "\\u00";
                        out_.push_back(kHex[byte >> 4]);
                        out_.push_back(kHex[byte & 0xF]);
                    } else {
                        out_.push_back(c);
                    }
            }
        }
        out_.push_back('"');
    }

    // A huge indent width must not allocate before the limit is checked.
    bool new_line(size_t depth) {
        // In compact mode no line break or spaces are written at all.
        if (!indent_) return true;
        if (!within_limit()) return false;
        if (depth != 0 && *indent_ > (kMaxSerializedValueBytes - out_.size()) / depth) {
            return too_large();
        }
        out_.push_back('\n');
        // An indent of 0 still puts each element on its own line, with no spaces.
        out_.append(*indent_ * depth, ' ');
        return true;
    }

    bool write_sequence(const std::vector<jinja::Value>& items, size_t depth) {
        out_.push_back('[');
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.push_back(',');
            if (!new_line(depth + 1) || !write(items[i], depth + 1)) return false;
        }
        // An empty sequence stays "[]" with no line break; otherwise the closing bracket goes on a
        // line at the parent's depth.
        if (!items.empty() && !new_line(depth)) return false;
        out_.push_back(']');
        return true;
    }

    bool write_key(const jinja::Value& key) {
        using jinja::ValueKind;
        switch (key.kind()) {
            case ValueKind::kString:
                write_string(key.as_string());
                return true;
            case ValueKind::kInt:
            case ValueKind::kBool:
                // Integer and boolean keys are quoted as their text, for example 1 becoming "1".
                write_string(jinja::to_text(key));
                return true;
            default:
                return fail("key must be a string, got '" + std::string(jinja::type_name(key)) +
                            "'");
        }
    }

    bool write_map(const jinja::Map& map, size_t depth) {
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, item] : map.entries()) {
            if (!first) out_.push_back(',');
            first = false;
            if (!new_line(depth + 1) || !write_key(key)) return false;
            // The space after the colon appears only in indented output.
            out_ += indent_ ? ": " : ":";
            if (!write(item, depth + 1)) return false;
        }
        if (!map.empty() && !new_line(depth)) return false;
        out_.push_back('}');
        return true;
    }

    std::optional<size_t> indent_;
    std::string& out_;
    std::string error_;
};

}  // namespace

bool write_json_value(const jinja::Value& value, std::optional<size_t> indent, std::string& out,
                      std::string& error) {
    // Clearing first means a successful result holds only this value.
    out.clear();
    JsonWriter writer(indent, out);
    if (writer.write(value, 0)) return true;
    error = writer.error();
    return false;
}

}  // namespace zelkor::core
