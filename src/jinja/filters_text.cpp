// Filters over text, and the string methods templates call ("a b".split()).
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "base/text_search.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "jinja/builtins.h"
#include "jinja/limits.h"

namespace zelkor::jinja {

namespace {

// Tests one byte at a time, so only single-byte whitespace is matched: the characters 0x1C to 0x1F
// count as space here too. Every byte of a multi-byte UTF-8 character is 0x80 or above, so such a
// character is never taken for a space.
bool is_python_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           (c >= '\x1c' && c <= '\x1f');
}

// Changes only 'A' to 'Z'. Adding 32 maps 'A' (65) to 'a' (97). Bytes of multi-byte UTF-8
// characters are 0x80 or above, so they pass through unchanged.
char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Result text keeps the safe mark of the filtered value.
Value text_like(const Call& call, std::string text) {
    // The mark is kept only when the subject is itself a marked string. A number or a list that is
    // turned into text yields unmarked text.
    const bool safe = !call.args.empty() && call.args[0].is_string() && call.args[0].is_safe();
    return Value::string(std::move(text), safe);
}

// Splits text into lines at "\n", "\r\n" and "\r", the line breaks dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Example: "a\r\nb\n" gives "a" and "b", and "\n\n" gives two empty lines. Empty text gives no
    // lines, and a final break adds no empty last line.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the \n of a \r\n pair so that the pair ends one line and does not leave an
        // empty line between its two bytes.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The length in bytes of the line break starting at `at`, or 0: every break str.splitlines()
// knows (\v, \f, the file/group/record separators, NEL and the Unicode line and paragraph
// separators too), with \r\n as one.
size_t python_line_break_at(std::string_view text, size_t at) {
    // Reads past the end as 0, so the look-ahead at at + 1 and at + 2 never leaves the text, and a
    // truncated sequence at the end is not a break.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0; };
    const uint8_t c = byte(at);
    if (c == '\r') return byte(at + 1) == '\n' ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) return 1;
    // These are the multi-byte UTF-8 forms of the breaks named above. Lengths 2 and 3 let the
    // caller step over the whole sequence.
    if (c == 0xC2 && byte(at + 1) == 0x85) return 2;
    if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Lines as str.splitlines() cuts them.
std::vector<std::string_view> split_python_lines(std::string_view text) {
    // Example: "a\vb\r\n" gives "a" and "b". As with split_lines, a final break adds no empty last
    // line, and filter_indent builds on that when it appends '\n'.
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = python_line_break_at(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += length;
        start = i;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Returns a view into `text` without copying, so the result lives only as long as the text it came
// from, and callers copy it into a std::string. A null or None `chars` strips Python whitespace.
// Otherwise each byte of a string argument marks a byte to strip, so an empty string strips
// nothing.
std::string_view strip_chars(std::string_view text, const Value* chars, bool left, bool right) {
    // One table of the bytes to strip, so that each byte of the text is tested in one step
    // however long the set of characters is.
    std::array<bool, 256> table{};
    const bool spaces = chars == nullptr || chars->is_none();
    if (!spaces && chars->is_string()) {
        for (char c : chars->as_string()) table[static_cast<unsigned char>(c)] = true;
    }
    auto strip_this = [&](char c) {
        return spaces ? is_python_space(c) : table[static_cast<unsigned char>(c)];
    };
    while (left && !text.empty() && strip_this(text.front())) text.remove_prefix(1);
    while (right && !text.empty() && strip_this(text.back())) text.remove_suffix(1);
    return text;
}

// What reading the set of characters to strip costs.
uint64_t strip_set_units(const Value* chars) {
    // Only a string set is charged, by its length. A null or None set costs nothing, since the
    // whitespace test reads no set.
    return chars != nullptr && chars->is_string() ? scan_units(chars->as_string().size()) : 0;
}

// Backs str.strip, lstrip and rstrip, with `left` and `right` choosing the ends. The result
// carries no safe mark, unlike filter_trim's. The charge covers only reading the set, before any
// stripping is done.
bool strip_method(Call& call, Value& out, bool left, bool right) {
    std::string text;
    const Value* chars = argument(call, 1, "");
    if (!subject_text(call, text) || !call.at_most(2, "strip") ||
        !call.charge(strip_set_units(chars))) {
        return false;
    }
    out = Value::string(std::string(strip_chars(text, chars, left, right)));
    return true;
}

// Whether the text starts (or ends) with the argument, or any string of a tuple argument.
bool affix_method(Call& call, Value& out, bool at_start) {
    // Candidates are checked and charged one by one, and `found` is OR-ed without stopping early.
    // So a non-string candidate fails the call even after an earlier candidate matched. Example:
    // "abc".startswith(("x", "a")) gives true.
    std::string text;
    if (!subject_text(call, text)) return false;
    const Value* affix = argument(call, 1, "");
    if (affix == nullptr) return call.fail(ErrorKind::kMissingArgument, "missing prefix");
    const std::span<const Value> candidates =
        affix->is_sequence() ? std::span<const Value>(affix->items()) : std::span(affix, 1);
    bool found = false;
    for (const Value& candidate : candidates) {
        if (!candidate.is_string()) {
            return call.fail(ErrorKind::kInvalidOperation, "expected a string argument");
        }
        // Each candidate is compared with the text by its bytes.
        if (!call.charge(1 + scan_units(candidate.as_string().size()))) return false;
        found |= at_start ? std::string_view(text).starts_with(candidate.as_string())
                          : std::string_view(text).ends_with(candidate.as_string());
    }
    out = Value::boolean(found);
    return true;
}

void write_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto unicode_escape = [&](uint32_t unit) {
        out += "\\u";
        // Shifts of 12, 8, 4 and 0 take the four nibbles of a 16-bit unit in turn.
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
    };
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        switch (c) {
            case '"':
                out += "\\\"";
                ++pos;
                continue;
            case '\\':
                out += "\\\\";
                ++pos;
                continue;
            case '\n':
                out += "\\n";
                ++pos;
                continue;
            case '\r':
                out += "\\r";
                ++pos;
                continue;
            case '\t':
                out += "\\t";
                ++pos;
                continue;
            case '\b':
                out += "\\b";
                ++pos;
                continue;
            case '\f':
                out += "\\f";
                ++pos;
                continue;
            // Characters that could end a script or attribute when the JSON sits in HTML.
            case '<':
            case '>':
            case '&':
            case '\'':
                unicode_escape(static_cast<unsigned char>(c));
                ++pos;
                continue;
            default:
                break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            unicode_escape(byte);
            ++pos;
        } else if (byte < 0x80) {
            out += c;
            ++pos;
        } else {
            // Every non-ASCII character is written as an escape, so the output is plain ASCII.
            char32_t scalar = 0;
            if (!base::decode_utf8(text, pos, scalar)) {
                scalar = 0xFFFD;
                ++pos;
            }
            if (scalar >= 0x10000) {
                const uint32_t v = static_cast<uint32_t>(scalar) - 0x10000;
                unicode_escape(0xD800 + (v >> 10));
                unicode_escape(0xDC00 + (v & 0x3FF));
            } else {
                unicode_escape(static_cast<uint32_t>(scalar));
            }
        }
    }
    out += '"';
}

// `guard` holds what is left of the budget, which pays for the text once it is written: the
// walk stops as soon as the text would outgrow it, a part shared many times included.
bool write_json(Call& call, const Value& value, int indent, size_t level, std::string& out,
                WorkMeter& guard) {
    // A limit on nesting keeps the recursion bounded for deeply nested values.
    if (level > kMaxValueDepth) {
        return call.fail(ErrorKind::kLimitExceeded, "value nested too deeply for tojson");
    }
    // Checks the budget against the text written so far plus the raw string length, before this
    // value is written. On failure the meter is handed to the call to settle, and that result is
    // returned.
    if (!guard.affords(out.size() + (value.is_string() ? value.as_string().size() : 0))) {
        return call.settle(guard);
    }
    // With indent -1 no line breaks are written and items are parted by ", ". With indent 0 or
    // more each item goes on its own line. Example: [1, 2] at indent 2 and level 0 gives "[\n
    // 1,\n  2\n]".
    auto newline = [&](size_t depth) {
        out += '\n';
        out.append(static_cast<size_t>(indent) * depth, ' ');
    };
    switch (value.kind()) {
        case ValueKind::kNone:
            out += "null";
            return true;
        case ValueKind::kBool:
            out += value.as_bool() ? "true" : "false";
            return true;
        case ValueKind::kInt:
            append_text(out, value);
            return true;
        case ValueKind::kFloat: {
            const double d = value.as_float();
            // NaN and the infinities are written as bare words, which strict JSON lacks but
            // Python's json.dumps writes by default.
            if (std::isnan(d)) {
                out += "NaN";
            } else if (std::isinf(d)) {
                out += d < 0 ? "-Infinity" : "Infinity";
            } else {
                append_float(out, d);
            }
            return true;
        }
        case ValueKind::kString:
            write_json_string(out, value.as_string());
            return true;
        case ValueKind::kList:
        case ValueKind::kTuple: {
            const auto& items = value.items();
            if (items.empty()) {
                out += "[]";
                return true;
            }
            out += '[';
            for (size_t i = 0; i < items.size(); ++i) {
                if (i != 0) out += indent >= 0 ? "," : ", ";
                if (indent >= 0) newline(level + 1);
                if (!write_json(call, items[i], indent, level + 1, out, guard)) return false;
            }
            if (indent >= 0) newline(level);
            out += ']';
            return true;
        }
        case ValueKind::kMap: {
            // Keys become their text first: None becomes null, bools become true or false, other
            // numbers go through append_text. Any other key type fails the whole call.
            std::vector<std::pair<std::string, const Value*>> entries;
            for (const auto& [key, item] : value.as_map().entries()) {
                if (!key.is_string() && !key.is_number() && !key.is_none()) {
                    return call.fail(ErrorKind::kInvalidOperation,
                                     "keys must be str, int, float, bool or None");
                }
                std::string text;
                if (key.is_none()) {
                    text = "null";
                } else if (key.kind() == ValueKind::kBool) {
                    text = key.as_bool() ? "true" : "false";
                } else {
                    append_text(text, key);
                }
                entries.emplace_back(std::move(text), &item);
            }
            // Sorting by key text makes the output order independent of map order. The comparison
            // is bytewise, so "10" sorts before "9". Keys whose text is equal, such as 1 and "1",
            // are both written and keep their map order.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            if (entries.empty()) {
                out += "{}";
                return true;
            }
            out += '{';
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i != 0) out += indent >= 0 ? "," : ", ";
                if (indent >= 0) newline(level + 1);
                write_json_string(out, entries[i].first);
                out += ": ";
                if (!write_json(call, *entries[i].second, indent, level + 1, out, guard)) {
                    return false;
                }
            }
            if (indent >= 0) newline(level);
            out += '}';
            return true;
        }
        case ValueKind::kUndefined:
            // Both paths fail: check_defined may report its own error first, and otherwise the
            // serialization error is raised.
            return call.check_defined(value) &&
                   call.fail(ErrorKind::kInvalidOperation, "Undefined is not JSON serializable");
        case ValueKind::kObject:
            return call.fail(ErrorKind::kInvalidOperation, std::string("Object of type ") +
                                                               std::string(type_name(value)) +
                                                               " is not JSON serializable");
    }
    return true;
}

