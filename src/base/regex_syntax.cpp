#include "base/regex_syntax.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/code_point_ranges.h"
#include "base/limits.h"
#include "base/regex_classes.h"
#include "base/utf8.h"

namespace zelkor::base {

namespace {

using namespace regex_classes;

// The largest count of a counted repetition that the syntax allows; larger ones are refused, not
// capped.
constexpr int kMaxRepeatCount = 1000;

// A count with more digits than this is no count at all: the brace is then a literal.
constexpr int kMaxCountBeforeDigit = 100000000;

bool is_ascii_alnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_octal_digit(char c) {
    return c >= '0' && c <= '7';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_name_char(char c) {
    return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Writes one character so that the engine reads it literally, inside or outside a class: ASCII
// punctuation after a backslash, everything else as it is (the engine never reads (?x), so white
// space and "#" are literals to it).
void append_code(std::string& out, char32_t c) {
    if (c > ' ' && c < 0x7F && !is_ascii_alnum(c)) out += '\\';
    append_utf8(out, c);
}

void append_range(std::string& out, char32_t lo, char32_t hi) {
    append_code(out, lo);
    if (hi == lo) return;
    out += '-';
    append_code(out, hi);
}

// The C escapes that stand for one control character.
struct ControlEscape {
    char letter;
    char32_t code;
};
constexpr ControlEscape kControlEscapes[] = {
    {'a', 0x07}, {'f', 0x0C}, {'n', 0x0A}, {'r', 0x0D}, {'t', 0x09}, {'v', 0x0B},
};

// Flags that change how the rest of a group is read or written.
struct Flags {
    bool caseless = false;  // (?i)
    bool extended = false;  // (?x): white space and "#" comments outside classes are ignored
    bool dot_all = false;   // (?s): "." matches a line break too
    bool ungreedy = false;  // (?U): a repetition is lazy unless a "?" makes it greedy
};

// What the item written last was, for the rules of repetition.
enum class Last {
    kNothing,     // the start of the pattern or a group, a "|", a flag setting
    kRepeatable,  // a character, class, anchor or group
    kRepetition,  // a repetition, which may not itself be repeated
};

// A single-character item, [offset, end) of the output, that a repetition may follow.
struct CharacterAtom {
    size_t offset = 0;
    size_t end = 0;
    RegexCharacterSet set;
    bool engine_folds = false;  // its ranges are still to be closed over case
    uint64_t list_units = 0;
    bool names_property = false;
};

class Translator {
public:
    explicit Translator(std::string_view pattern) : pattern_(pattern) {}

    std::optional<TranslatedRegex> run() {
        while (pos_ < pattern_.size()) {
            if (flags_.extended && skip_extended_filler()) continue;
            if (!item()) return std::nullopt;
        }
        if (!enclosing_.empty()) return std::nullopt;  // a group is not closed
        return TranslatedRegex{std::move(out_), std::move(sets_), std::move(items_)};
    }

private:
    bool next_is(std::string_view text) const { return pattern_.substr(pos_).starts_with(text); }

    char at(size_t index) const { return index < pattern_.size() ? pattern_[index] : '\0'; }

    bool item() {
        const char c = pattern_[pos_];
        switch (c) {
            case '(':
                return open_group();
            case ')':
                return close_group();
            case '|':
                return write_token("|", 1, Last::kNothing);
            case '*':
            case '+':
            case '?':
                return repetition();
            case '{':
                return counted_repetition_or_brace();
            case '[':
                return character_class();
            case '\\':
                return escape();
            case '.':
                return dot();
            case '^':
                // The engine refuses to repeat a bare anchor; a group around it may be.
                return write_token("(?:^)", 1, Last::kRepeatable);
            case '$':
                return write_token("(?:$)", 1, Last::kRepeatable);
            default:
                return literal();
        }
    }

    bool write_token(std::string_view text, size_t consumed, Last last) {
        out_ += text;
        pos_ += consumed;
        last_ = last;
        return true;
    }

    // White space and "#" comments, which (?x) ignores outside classes (the white space of
    // Unicode's pattern syntax among the non-ASCII characters).
    bool skip_extended_filler() {
        size_t next = pos_;
        char32_t c = 0;
        if (!decode_utf8(pattern_, next, c)) return false;
        const bool space = c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0x200E ||
                           c == 0x200F || c == 0x2028 || c == 0x2029;
        if (space) {
            pos_ = next;
            return true;
        }
        if (c != '#') return false;
        const size_t line_end = pattern_.find('\n', pos_);
        pos_ = line_end == std::string_view::npos ? pattern_.size() : line_end + 1;
        return true;
    }

    // One character, or a run of ASCII letters and digits, which are copied as they are.
    bool literal() {
        last_ = Last::kRepeatable;
        const size_t start = pos_;
        while (pos_ < pattern_.size() &&
               is_ascii_alnum(static_cast<unsigned char>(pattern_[pos_]))) {
            ++pos_;
        }
        if (pos_ > start) {
            fold_case_in_engine(flags_.caseless);
            out_.append(pattern_.substr(start, pos_ - start - 1));
            write_literal(static_cast<unsigned char>(pattern_[pos_ - 1]));
            return true;
        }
        char32_t c = 0;
        if (!decode_utf8(pattern_, pos_, c)) return false;
        fold_case_in_engine(flags_.caseless);
        write_literal(c);
        return true;
    }

    // One character that the engine reads literally; a repetition right after applies to it.
    void write_literal(char32_t c) {
        const size_t offset = out_.size();
        append_code(out_, c);
        RegexCharacterSet set;
        set.ranges.push_back({c, c});
        note_character_item(offset, std::move(set), engine_caseless_, 0, false);
    }

    bool dot() {
        const size_t offset = out_.size();
        out_ += '.';
        ++pos_;
        last_ = Last::kRepeatable;
        // Every character but the line break, or every one under (?s).
        RegexCharacterSet set;
        set.negated = true;
        if (!flags_.dot_all) set.ranges.push_back({'\n', '\n'});
        note_character_item(offset, std::move(set), false, 0, false);
        return true;
    }

    // The engine folds case where (?i) asks, but for the wide classes that write_class closes
    // over case itself: the engine reads those with folding off. Its flag is switched right
    // before the item that needs the other setting, so that a repetition still follows its
    // item; the engine restores it at the end of a group, and so does close_group.
    void fold_case_in_engine(bool on) {
        if (engine_caseless_ == on) return;
        out_ += on ? "(?i)" : "(?-i)";
        engine_caseless_ = on;
    }

    // --- Groups ---

    bool open_group() {
        if (enclosing_.size() >= kRegexMaxGroupNesting) return false;
        if (next_is("(?P<")) return named_group(pos_ + 4);
        if (next_is("(?<")) return named_group(pos_ + 3);
        if (next_is("(?")) return flag_group();
        enclosing_.push_back({flags_, engine_caseless_});
        return write_token("(", 1, Last::kNothing);
    }

    // (?P<name> or (?<name>, the name starting at `start`. Look-behind "(?<=" and "(?<!" end
    // here too: "=" and "!" are no name characters.
    bool named_group(size_t start) {
        size_t end = start;
        while (end < pattern_.size() && is_name_char(pattern_[end])) ++end;
        if (end == start || at(end) != '>') return false;
        enclosing_.push_back({flags_, engine_caseless_});
        out_ += "(?<";
        out_ += pattern_.substr(start, end - start);
        out_ += '>';
        pos_ = end + 1;
        last_ = Last::kNothing;
        return true;
    }

    // (?flags) or (?flags:...): the letters i, m, s, U and x, at most one "-" that must be
    // followed by a letter. Every other group opening after "(?" is refused.
    bool flag_group() {
        Flags next = flags_;
        std::string set;
        std::string cleared;
        bool negated = false;
        bool letter_after_dash = false;
        size_t i = pos_ + 2;
        for (;; ++i) {
            const char c = at(i);
            if (c == ')' || c == ':') break;
            if (c == '-') {
                if (negated) return false;
                negated = true;
                continue;
            }
            if (c != 'i' && c != 'm' && c != 's' && c != 'U' && c != 'x') return false;
            if (c == 'i') next.caseless = !negated;
            if (c == 'x') next.extended = !negated;
            if (c == 's') next.dot_all = !negated;
            if (c == 'U') next.ungreedy = !negated;
            // The translation reads (?x) itself, so the engine never sees it, and writes "i"
            // below.
            if (c != 'x' && c != 'i') (negated ? cleared : set) += c;
            letter_after_dash = negated;
        }
        if (negated && !letter_after_dash) return false;
        const bool opens_group = at(i) == ':';
        pos_ = i + 1;
        last_ = Last::kNothing;
        if (opens_group) enclosing_.push_back({flags_, engine_caseless_});
        // "i" is written where it changes what the template means, and only there: a (?i)
        // written again after a wide class leaves the engine's folding off until an item
        // needs it (fold_case_in_engine), so that repeating it costs nothing.
        if (next.caseless != flags_.caseless) {
            (next.caseless ? set : cleared) += 'i';
            engine_caseless_ = next.caseless;
        }
        flags_ = next;
        if (set.empty() && cleared.empty()) {
            if (opens_group) out_ += "(?:";
            return true;
        }
        out_ += "(?";
        out_ += set;
        if (!cleared.empty()) out_ += '-';
        out_ += cleared;
        out_ += opens_group ? ':' : ')';
        return true;
    }

    bool close_group() {
        if (enclosing_.empty()) return false;
        flags_ = enclosing_.back().flags;
        engine_caseless_ = enclosing_.back().engine_caseless;
        enclosing_.pop_back();
        return write_token(")", 1, Last::kRepeatable);
    }

    // --- Repetition ---

    // After a repetition, one "?" makes it lazy (greedy under (?U)); any other repetition of a
    // repetition (a**, a++, a{2}{3}) is refused. `item_end` is where the repeated item ended.
    bool finish_repetition(size_t item_end, uint32_t min, uint32_t max) {
        bool lazy = flags_.ungreedy;
        if (at(pos_) == '?') {
            out_ += '?';
            ++pos_;
            lazy = !lazy;
        }
        last_ = Last::kRepetition;
        note_repetition(item_end, min, max, lazy);
        return true;
    }

    bool repetition() {
        if (last_ != Last::kRepeatable) return false;
        const size_t item_end = out_.size();
        const char c = pattern_[pos_++];
        out_ += c;
        return finish_repetition(item_end, c == '+' ? 1 : 0, c == '?' ? 1 : kRegexUnboundedCount);
    }

    // A decimal count at `i` without a leading zero; false (the brace is then a literal) when
    // there is none or it has too many digits.
    bool read_count(size_t& i, int& value) const {
        if (!is_digit(at(i))) return false;
        if (at(i) == '0' && is_digit(at(i + 1))) return false;
        value = 0;
        while (is_digit(at(i))) {
            if (value >= kMaxCountBeforeDigit) return false;
            value = value * 10 + (at(i) - '0');
            ++i;
        }
        return true;
    }

    // {n}, {n,} or {n,m}; a brace that does not start one of these is a literal "{".
    bool counted_repetition_or_brace() {
        size_t i = pos_ + 1;
        int min = 0;
        int max = 0;
        bool open_ended = false;
        bool is_count = read_count(i, min);
        max = min;
        if (is_count && at(i) == ',') {
            ++i;
            open_ended = at(i) == '}';
            if (!open_ended) is_count = read_count(i, max);
        }
        if (!is_count || at(i) != '}') {
            write_literal('{');
            ++pos_;
            last_ = Last::kRepeatable;
            return true;
        }
        if (last_ != Last::kRepeatable) return false;
        if (min > kMaxRepeatCount || max > kMaxRepeatCount || (!open_ended && max < min)) {
            return false;
        }
        const size_t item_end = out_.size();
        out_ += '{';
        out_ += std::to_string(min);
        if (open_ended) {
            out_ += ',';
        } else if (max != min) {
            out_ += ',';
            out_ += std::to_string(max);
        }
        out_ += '}';
        pos_ = i + 1;
        return finish_repetition(item_end, static_cast<uint32_t>(min),
                                 open_ended ? kRegexUnboundedCount : static_cast<uint32_t>(max));
    }

    // --- Escapes ---

    bool escape() {
        const char c = at(pos_ + 1);
        if (pos_ + 1 >= pattern_.size()) return false;  // a trailing backslash
        switch (c) {
            case 'A':
            case 'z':
            case 'b':
            case 'B':
                out_ += "(?:\\";
                out_ += c;
                return write_token(")", 2, Last::kRepeatable);
            case 'Q':
                return quoted_text();
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W': {
                const size_t offset = out_.size();
                out_ += '\\';
                out_ += c;
                RegexCharacterSet set;
                set.named.push_back(perl_class(c));
                note_character_item(offset, std::move(set), false, 0, false);
                return write_token("", 2, Last::kRepeatable);
            }
            case 'p':
            case 'P': {
                ClassItems items;
                if (!unicode_class(items)) return false;
                write_class(items, false);
                last_ = Last::kRepeatable;
                return true;
            }
            default: {
                char32_t code = 0;
                if (!single_escape(code)) return false;
                fold_case_in_engine(flags_.caseless);
                write_literal(code);
                last_ = Last::kRepeatable;
                return true;
            }
        }
    }

    // \Q...\E: every character up to \E (or the end) is a literal, each written as one.
    bool quoted_text() {
        const size_t start = pos_ + 2;
        const size_t end = std::min(pattern_.find("\\E", start), pattern_.size());
        pos_ = start;
        while (pos_ < end) {
            if (!literal()) return false;
        }
        // An empty quote repeats nothing; a repetition after it is refused.
        if (end == start) last_ = Last::kNothing;
        pos_ = end == pattern_.size() ? end : end + 2;
        return true;
    }

    // An escape that stands for one character, at the backslash: an octal code (\0, or \1 to
    // \7 followed by an octal digit: a lone \1 would be a backreference), a hex code, a C
    // escape, or an escaped ASCII character that is no letter or digit. Every other letter,
    // digit or non-ASCII character after a backslash is refused.
    bool single_escape(char32_t& code) {
        const char c = at(pos_ + 1);
        if (is_octal_digit(c)) {
            if (c != '0' && !is_octal_digit(at(pos_ + 2))) return false;
            code = 0;
            size_t i = pos_ + 1;
            for (size_t digits = 0; digits < 3 && is_octal_digit(at(i)); ++digits, ++i) {
                code = code * 8 + static_cast<char32_t>(at(i) - '0');
            }
            pos_ = i;
            return true;
        }
        if (c == 'x') return hex_escape(code);
        for (const ControlEscape& escape : kControlEscapes) {
            if (escape.letter == c) {
                code = escape.code;
                pos_ += 2;
                return true;
            }
        }
        const auto byte = static_cast<unsigned char>(c);
        if (pos_ + 1 >= pattern_.size() || byte >= 0x80 || is_ascii_alnum(byte)) return false;
        code = byte;
        pos_ += 2;
        return true;
    }

    // \xHH with exactly two hex digits, or \x{H...} with at least one, up to U+10FFFF. The
    // engine refuses surrogates, and so do we.
    bool hex_escape(char32_t& code) {
        size_t i = pos_ + 2;
        code = 0;
        if (at(i) != '{') {
            const int high = hex_value(at(i));
            const int low = hex_value(at(i + 1));
            if (high < 0 || low < 0) return false;
            code = static_cast<char32_t>(high * 16 + low);
            pos_ = i + 2;
            return true;
        }
        ++i;
        const size_t first_digit = i;
        for (int digit = hex_value(at(i)); digit >= 0; digit = hex_value(at(++i))) {
            code = code * 16 + static_cast<char32_t>(digit);
            if (code > kMaxCodePoint) return false;
        }
        if (i == first_digit || at(i) != '}' || is_surrogate(code)) return false;
        pos_ = i + 1;
        return true;
    }

    // \pN, \p{Name} or \p{^Name}, and the same with \P for the negation, at the backslash:
    // appends the class items. Refused under (?i): the engine does not fold a Unicode class,
    // and folding changes most of them (\p{Lu} would take in every lower-case letter).
    bool unicode_class(ClassItems& items) {
        bool negated = at(pos_ + 1) == 'P';
        size_t i = pos_ + 2;
        std::string_view name;
        if (at(i) == '{') {
            const size_t close = pattern_.find('}', i);
            if (close == std::string_view::npos) return false;
            name = pattern_.substr(i + 1, close - i - 1);
            if (name.starts_with('^')) {
                negated = !negated;
                name.remove_prefix(1);
            }
            i = close + 1;
        } else {
            char32_t one = 0;
            const size_t start = i;
            if (!decode_utf8(pattern_, i, one)) return false;
            name = pattern_.substr(start, i - start);
        }
        if (flags_.caseless && name != "Any") return false;
        if (!add_unicode_items(items, name, negated)) return false;
        pos_ = i;
        return true;
    }

    // Writes a class of the given items; a class of no items matches nothing, or everything
    // when negated. Under (?i) the engine folds a class by visiting every code point of its
    // ranges, about 4 ms for one as wide as \p{Any}; a class wider than kRegexEngineFoldSpan is
    // therefore closed over case here, in time proportional to its ranges, and the engine reads
    // it with folding off. The template syntax folds a negated class before it negates it, as
    // both ways do.
    void write_class(ClassItems& items, bool negated) {
        normalize_ranges(items.ranges);
        if (items.ranges.empty() && items.named.empty()) {
            items.ranges.push_back({0, kMaxCodePoint});
            negated = !negated;
        }
        const bool close_here = flags_.caseless && span(items.ranges) > kRegexEngineFoldSpan;
        if (close_here) items.ranges = close_over_case(items.ranges);
        const bool engine_folds = flags_.caseless && !close_here;
        fold_case_in_engine(engine_folds);
        const size_t offset = out_.size();
        out_ += negated ? "[^" : "[";
        out_ += items.named;
        for (const CodePointRange& range : items.ranges)
            append_range(out_, range.first, range.last);
        out_ += ']';
        const uint64_t units = class_list_units(items, engine_folds);
        RegexCharacterSet set{std::move(items.ranges), std::move(items.named_classes), negated};
        note_character_item(offset, std::move(set), engine_folds, units, items.named_count > 0);
    }

    // The list units of a class (RegexCharacterItem). A class that the engine folds gets the
    // other cases of its code points added to its list; those are counted as the ranges of its
    // closure, which lists them, so the count errs on the high side. Code points below U+0100
    // bring in only a few (U+212A KELVIN SIGN for "k"), too few to count, so a class listing
    // nothing from U+0100 up is not closed for this.
    static uint64_t class_list_units(const ClassItems& items, bool engine_folds) {
        const uint64_t listed = listed_range_units(items.ranges);
        uint64_t units = items.named_count + listed;
        if (engine_folds && listed > 0) units += listed_range_units(close_over_case(items.ranges));
        return units;
    }

    // --- Single-character items ---

    // Notes the item just written from `offset` as one that matches a character of `set` (its
    // ranges still to be closed over case when `engine_folds`), so that a repetition written
    // right after it is reported with it. A class with a list is reported at once, repeated or
    // not.
    void note_character_item(size_t offset, RegexCharacterSet set, bool engine_folds,
                             uint64_t list_units, bool names_property) {
        atom_ = {offset, out_.size(), std::move(set), engine_folds, list_units, names_property};
        if (list_units > 0) report_atom(1, 1, false);
    }

    // A repetition written at `item_end`: reported with the item it repeats, when that is a
    // single-character item and the repetition can make the engine test more than one character
    // before the next callout.
    void note_repetition(size_t item_end, uint32_t min, uint32_t max, bool lazy) {
        if (!atom_ || atom_->end != item_end) return;
        const bool reported = !items_.empty() && items_.back().offset == atom_->offset;
        if (!reported && min < 2 && atom_->list_units == 0) return;
        if (!reported) report_atom(min, max, lazy);
        items_.back().min_count = min;
        items_.back().max_count = max;
        items_.back().lazy = lazy;
    }

    void report_atom(uint32_t min, uint32_t max, bool lazy) {
        CharacterAtom& atom = *atom_;
        items_.push_back(
            {atom.offset, set_index(atom), min, max, lazy, atom.list_units, atom.names_property});
    }

    // The set of an item, each written once: items that the engine reads alike (the same text
    // under the same flags) share one.
    uint32_t set_index(CharacterAtom& atom) {
        std::string key = out_.substr(atom.offset, atom.end - atom.offset);
        key += atom.engine_folds ? 'i' : '-';
        key += flags_.dot_all ? 's' : '-';
        const auto [found, added] = set_indexes_.try_emplace(std::move(key), sets_.size());
        if (added) {
            if (atom.engine_folds) atom.set.ranges = close_over_case(atom.set.ranges);
            sets_.push_back(std::move(atom.set));
        }
        return found->second;
    }

    // --- Classes ---

    bool character_class() {
        ++pos_;
        const bool negated = at(pos_) == '^';
        if (negated) ++pos_;
        ClassItems items;
        bool first = true;  // a "]" right after the opening is a literal
        while (pos_ < pattern_.size() && (pattern_[pos_] != ']' || first)) {
            first = false;
            if (!class_item(items)) return false;
        }
        if (pos_ >= pattern_.size()) return false;  // no closing "]"
        ++pos_;
        write_class(items, negated);
        last_ = Last::kRepeatable;
        return true;
    }

    bool class_item(ClassItems& items) {
        if (next_is("[:")) {
            const std::optional<bool> posix = posix_class(items);
            if (posix) return *posix;
        }
        if (next_is("\\p") || next_is("\\P")) return unicode_class(items);
        if (at(pos_) == '\\' && std::string_view("dDsSwW").find(at(pos_ + 1)) != npos) {
            items.named += pattern_.substr(pos_, 2);
            items.named_classes.push_back(perl_class(at(pos_ + 1)));
            ++items.named_count;
            pos_ += 2;
            return true;
        }
        char32_t lo = 0;
        if (!class_character(lo)) return false;
        char32_t hi = lo;
        if (at(pos_) == '-' && pos_ + 1 < pattern_.size() && at(pos_ + 1) != ']') {
            ++pos_;
            if (!class_character(hi) || hi < lo) return false;
        }
        items.ranges.push_back({lo, hi});
        return true;
    }

    bool class_character(char32_t& c) {
        if (pos_ >= pattern_.size()) return false;
        if (pattern_[pos_] == '\\') return single_escape(c);
        return decode_utf8(pattern_, pos_, c);
    }

    // [:name:] or [:^name:] at "[:": nothing when no ":]" follows anywhere (the "[" is then a
    // literal), else whether the name is a POSIX class. The position of the next ":]" is kept,
    // so that many "[:" never search the same text twice.
    std::optional<bool> posix_class(ClassItems& items) {
        const size_t from = pos_ + 2;
        if (!posix_end_known_ || (posix_end_ != npos && posix_end_ < from)) {
            posix_end_ = pattern_.find(":]", from);
            posix_end_known_ = true;
        }
        if (posix_end_ == npos) return std::nullopt;
        std::string_view name = pattern_.substr(from, posix_end_ - from);
        const bool negated = name.starts_with('^');
        if (negated) name.remove_prefix(1);
        for (const PosixClass& posix : kPosixClasses) {
            if (posix.name != name) continue;
            add_posix_items(items, posix, negated);
            pos_ = posix_end_ + 2;
            return true;
        }
        return false;
    }

    // A negated POSIX class is the complement of the class as (?i) folds it, so that the
    // class folds to itself: the template syntax folds first, then negates.
    void add_posix_items(ClassItems& items, const PosixClass& posix, bool negated) const {
        CodePointRanges ranges = posix_ranges(posix);
        if (negated) {
            if (flags_.caseless) ranges = close_over_case(ranges);
            ranges = complement_ranges(ranges);
        }
        items.ranges.insert(items.ranges.end(), ranges.begin(), ranges.end());
    }

    static constexpr size_t npos = std::string_view::npos;

    std::string_view pattern_;
    size_t pos_ = 0;
    std::string out_;
    // What an open group's ")" restores.
    struct OpenGroup {
        Flags flags;
        bool engine_caseless;
    };

    Flags flags_;
    bool engine_caseless_ = false;  // whether the engine folds case at this point of the output
    std::vector<OpenGroup> enclosing_;
    Last last_ = Last::kNothing;
    size_t posix_end_ = 0;
    bool posix_end_known_ = false;
    std::optional<CharacterAtom> atom_;  // the single-character item written last
    std::vector<RegexCharacterSet> sets_;
    std::unordered_map<std::string, uint32_t> set_indexes_;
    std::vector<RegexCharacterItem> items_;
};

}  // namespace

std::optional<TranslatedRegex> translate_regex_pattern(std::string_view pattern) {
    return Translator(pattern).run();
}

}  // namespace zelkor::base
