/*
 * Writes a Value as compact JSON through one recursive walk: write_value picks a writer by kind,
 * and the list, object and secret cases call back into it, all appending to the same output
 * string. Numbers go through json_number_text after a finiteness check, and strings escape only
 * what JSON requires. Objects are written from a sorted list of pointers to their entries, so
 * repeated keys collapse to the last one.
 */
#include "core/eval/value_json.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/eval/number_text.h"

namespace zelkor::core {

namespace {

void write_value(const Value& value, std::string& out);

void write_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write_number(double number, std::string& out) {
    // json_number_text accepts only finite values, so NaN and infinities must be caught first.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    out += json_number_text(number);
}

void write_list(const std::vector<Value>& items, std::string& out) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write_value(items[i], out);
    }
    out += ']';
}

// Keys in byte order; of entries with equal keys only the last one is written.
void write_object(const std::vector<ValueEntry>& entries, std::string& out) {
    // Sorting pointers avoids copying each entry's value tree.
    std::vector<const ValueEntry*> sorted;
    sorted.reserve(entries.size());
    for (const ValueEntry& entry : entries) sorted.push_back(&entry);
    // Stable, so that among equal keys the last in the run is the latest entry.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ValueEntry* a, const ValueEntry* b) { return a->key < b->key; });
    out += '{';
    bool first = true;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Keys a(1), b, a(2) sort stably to a(1), a(2), b; a(1) is skipped because the next key
        // equals it, so a(2) and b are written. `first` decides commas because a skipped entry
        // means i > 0 no longer implies something was written.
        if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) continue;
        if (!first) out += ',';
        first = false;
        write_string(sorted[i]->key, out);
        out += ':';
        write_value(sorted[i]->value, out);
    }
    out += '}';
}

void write_value(const Value& value, std::string& out) {
    switch (value.kind()) {
        case ValueKind::Bool:
            out += value.as_bool() ? "true" : "false";
            return;
        case ValueKind::Number:
            write_number(value.as_number(), out);
            return;
        case ValueKind::String:
            write_string(value.as_string(), out);
            return;
        case ValueKind::List:
            write_list(value.as_list(), out);
            return;
        case ValueKind::Object:
            write_object(value.as_entries(), out);
            return;
        case ValueKind::Secret:
            write_value(value.secret_value(), out);
            return;
        default:
            out += "null";
            return;
    }
}

}  // namespace

// A fresh string per call; nested values append to it rather than building their own.
std::string value_to_json_text(const Value& value) {
    std::string out;
    write_value(value, out);
    return out;
}

}  // namespace zelkor::core