// In query mode '/' is escaped and a space becomes '+', as in form encoding. Otherwise '/' is kept
// and a space becomes %20. Hex digits are uppercase: '&' becomes %26.
void url_quote(std::string& out, std::string_view text, bool for_query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' ||
                                c == '~' || (c == '/' && !for_query);
        if (unreserved) {
            out += c;
        } else if (c == ' ' && for_query) {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
}

// The value with the entries of every map sorted by key where the keys can be ordered, as a
// pretty-printed value shows them.
// Each container visited and each comparison of keys is paid from the meter: the copy walks a
// part shared many times as often as it is reached.
Value sorted_for_display(const Value& value, size_t depth, WorkMeter& meter) {
    // Running out of depth or budget returns the value as it is, unsorted, rather than failing.
    // filter_pprint's settle then reports the spent meter.
    if (depth > kMaxValueDepth || meter.dry()) return value;
    if (value.is_sequence()) {
        if (!meter.spend(value.items().size())) return value;
        std::vector<Value> items;
        items.reserve(value.items().size());
        for (const Value& item : value.items())
            items.push_back(sorted_for_display(item, depth + 1, meter));
        return value.kind() == ValueKind::kTuple ? Value::tuple(std::move(items))
                                                 : Value::list(std::move(items));
    }
    if (!value.is_map() || !meter.spend(value.as_map().size())) return value;
    std::vector<std::pair<Value, Value>> entries = value.as_map().entries();
    // Stays true only while every pair of keys compared can be ordered.
    bool comparable = true;
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        auto order = compare_values(a.first, b.first, true, 0, &meter);
        comparable &= order.has_value();
        return order.value_or(0) < 0;
    });
    // Any pair of keys that cannot be ordered, such as an int and a string, puts back the original
    // order. The comparisons already made are still paid for.
    if (!comparable) entries = value.as_map().entries();
    Map sorted;
    for (auto& [key, item] : entries) {
        // Each key is charged as it is inserted. Running dry part way returns the original value
        // and drops the partial copy.
        if (!meter.spend(map_key_cost(key))) return value;
        sorted.set(key, sorted_for_display(item, depth + 1, meter));
    }
    return Value::map(std::move(sorted));
}

