// Filters that lay text out: truncate, center, wordwrap, wordcount and filesizeformat. Lengths
// and widths count characters (scalar values), never bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/unicode.h"
#include "base/utf8.h"
#include "jinja/builtins.h"
#include "jinja/limits.h"

namespace zelkor::jinja {

namespace {

// Result text keeps the safe mark of the filtered value.
Value text_like(const Call& call, std::string text) {
    const bool safe = !call.args.empty() && call.args[0].is_string() && call.args[0].is_safe();
    return Value::string(std::move(text), safe);
}

// An optional integer argument; `fallback` when absent.
bool integer_argument(Call& call, size_t index, std::string_view name, int64_t fallback,
                      int64_t& out) {
    const Value* value = argument(call, index, name);
    if (value == nullptr) {
        out = fallback;
        return true;
    }
    auto number = to_signed(*value);
    if (!number) {
        if (!call.check_defined(*value)) return false;
        return call.fail(
            ErrorKind::kInvalidOperation,
            std::string(name) + " must be an integer, not " + std::string(type_name(*value)));
    }
    out = *number;
    return true;
}

// Line breaks as str.splitlines() knows them.
bool is_line_break(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The white space that wrapping breaks at: ASCII only, as in the usual text wrapper.
bool is_wrap_space(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r';
}

bool is_digit_scalar(char32_t c) {
    return c < 0x80 ? (c >= '0' && c <= '9') : base::is_numeric(c);
}

// A letter as the hyphenation rules see it: a word character that is not a digit.
bool is_letter_scalar(char32_t c) {
    return is_word_scalar(c) && !is_digit_scalar(c);
}

// Characters after which a run of hyphens is a dash between words.
bool is_word_punct(char32_t c) {
    return is_word_scalar(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' ||
           c == ',' || c == '?';
}

// The scalar values of text with their byte offsets (offsets has one more entry, the end).
struct Scalars {
    std::vector<char32_t> values;
    std::vector<size_t> offsets;
    size_t size() const { return values.size(); }
    // The bytes of scalars [begin, end) of `text`.
    std::string_view slice(std::string_view text, size_t begin, size_t end) const {
        return text.substr(offsets[begin], offsets[end] - offsets[begin]);
    }
};

Scalars decode_scalars(std::string_view text) {
    Scalars out;
    out.values.reserve(text.size());
    out.offsets.reserve(text.size() + 1);
    size_t pos = 0;
    while (pos < text.size()) {
        out.offsets.push_back(pos);
        out.values.push_back(next_scalar(text, pos));
    }
    out.offsets.push_back(text.size());
    return out;
}

// Scalar ranges [begin, end) of one line of text.
using Chunk = std::pair<size_t, size_t>;

class WordWrapper {
public:
    WordWrapper(const std::vector<char32_t>& text, size_t width, bool break_long, bool hyphens)
        : text_(text), width_(width), break_long_(break_long), hyphens_(hyphens) {
        // Blankness of any range in constant time: a cut-down blank chunk is tested once per
        // line, and scanning it each time would be quadratic.
        last_non_space_.reserve(text.size());
        size_t last = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (!is_space_scalar(text[i])) last = i + 1;
            last_non_space_.push_back(last);
        }
    }

    // Splits [begin, end) into runs of white space and words; with hyphen breaking on, words
    // also split after the hyphens of hyphenated words and around dashes between words.
    std::vector<Chunk> chunks(size_t begin, size_t end) const {
        std::vector<Chunk> out;
        size_t i = begin;
        while (i < end) {
            size_t j = i;
            if (is_wrap_space(text_[i])) {
                while (j < end && is_wrap_space(text_[j])) ++j;
            } else if (!hyphens_) {
                while (j < end && !is_wrap_space(text_[j])) ++j;
            } else if (j = dash_end(i, end); j == i) {
                j = word_end(i, end);
            }
            out.emplace_back(i, j);
            i = j;
        }
        return out;
    }

    // Fills lines of at most `width` characters from the chunks of one line.
    std::vector<std::vector<Chunk>> wrap(std::vector<Chunk> chunks) const {
        std::vector<std::vector<Chunk>> lines;
        size_t next = 0;
        while (next < chunks.size()) {
            std::vector<Chunk> line;
            size_t line_length = 0;
            // White space at the start of every line but the first is dropped.
            if (!lines.empty() && is_blank(chunks[next])) ++next;
            while (next < chunks.size() && line_length + length(chunks[next]) <= width_) {
                line_length += length(chunks[next]);
                line.push_back(chunks[next++]);
            }
            if (next < chunks.size() && length(chunks[next]) > width_) {
                split_long_word(chunks, next, line, line_length);
            }
            if (!line.empty() && is_blank(line.back())) line.pop_back();
            if (!line.empty()) lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    static size_t length(const Chunk& chunk) { return chunk.second - chunk.first; }

    bool is_blank(const Chunk& chunk) const {
        return chunk.first == chunk.second || last_non_space_[chunk.second - 1] <= chunk.first;
    }

    bool letter_at(size_t i, size_t end) const { return i < end && is_letter_scalar(text_[i]); }

    // The end of a dash (two or more hyphens after word punctuation, before a word character)
    // starting at `i`, or `i` when there is none.
    size_t dash_end(size_t i, size_t end) const {
        if (text_[i] != '-' || i == 0 || !is_word_punct(text_[i - 1])) return i;
        size_t j = i;
        while (j < end && text_[j] == '-') ++j;
        return j - i >= 2 && j < end && is_word_scalar(text_[j]) ? j : i;
    }

    // The end of the word starting at `i`: the end of the run of non-space characters, or
    // just after a hyphen between letters, or just before a dash.
    size_t word_end(size_t i, size_t end) const {
        for (size_t j = i + 1;; ++j) {
            if (j == end || is_wrap_space(text_[j])) return j;
            if (text_[j] == '-') {
                const bool after_letters =
                    (j >= 2 && letter_at(j - 2, end) && letter_at(j - 1, end)) ||
                    (j >= 3 && letter_at(j - 3, end) && text_[j - 2] == '-' &&
                     letter_at(j - 1, end));
                const bool before_letters =
                    letter_at(j + 1, end) &&
                    (letter_at(j + 2, end) ||
                     (j + 2 < end && text_[j + 2] == '-' && letter_at(j + 3, end)));
                if (after_letters && before_letters) return j + 1;
                if (is_word_punct(text_[j - 1]) && dash_end(j, end) != j) return j;
            }
        }
    }

    // Puts as much of the over-long chunk at `next` on the line as fits (at a hyphen where
    // possible), or the whole chunk on an empty line when long words must not be broken.
    void split_long_word(std::vector<Chunk>& chunks, size_t& next, std::vector<Chunk>& line,
                         size_t line_length) const {
        const size_t space_left = width_ - line_length;
        Chunk& chunk = chunks[next];
        if (break_long_) {
            size_t cut = space_left;
            if (hyphens_ && length(chunk) > space_left) {
                size_t hyphen = 0;
                for (size_t k = 0; k < space_left; ++k) {
                    if (text_[chunk.first + k] == '-') hyphen = k;
                }
                bool has_other = false;
                for (size_t k = 0; k < hyphen; ++k) has_other |= text_[chunk.first + k] != '-';
                if (hyphen > 0 && has_other) cut = hyphen + 1;
            }
            // A full line takes nothing, so that its trailing white space is still dropped.
            if (cut == 0) return;
            line.emplace_back(chunk.first, chunk.first + cut);
            chunk.first += cut;
        } else if (line.empty()) {
            line.push_back(chunk);
            ++next;
        }
    }

    const std::vector<char32_t>& text_;
    std::vector<size_t> last_non_space_;  // for each position, one past the last non-space
    size_t width_;
    bool break_long_;
    bool hyphens_;
};

// Appends to `out`, failing when the result would outgrow kMaxBuiltTextBytes.
bool append_bounded(Call& call, std::string& out, std::string_view piece) {
    if (out.size() + piece.size() > kMaxBuiltTextBytes) {
        return call.fail(
            ErrorKind::kLimitExceeded,
            "wrapped text longer than " + std::to_string(kMaxBuiltTextBytes) + " bytes");
    }
    out += piece;
    return call.charge(piece.size() + 1);
}

// float(value) for filesizeformat: numbers, and strings holding a decimal number.
bool to_float(Call& call, const Value& value, double& out) {
    if (value.is_number()) {
        out = value.as_double();
        return true;
    }
    if (!call.check_defined(value)) return false;
    if (value.is_string()) {
        if (!call.charge(decode_units(value.as_string().size()))) return false;
        std::string text(value.as_string());
        const size_t first = text.find_first_not_of(" \t\n\r\f\v");
        const size_t last = text.find_last_not_of(" \t\n\r\f\v");
        if (first != std::string::npos) text = text.substr(first, last - first + 1);
        const bool hex = text.find_first_of("xX") != std::string::npos &&
                         ascii_lower(text).find("0x") != std::string::npos;
        char* end = nullptr;
        if (!text.empty() && !hex) {
            out = std::strtod(text.c_str(), &end);
            if (end == text.c_str() + text.size()) return true;
        }
        return call.fail(ErrorKind::kInvalidOperation, "could not convert string to float: '" +
                                                           std::string(value.as_string()) + "'");
    }
    return call.fail(ErrorKind::kInvalidOperation,
                     "float() argument must be a string or a "
                     "number, not '" +
                         std::string(type_name(value)) + "'");
}

std::string format_one_decimal(double value) {
    if (std::isnan(value)) return "nan";
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

char32_t next_scalar(std::string_view text, size_t& pos) {
    char32_t scalar = 0;
    if (!base::decode_utf8(text, pos, scalar)) {
        scalar = 0xFFFD;
        ++pos;
    }
    return scalar;
}

size_t scalar_offset(std::string_view text, size_t index) {
    size_t pos = 0;
    for (size_t i = 0; i < index && pos < text.size(); ++i) next_scalar(text, pos);
    return pos;
}

bool is_space_scalar(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
    return base::is_white_space(c);
}

bool is_word_scalar(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    return base::is_alphabetic(c) || base::is_numeric(c);
}

bool filter_truncate(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(5, "truncate")) return false;
    int64_t length = 0;
    int64_t leeway = 0;
    if (!integer_argument(call, 1, "length", 255, length)) return false;
    const bool killwords = flag_argument(call, 2, "killwords", false);
    std::string end;
    if (const Value* end_arg = argument(call, 3, "end")) {
        if (!call.text(*end_arg, end)) return false;
    } else {
        end = "...";
    }
    if (!integer_argument(call, 4, "leeway", 5, leeway)) return false;
    const auto end_length = static_cast<int64_t>(base::count_scalars(end));
    if (length < end_length) {
        return call.fail(
            ErrorKind::kInvalidOperation,
            "expected length >= " + std::to_string(end_length) + ", got " + std::to_string(length));
    }
    if (leeway < 0) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "expected leeway >= 0, got " + std::to_string(leeway));
    }
    if (!call.charge(text.size() + 1)) return false;
    const auto size = static_cast<int64_t>(base::count_scalars(text));
    if (size <= length || size - length <= leeway) {
        out = text_like(call, std::move(text));
        return true;
    }
    std::string_view kept(text);
    kept = kept.substr(0, scalar_offset(text, static_cast<size_t>(length - end_length)));
    if (!killwords) {
        const size_t space = kept.rfind(' ');
        if (space != std::string_view::npos) kept = kept.substr(0, space);
    }
    std::string result(kept);
    // Safe text stays safe, so the added end must be escaped.
    if (call.args[0].is_string() && call.args[0].is_safe()) {
        append_html_escaped(result, end);
    } else {
        result += end;
    }
    out = text_like(call, std::move(result));
    return true;
}

bool filter_center(Call& call, Value& out) {
    std::string text;
    int64_t width = 0;
    if (!subject_text(call, text) || !call.at_most(2, "center") ||
        !integer_argument(call, 1, "width", 80, width)) {
        return false;
    }
    const auto length = static_cast<int64_t>(base::count_scalars(text));
    if (width <= length) {
        out = text_like(call, std::move(text));
        return true;
    }
    if (static_cast<uint64_t>(width) > kMaxRepeatedStringBytes) {
        return call.fail(ErrorKind::kLimitExceeded,
                         "center width above " + std::to_string(kMaxRepeatedStringBytes));
    }
    if (!call.charge(static_cast<uint64_t>(width) + text.size())) return false;
    // The odd space goes left only when both the margin and the width are odd.
    const int64_t margin = width - length;
    const int64_t left = margin / 2 + (margin & width & 1);
    std::string result(static_cast<size_t>(left), ' ');
    result += text;
    result.append(static_cast<size_t>(margin - left), ' ');
    out = text_like(call, std::move(result));
    return true;
}

bool filter_wordwrap(Call& call, Value& out) {
    std::string text;
    int64_t width = 0;
    if (!subject_text(call, text) || !call.at_most(5, "wordwrap") ||
        !integer_argument(call, 1, "width", 79, width)) {
        return false;
    }
    const bool break_long = flag_argument(call, 2, "break_long_words", true);
    std::string wrapstring;
    if (const Value* wrap_arg = argument(call, 3, "wrapstring");
        wrap_arg != nullptr && !wrap_arg->is_none()) {
        if (!call.text(*wrap_arg, wrapstring)) return false;
    } else {
        wrapstring = "\n";
    }
    const bool hyphens = flag_argument(call, 4, "break_on_hyphens", true);
    if (width <= 0) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "invalid width " + std::to_string(width) + " (must be > 0)");
    }
    if (text.size() > kMaxWrapTextBytes) {
        return call.fail(
            ErrorKind::kLimitExceeded,
            "text to wrap longer than " + std::to_string(kMaxWrapTextBytes) + " bytes");
    }
    if (!call.charge(text.size() + 1)) return false;
    const Scalars chars = decode_scalars(text);
    const WordWrapper wrapper(chars.values, static_cast<size_t>(width), break_long, hyphens);
    std::string result;
    bool first_line = true;
    size_t start = 0;
    // Existing line breaks stay; each line is wrapped on its own.
    for (size_t i = 0; i <= chars.size(); ++i) {
        const bool at_end = i == chars.size();
        if (!at_end && !is_line_break(chars.values[i])) continue;
        if (at_end && start == i && i != 0) break;
        if (!first_line && !append_bounded(call, result, wrapstring)) return false;
        first_line = false;
        const auto lines = wrapper.wrap(wrapper.chunks(start, i));
        for (size_t l = 0; l < lines.size(); ++l) {
            if (l != 0 && !append_bounded(call, result, wrapstring)) return false;
            for (const Chunk& piece : lines[l]) {
                if (!append_bounded(call, result, chars.slice(text, piece.first, piece.second))) {
                    return false;
                }
            }
        }
        if (at_end) break;
        if (chars.values[i] == '\r' && i + 1 < chars.size() && chars.values[i + 1] == '\n') ++i;
        start = i + 1;
    }
    out = Value::string(std::move(result));
    return true;
}

bool filter_wordcount(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "wordcount") ||
        !call.charge(text.size() + 1)) {
        return false;
    }
    int64_t count = 0;
    bool in_word = false;
    for (size_t pos = 0; pos < text.size();) {
        const bool word = is_word_scalar(next_scalar(text, pos));
        if (word && !in_word) ++count;
        in_word = word;
    }
    out = Value::integer(count);
    return true;
}

bool filter_filesizeformat(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(2, "filesizeformat")) return false;
    double bytes = 0;
    if (!to_float(call, call.args[0], bytes)) return false;
    const bool binary = flag_argument(call, 1, "binary", false);
    const double base = binary ? 1024 : 1000;
    static constexpr std::string_view kDecimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    static constexpr std::string_view kBinary[] = {"KiB", "MiB", "GiB", "TiB",
                                                   "PiB", "EiB", "ZiB", "YiB"};
    if (bytes == 1) {
        out = Value::string("1 Byte");
        return true;
    }
    if (bytes < base) {
        // The whole number of bytes, exactly, however large a negative value is.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(bytes) + 0.0);
        out = Value::string(std::string(buffer) + " Bytes");
        return true;
    }
    double unit = 0;
    std::string_view prefix;
    for (size_t i = 0; i < 8; ++i) {
        unit = std::pow(base, static_cast<double>(i + 2));
        prefix = binary ? kBinary[i] : kDecimal[i];
        if (bytes < unit) break;
    }
    out = Value::string(format_one_decimal(base * bytes / unit) + " " + std::string(prefix));
    return true;
}

}  // namespace zelkor::jinja