// The size of url_quote's result, to pay for it before writing it.
size_t url_quoted_size(std::string_view text) {
    // Plain bytes count one and every other byte three, for its %XX form. Example: "a b&" counts 1
    // + 1 + 1 + 3 = 6, matching "a+b%26".
    size_t size = 0;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' ||
                           c == '~' || c == '/' || c == ' ';
        size += plain ? 1 : 3;
    }
    return size;
}

}  // namespace

// Changes only ASCII letters and leaves every other byte as it is. filter_bool uses it to compare
// words.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_char(c);
    return out;
}

// Charged by the byte length before converting. Unlike ascii_lower, it runs the whole text through
// base::to_lower_full and keeps the subject's safe mark.
bool filter_lower(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "lower") ||
        !call.charge(decode_units(text.size()))) {
        return false;
    }
    out = text_like(call, base::to_lower_full(text));
    return true;
}

bool filter_upper(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "upper") ||
        !call.charge(decode_units(text.size()))) {
        return false;
    }
    out = text_like(call, map_case(text, CaseMapping::kUpper, CaseMapping::kUpper, false));
    return true;
}

// capitalize and title pass the same mappings to map_case and differ only in its last argument.
bool filter_capitalize(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "capitalize") ||
        !call.charge(decode_units(text.size()))) {
        return false;
    }
    out = text_like(call, map_case(text, CaseMapping::kTitle, CaseMapping::kLower, false));
    return true;
}

bool filter_title(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "title") ||
        !call.charge(decode_units(text.size()))) {
        return false;
    }
    out = text_like(call, map_case(text, CaseMapping::kTitle, CaseMapping::kLower, true));
    return true;
}

// The str.title() method goes through python_title, while the title filter goes through map_case.
bool method_title(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "title") ||
        !call.charge(decode_units(text.size()))) {
        return false;
    }
    out = text_like(call, python_title(text));
    return true;
}

bool filter_trim(Call& call, Value& out) {
    std::string text;
    const Value* chars = argument(call, 1, "chars");
    if (!subject_text(call, text) || !call.at_most(2, "trim") ||
        !call.charge(strip_set_units(chars))) {
        return false;
    }
    // trim keeps the safe mark through text_like, unlike the strip methods, and takes its set of
    // characters by the name "chars" as well.
    out = text_like(call, std::string(strip_chars(text, chars, true, true)));
    return true;
}

bool method_strip(Call& call, Value& out) {
    return strip_method(call, out, true, true);
}
bool method_lstrip(Call& call, Value& out) {
    return strip_method(call, out, true, false);
}
bool method_rstrip(Call& call, Value& out) {
    return strip_method(call, out, false, true);
}
bool method_startswith(Call& call, Value& out) {
    return affix_method(call, out, true);
}
bool method_endswith(Call& call, Value& out) {
    return affix_method(call, out, false);
}

bool filter_replace(Call& call, Value& out) {
    std::string text;
    std::string old_text;
    std::string new_text;
    const Value* old_arg = argument(call, 1, "old");
    const Value* new_arg = argument(call, 2, "new");
    // Both texts are required before any other check or charge is made.
    if (old_arg == nullptr || new_arg == nullptr) {
        return call.fail(ErrorKind::kMissingArgument, "replace needs the old and the new text");
    }
    if (!subject_text(call, text) || !call.text(*old_arg, old_text) ||
        !call.text(*new_arg, new_text) || !call.at_most(4, "replace")) {
        return false;
    }
    const Value* count_arg = argument(call, 3, "count");
    // -1 stands for no limit. Only a positive count is decremented, so any negative count also
    // replaces everything and 0 leaves the text unchanged.
    int64_t remaining = -1;
    if (count_arg != nullptr && !count_arg->is_none()) {
        auto count = to_signed(*count_arg);
        if (!count) return call.fail(ErrorKind::kInvalidOperation, "count must be an integer");
        remaining = *count;
    }
    std::string result;
    size_t pos = 0;
    // Example: "ab" with new text "-" gives "-a-b-", and with count 2 gives "-a-b". The walk moves
    // one UTF-8 character at a time, so a multi-byte character is never split, and an invalid byte
    // is taken alone.
    if (old_text.empty()) {
        // An empty pattern matches before every character and at the end.
        std::vector<Value> chars;
        size_t at = 0;
        while (at <= text.size()) {
            if (remaining != 0) {
                result += new_text;
                if (remaining > 0) --remaining;
            }
            if (at == text.size()) break;
            char32_t scalar = 0;
            const size_t start = at;
            if (!base::decode_utf8(text, at, scalar)) at = start + 1;
            result.append(text, start, at - start);
            if (!call.charge(new_text.size() + 1)) return false;
        }
    } else {
        // The search reads the text and the pattern once each.
        if (!call.charge((text.size() + old_text.size()) / 16 + 1)) return false;
        while (remaining != 0) {
            // Each search starts after the last match, so matches never overlap: "aaa" with "aa"
            // replaced by "b" gives "ba".
            const size_t found = base::find_text(text, old_text, pos);
            if (found == std::string::npos) break;
            result.append(text, pos, found - pos);
            result += new_text;
            pos = found + old_text.size();
            if (remaining > 0) --remaining;
            // Each replacement is paid for as it is made, so a huge count of matches stops at the
            // budget.
            if (!call.charge(new_text.size() + 1)) return false;
        }
        result.append(text, pos);
    }
    out = text_like(call, std::move(result));
    return true;
}

bool filter_split(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(3, "split")) return false;
    const Value* sep = argument(call, 1, "sep");
    const Value* max_arg = argument(call, 2, "maxsplit");
    // -1 means no limit, and like any negative value it is never decremented.
    int64_t max_splits = -1;
    if (max_arg != nullptr) {
        auto number = to_signed(*max_arg);
        if (!number) return call.fail(ErrorKind::kInvalidOperation, "maxsplit must be an integer");
        max_splits = *number;
    }
    std::vector<Value> parts;
    std::string_view rest = text;
    // Without a separator, runs of whitespace act as one separator and leading and trailing spaces
    // make no empty parts. Example: "  a  b " gives ["a", "b"], and empty or all-space text gives
    // [].
    if (sep == nullptr || sep->is_none()) {
        while (true) {
            rest = strip_chars(rest, nullptr, true, false);
            if (rest.empty()) break;
            // With the splits used up, the rest keeps its inner spaces but loses trailing ones.
            // Example: " a b  c " with maxsplit 1 gives ["a", "b  c"].
            if (max_splits == 0) {
                parts.push_back(
                    Value::string(std::string(strip_chars(rest, nullptr, false, true))));
                break;
            }
            size_t end = 0;
            while (end < rest.size() && !is_python_space(rest[end])) ++end;
            parts.push_back(Value::string(std::string(rest.substr(0, end))));
            rest.remove_prefix(end);
            if (max_splits > 0) --max_splits;
        }
    } else {
        std::string separator;
        if (!call.text(*sep, separator)) return false;
        // An empty separator fails, as it would in Python, because it would match without end.
        if (separator.empty()) return call.fail(ErrorKind::kInvalidOperation, "empty separator");
        // The search reads the text and the separator once each.
        if (!call.charge((text.size() + separator.size()) / 16 + 1)) return false;
        // With a separator, empty fields are kept. Example: "a,,b" gives ["a", "", "b"], and empty
        // text gives [""].
        while (true) {
            const size_t found =
                max_splits == 0 ? std::string_view::npos : base::find_text(rest, separator);
            if (found == std::string_view::npos) {
                parts.push_back(Value::string(std::string(rest)));
                break;
            }
            parts.push_back(Value::string(std::string(rest.substr(0, found))));
            rest.remove_prefix(found + separator.size());
            if (max_splits > 0) --max_splits;
        }
    }
    // The list is charged by its number of parts only after it is built.
    if (!call.charge(parts.size())) return false;
    out = Value::list(std::move(parts));
    return true;
}

// Splits only at \n, \r and \r\n, through split_lines, not at the wider set of breaks that
// split_python_lines knows.
bool filter_lines(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "lines")) return false;
    std::vector<Value> lines;
    for (std::string_view line : split_lines(text))
        lines.push_back(Value::string(std::string(line)));
    if (!call.charge(lines.size())) return false;
    out = Value::list(std::move(lines));
    return true;
}

bool filter_indent(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(4, "indent")) return false;
    std::string indentation(4, ' ');
    if (const Value* width = argument(call, 1, "width")) {
        if (width->is_string()) {
            // A string width is used as the indentation text itself, as given.
            indentation = std::string(width->as_string());
        } else {
            size_t count = 0;
            if (!call.size(*width, count)) return false;
            if (count > kMaxRepeatedStringBytes) {
                return call.fail(ErrorKind::kLimitExceeded, "indent width too large");
            }
            indentation.assign(count, ' ');
        }
    }
    const bool first = flag_argument(call, 2, "first", false);
    const bool blank = flag_argument(call, 3, "blank", false);
    // One line break more, so that a final line break yields an empty last line and
    // "a\n" stays "a\n" after indenting.
    text += '\n';
    std::vector<std::string_view> lines = split_python_lines(text);
    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) result += '\n';
        // The first line is indented only with `first`, and empty lines only with `blank`.
        // Example: "a\n\nb" at width 2 gives "a\n\n  b".
        const bool indented = (i != 0 || first) && (blank || !lines[i].empty());
        if (indented) result += indentation;
        // Lines are joined again with '\n' whatever break ended them, so "\r\n" and the other
        // breaks come out as "\n".
        result += lines[i];
        if (!call.charge(indentation.size() + lines[i].size() + 1)) return false;
    }
    out = text_like(call, std::move(result));
    return true;
}

bool filter_safe(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "safe")) return false;
    // Any subject is turned into text and marked safe, so later escaping leaves it as it is.
    out = Value::string(std::move(text), true);
    return true;
}

bool filter_escape(Call& call, Value& out) {
    if (!call.at_most(1, "escape")) return false;
    // Text already marked safe is returned as it is, so it is never escaped twice.
    if (!call.args.empty() && call.args[0].is_string() && call.args[0].is_safe()) {
        out = call.args[0];
        return true;
    }
    std::string text;
    if (!subject_text(call, text)) return false;
    std::string escaped;
    append_html_escaped(escaped, text);
    // An entity is several times the byte it stands for: the text built is paid for.
    if (!call.charge(escaped.size())) return false;
    out = Value::string(std::move(escaped), true);
    return true;
}

bool filter_string(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "string")) return false;
    out = text_like(call, std::move(text));
    return true;
}

// One copy of the call's meter pays for both the sorted copy and its repr. settle then reports
// whatever they spent.
bool filter_pprint(Call& call, Value& out) {
    if (call.args.empty() || !call.check_defined(call.args[0]) || !call.at_most(1, "pprint")) {
        return false;
    }
    std::string text;
    WorkMeter meter = call.meter();
    const Value sorted = sorted_for_display(call.args[0], 0, meter);
    append_repr(text, sorted, 0, &meter);
    if (!call.settle(meter)) return false;
    out = Value::string(std::move(text));
    return true;
}

bool filter_format(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text)) return false;
    // Positional values are the arguments after the subject. They and the keyword values are
    // handed to format_printf, and mixing the two kinds fails.
    std::vector<Value> positional(call.args.begin() + 1, call.args.end());
    Map named;
    for (size_t i = 0; i < call.keywords.size(); ++i) {
        const std::string name = call.keywords[i].first;
        named.set(Value::string(name), *call.keyword(name));
    }
    if (!positional.empty() && !named.empty()) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "can't handle positional and keyword arguments at the same time");
    }
    std::string result;
    if (!format_printf(call.renderer(), text, positional, named.empty() ? nullptr : &named, result,
                       call.line())) {
        return false;
    }
    out = text_like(call, std::move(result));
    return true;
}

bool filter_tojson(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(2, "tojson")) return false;
    int indent = -1;
    // Absent or None means compact output. A number gives that many spaces per level, capped at
    // 64.
    if (const Value* width = argument(call, 1, "indent"); width != nullptr && !width->is_none()) {
        size_t count = 0;
        if (!call.size(*width, count)) return false;
        indent = static_cast<int>(std::min<size_t>(count, 64));
    }
    std::string text;
    // A copy of the call's meter only bounds the walk as it goes. The finished text is charged to
    // the call afterwards.
    WorkMeter guard = call.meter();
    if (!write_json(call, call.args[0], indent, 0, text, guard)) return false;
    if (!call.charge(text.size())) return false;
    // The result is marked safe so that autoescaping leaves it as written.
    out = Value::string(std::move(text), true);
    return true;
}

bool filter_urlencode(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "urlencode")) return false;
    const Value& value = call.args[0];
    std::string result;
    std::vector<std::pair<Value, Value>> pairs;
    // A map or a list of pairs becomes key=value pairs joined by '&', in query style. Example: {"a
    // b": "x/y"} gives "a+b=x%2Fy".
    if (value.is_map()) {
        for (const auto& entry : value.as_map().entries()) pairs.push_back(entry);
    } else if (value.is_sequence()) {
        for (const Value& item : value.items()) {
            // Each item must be a sequence of exactly two values. Any other shape fails the whole
            // call.
            if (!item.is_sequence() || item.items().size() != 2) {
                return call.fail(ErrorKind::kInvalidOperation,
                                 "urlencode expects a string, a mapping or a list of pairs");
            }
            pairs.emplace_back(item.items()[0], item.items()[1]);
        }
    } else {
        std::string text;
        if (!call.text(value, text)) return false;
        // A plain value is quoted in path style, so its slashes are kept.
        url_quote(result, text, false);
        // A quoted byte is three: the text built is paid for.
        if (!call.charge(result.size())) return false;
        out = Value::string(std::move(result));
        return true;
    }
    for (const auto& [key, item] : pairs) {
        std::string key_text;
        std::string item_text;
        if (!call.text(key, key_text) || !call.text(item, item_text)) return false;
        // The encoded pair is paid for before it is written.
        if (!call.charge(url_quoted_size(key_text) + url_quoted_size(item_text) + 2)) return false;
        if (!result.empty()) result += '&';
        url_quote(result, key_text, true);
        result += '=';
        url_quote(result, item_text, true);
    }
    out = Value::string(std::move(result));
    return true;
}

}  // namespace zelkor::jinja
