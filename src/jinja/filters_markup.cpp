// Filters that read or write markup: forceescape, striptags, xmlattr and urlize. Those that
// write markup escape whatever they take from the value, so their output can be marked safe;
// striptags gives plain text.
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "jinja/builtins.h"
#include "jinja/limits.h"

namespace zelkor::jinja {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// \w on bytes: every non-ASCII byte counts as part of a word character.
bool is_word_byte(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// ---- striptags ----

// Drops comments ("<!--" up to the next "-->" after it) and tags ("<" up to the next ">"),
// left to right. An unclosed comment or tag ends the removal: the rest stays as written.
std::string remove_markup(std::string_view in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '<') {
            out += in[i++];
            continue;
        }
        // A comment's close is searched from just after "<!--", so "<!-->" does not close itself.
        // For "<!-->a-->b" the search finds the "-->" after "a" and only "b" is kept.
        const bool comment = in.substr(i).starts_with("<!--");
        const std::string_view close = comment ? "-->" : ">";
        // Tags do not nest: for "<a<b>c>" the first ">" ends the tag, so "c>" is kept.
        const size_t found = in.find(close, comment ? i + 4 : i + 1);
        if (found == std::string_view::npos) {
            // The unclosed "<" and everything after it are copied unchanged, and scanning stops.
            out += in.substr(i);
            break;
        }
        i = found + close.size();
    }
    return out;
}

// The words of the text joined by single spaces.
std::string collapse_spaces(std::string_view text) {
    std::string out;
    size_t word_start = std::string_view::npos;
    // The loop runs one step past the last byte and treats the end as white space, so a word that
    // reaches the end of the text is still flushed. An empty or all-space text gives "".
    for (size_t pos = 0; pos <= text.size();) {
        // `at` keeps the byte offset of the scalar before next_scalar moves `pos` past it; words
        // are cut at these offsets. For example, "  a \n b " gives "a b".
        const size_t at = pos;
        const bool space = pos == text.size() || is_space_scalar(next_scalar(text, pos));
        if (!space && word_start == std::string_view::npos) word_start = at;
        if (space && word_start != std::string_view::npos) {
            if (!out.empty()) out += ' ';
            out += text.substr(word_start, at - word_start);
            word_start = std::string_view::npos;
        }
        if (at == text.size()) break;
    }
    return out;
}

// The character a numeric reference names: U+FFFD for none, a surrogate or past U+10FFFF.
char32_t numeric_reference(std::string_view digits, int radix) {
    uint32_t value = 0;
    for (char c : digits) {
        // `c | 0x20` lowers an ASCII letter, so 'F' and 'f' both give 15. Callers pass only digits
        // valid for the radix.
        const uint32_t digit = is_ascii_digit(c) ? static_cast<uint32_t>(c - '0')
                                                 : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        // Clamping at 0x110000 keeps the value from overflowing on long digit runs. Once clamped
        // it stays clamped, because 0x110000 times the radix is larger still, and the check below
        // turns it into U+FFFD. For example, "&#99999999999;" gives U+FFFD.
        value = std::min<uint32_t>(value * static_cast<uint32_t>(radix) + digit, 0x110000);
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0xFFFD;
    return value;
}

// Decodes numeric character references and the common named ones; others stay as written.
std::string unescape_entities(std::string_view text) {
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
        {"apos", '\''},     {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},
        {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},
        {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"middot", 0xB7},
    };
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        if (rest.starts_with("#")) {
            // A hex reference needs "x" or "X" right after "#"; otherwise the digits are read as
            // decimal.
            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            const size_t digits_at = hex ? 2 : 1;
            size_t end = digits_at;
            while (end < rest.size() && (hex ? is_hex_digit(rest[end]) : is_ascii_digit(rest[end])))
                ++end;
            // With no digits, as in "&#;" or "&#xZ", control falls through and the "&" is copied
            // as a plain byte.
            if (end > digits_at) {
                base::append_utf8(
                    out, numeric_reference(rest.substr(digits_at, end - digits_at), hex ? 16 : 10));
                // This skips the "&", then `end` bytes of `rest` ("#", an optional "x" and the
                // digits), then one ";" if present. For "&#65;": `end` is 3, so `i` moves by 1 + 3
                // + 1 = 5. The semicolon is optional for numeric references.
                i += 1 + end + (end < rest.size() && rest[end] == ';' ? 1 : 0);
                continue;
            }
        } else {
            // A named reference must end with ";" within the first 33 bytes after "&". The name
            // lookup is case-sensitive, so "&AMP;" stays as written.
            const size_t semicolon = rest.substr(0, 33).find(';');
            const std::string_view name =
                semicolon == std::string_view::npos ? "" : rest.substr(0, semicolon);
            const auto* found =
                std::find_if(std::begin(kNamed), std::end(kNamed),
                             [&](const auto& entry) { return entry.first == name; });
            if (!name.empty() && found != std::end(kNamed)) {
                base::append_utf8(out, found->second);
                // The 2 covers the "&" and the ";": for "&amp;" the semicolon is at 3, so `i`
                // moves by 5.
                i += 2 + semicolon;
                continue;
            }
        }
        // An unknown reference such as "&foo;" keeps its "&", and scanning goes on at the next
        // byte, so the rest is copied unchanged.
        out += text[i++];
    }
    return out;
}

// ---- urlize ----

// Host names: dot-separated labels of word characters, '%' and '-'.
bool is_host_byte(char c) {
    return is_word_byte(c) || c == '%' || c == '-';
}

// An optional port and then the end or a path, query or fragment, from `pos`.
bool port_and_path(std::string_view text, size_t pos) {
    // A port needs 1 to 5 digits: "a.com:" and "a.com:123456" fail, "a.com:8080/x" passes. After
    // the host and any port, only the end of the text or "/", "?" or "#" may follow.
    if (pos < text.size() && text[pos] == ':') {
        size_t end = pos + 1;
        while (end < text.size() && is_ascii_digit(text[end])) ++end;
        if (end == pos + 1 || end - pos - 1 > 5) return false;
        pos = end;
    }
    return pos == text.size() || text[pos] == '/' || text[pos] == '?' || text[pos] == '#';
}

// The labels of the host starting at `pos` (split at dots), and where it ends.
std::vector<std::string_view> host_labels(std::string_view text, size_t pos, size_t& end) {
    // The host runs over host bytes and dots until the first other byte. The split always gives at
    // least one label, which may be empty (empty host, or a trailing dot), so callers can use
    // labels.back().
    end = pos;
    while (end < text.size() && (is_host_byte(text[end]) || text[end] == '.')) ++end;
    std::vector<std::string_view> labels;
    std::string_view host = text.substr(pos, end - pos);
    while (true) {
        const size_t dot = host.find('.');
        labels.push_back(host.substr(0, dot));
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return labels;
}

bool all_of(std::string_view text, bool (*predicate)(char)) {
    return std::all_of(text.begin(), text.end(), predicate);
}

bool is_top_level_domain(std::string_view label) {
    if (label.size() >= 2 && label.size() <= 63 && all_of(label, is_ascii_letter)) return true;
    if (!starts_with_nocase(label, "xn--")) return false;
    const std::string_view rest = label.substr(4);
    return rest.size() >= 2 && rest.size() <= 59 &&
           all_of(rest, [](char c) { return is_word_byte(c) || c == '%'; });
}

// scheme-or-www, optional sub-domains, a top-level domain.
bool is_named_host_link(std::string_view text) {
    size_t pos = 0;
    if (starts_with_nocase(text, "http://")) {
        pos = 7;
    } else if (starts_with_nocase(text, "https://")) {
        pos = 8;
    } else if (starts_with_nocase(text, "www.")) {
        pos = 4;
    } else {
        return false;
    }
    size_t end = 0;
    const auto labels = host_labels(text, pos, end);
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
        if (labels[i].empty() || !all_of(labels[i], is_host_byte)) return false;
    }
    return is_top_level_domain(labels.back()) && port_and_path(text, end);
}

// A bare domain under one of the classic generic top-level domains.
bool is_bare_domain_link(std::string_view text) {
    static constexpr std::string_view kDomains[] = {"com", "net", "int",  "edu",
                                                    "gov", "org", "info", "mil"};
    size_t end = 0;
    const auto labels = host_labels(text, 0, end);
    // A bare domain needs a dot. Every label before the last needs 2 to 63 bytes, so "example.com"
    // passes and "a.com" does not. The last label is matched in lower case, so "EXAMPLE.COM"
    // passes.
    if (labels.size() < 2) return false;
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
        if (labels[i].size() < 2 || labels[i].size() > 63 || !all_of(labels[i], is_host_byte))
            return false;
    }
    const std::string domain = ascii_lower(labels.back());
    return std::find(std::begin(kDomains), std::end(kDomains), domain) != std::end(kDomains) &&
           port_and_path(text, end);
}

// Four groups of one to three digits.
bool ipv4_address(std::string_view text, size_t& pos) {
    // Each group is one to three digits, and groups are separated by dots. For "1234.1.1.1", the
    // first group stops after "123" and the next byte is not a dot, so the match fails.
    for (int group = 0; group < 4; ++group) {
        if (group != 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const size_t start = pos;
        while (pos < text.size() && is_ascii_digit(text[pos]) && pos - start < 3) ++pos;
        if (pos == start) return false;
    }
    return true;
}

// "[" two groups of up to four hex digits each closed by ":", then at most six more pieces of
// up to four hex digits each with an optional ":", then "]".
bool ipv6_address(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '[') return false;
    // Only the first "]" after "[" is taken as the close.
    const size_t close = text.find(']', pos);
    if (close == std::string_view::npos) return false;
    std::string_view inside = text.substr(pos + 1, close - pos - 1);
    // The first two groups may be empty, which lets "[::1]" through. Each must have at most four
    // hex digits before its ":".
    for (int group = 0; group < 2; ++group) {
        const size_t colon = inside.find(':');
        if (colon == std::string_view::npos || colon > 4 ||
            !all_of(inside.substr(0, colon), is_hex_digit))
            return false;
        inside.remove_prefix(colon + 1);
    }
    size_t pieces = 0;
    size_t run = 0;
    for (char c : inside) {
        if (is_hex_digit(c)) {
            ++run;
        } else if (c == ':') {
            // A colon ends a piece. An empty run still counts as one piece, and a longer run
            // counts one piece per four digits, rounded up. For "[2001:db8::1]", after the two
            // groups the rest is ":1": the colon counts 1 and the final run 1 more, so 2 pieces,
            // which is within 6.
            pieces += run == 0 ? 1 : (run + 3) / 4;
            run = 0;
        } else {
            return false;
        }
    }
    pieces += (run + 3) / 4;
    if (pieces > 6) return false;
    pos = close + 1;
    return true;
}

bool is_address_link(std::string_view text) {
    size_t pos = 0;
    if (starts_with_nocase(text, "http://")) {
        pos = 7;
    } else if (starts_with_nocase(text, "https://")) {
        pos = 8;
    } else {
        return false;
    }
    size_t end = pos;
    if (ipv4_address(text, end) && port_and_path(text, end)) return true;
    // ipv4_address moves `end` even when it fails, so it is reset before the IPv6 try.
    end = pos;
    return ipv6_address(text, end) && port_and_path(text, end);
}

bool is_web_link(std::string_view text) {
    return is_named_host_link(text) || is_bare_domain_link(text) || is_address_link(text);
}

// name@host.tld, split at the last "@".
bool is_email(std::string_view text) {
    // The split is at the last "@", so the local part may itself hold "@". It must only be
    // non-empty.
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view domain = text.substr(at + 1);
    const size_t dot = domain.rfind('.');
    if (domain.empty() || !is_word_byte(domain[0]) || dot == std::string_view::npos || dot == 0 ||
        dot + 1 == domain.size()) {
        return false;
    }
    return all_of(domain, [](char c) { return is_word_byte(c) || c == '.' || c == '-'; }) &&
           all_of(domain.substr(dot + 1), is_word_byte);
}

size_t count_of(std::string_view text, std::string_view part) {
    // Counts non-overlapping matches. `part` must be non-empty, since the search moves on by its
    // size.
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

struct LinkOptions {
    int64_t trim_limit = -1;  // no trimming when negative
    std::string attributes;   // rel and target, ready to insert
};

std::string trimmed_url(std::string_view url, int64_t limit) {
    if (limit < 0 || base::count_scalars(url) <= static_cast<size_t>(limit)) {
        return std::string(url);
    }
    return std::string(url.substr(0, scalar_offset(url, static_cast<size_t>(limit)))) + "...";
}

// One word of escaped text with the link it holds made an anchor. Brackets and punctuation
// around the link stay outside it unless they balance brackets inside it.
void link_word(std::string_view word, const LinkOptions& options, std::string& out) {
    std::string_view rest = word;
    size_t head_length = 0;
    // Leading "(", "<" and "&lt;", in any order and number, go out in front of the link. A raw "<"
    // can be present only when safe input was left unescaped.
    while (true) {
        const std::string_view at = rest.substr(head_length);
        if (at.starts_with("(") || at.starts_with("<")) {
            head_length += 1;
        } else if (at.starts_with("&lt;")) {
            head_length += 4;
        } else {
            break;
        }
    }
    out += rest.substr(0, head_length);
    rest.remove_prefix(head_length);
    size_t middle_length = rest.size();
    // Trailing ")", ">", ".", ",", newlines and "&gt;" are peeled off into the tail. "&gt;" ends
    // in ";", so it needs its own suffix test.
    while (middle_length > 0) {
        const char last = rest[middle_length - 1];
        if (last == ')' || last == '>' || last == '.' || last == ',' || last == '\n') {
            middle_length -= 1;
        } else if (rest.substr(0, middle_length).ends_with("&gt;")) {
            middle_length -= 4;
        } else {
            break;
        }
    }
    std::string middle(rest.substr(0, middle_length));
    std::string_view tail = rest.substr(middle_length);
    static constexpr std::pair<std::string_view, std::string_view> kBrackets[] = {
        {"(", ")"}, {"<", ">"}, {"&lt;", "&gt;"}};
    for (const auto& [open, close] : kBrackets) {
        const size_t opened = count_of(middle, open);
        if (opened <= count_of(middle, close)) continue;
        for (size_t moves = std::min(opened, count_of(tail, close)); moves > 0; --moves) {
            const size_t end = tail.find(close) + close.size();
            middle += tail.substr(0, end);
            tail.remove_prefix(end);
        }
    }
    const std::string_view m = middle;
    if (is_web_link(m)) {
        const bool has_scheme = m.starts_with("https://") || m.starts_with("http://");
        out += "<a href=\"";
        out += has_scheme ? "" : "https://";
        out += m;
        out += "\"" + options.attributes + ">" + trimmed_url(m, options.trim_limit) + "</a>";
    } else if (m.starts_with("mailto:") && is_email(m.substr(7))) {
        out += "<a href=\"" + middle + "\">" + std::string(m.substr(7)) + "</a>";
    } else if (m.find('@') != std::string_view::npos && !m.starts_with("www.") &&
               m.find(':') == std::string_view::npos && is_email(m)) {
        out += "<a href=\"mailto:" + middle + "\">" + middle + "</a>";
    } else {
        out += middle;
    }
    out += tail;
}

// The rel and target attributes: the given rel words, "nofollow" when asked, and always
// "noopener", sorted and without repeats.
bool link_attributes(Call& call, LinkOptions& options) {
    // A std::set sorts the words and drops repeats. For rel="noreferrer  nofollow" with nofollow
    // on, the set holds nofollow, noopener and noreferrer, and the attribute reads rel="nofollow
    // noopener noreferrer".
    std::set<std::string> rel_words = {"noopener"};
    if (const Value* rel = argument(call, 4, "rel"); rel != nullptr && !rel->is_none()) {
        std::string text;
        if (!call.text(*rel, text)) return false;
        // The rel text is first collapsed to single-space-separated words, so splitting at each
        // space yields no empty words.
        const std::string words = collapse_spaces(text);
        for (size_t start = 0; start < words.size();) {
            const size_t space = std::min(words.find(' ', start), words.size());
            rel_words.insert(words.substr(start, space - start));
            start = space + 1;
        }
    }
    if (flag_argument(call, 2, "nofollow", false)) rel_words.insert("nofollow");
    std::string rel_text;
    for (const std::string& word : rel_words) rel_text += (rel_text.empty() ? "" : " ") + word;
    options.attributes = " rel=\"";
    append_html_escaped(options.attributes, rel_text);
    options.attributes += "\"";
    // A target is added only when it is truthy; an empty string or None adds nothing. Its text is
    // escaped like rel.
    if (const Value* target = argument(call, 3, "target");
        target != nullptr && is_truthy(*target)) {
        std::string text;
        if (!call.text(*target, text)) return false;
        options.attributes += " target=\"";
        append_html_escaped(options.attributes, text);
        options.attributes += "\"";
    }
    return true;
}

// Marked safe where escaping is on, as the filters built from escaped pieces are.
Value markup_result(Call& call, std::string text) {
    // Without autoescaping the result is plain text, even though its pieces were escaped.
    return Value::string(std::move(text), call.autoescape());
}

}  // namespace

bool filter_forceescape(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "forceescape") ||
        !call.charge(text.size() + 1)) {
        return false;
    }
    std::string escaped;
    // The text is escaped whether or not it came in marked safe, and the result is marked safe
    // whatever the autoescape setting.
    append_html_escaped(escaped, text);
    out = Value::string(std::move(escaped), true);
    return true;
}

bool filter_striptags(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(1, "striptags") ||
        !call.charge(text.size() + 1)) {
        return false;
    }
    // Entities are decoded last, after tags are gone. So "&lt;b&gt;" comes out as the text "<b>"
    // and is not stripped, which is why the result is not marked safe.
    out = Value::string(unescape_entities(collapse_spaces(remove_markup(text))));
    return true;
}

bool filter_xmlattr(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(2, "xmlattr")) return false;
    const Value& attributes = call.args[0];
    if (!attributes.is_map()) {
        if (!call.check_defined(attributes)) return false;
        return call.fail(ErrorKind::kInvalidOperation,
                         "xmlattr expects a mapping, not " + std::string(type_name(attributes)));
    }
    const bool autospace = flag_argument(call, 1, "autospace", true);
    std::string result;
    for (const auto& [key, value] : attributes.as_map().entries()) {
        // A None or undefined value drops the whole attribute, name included.
        if (value.is_none() || value.is_undefined()) continue;
        if (!key.is_string()) {
            return call.fail(ErrorKind::kInvalidOperation, "attribute names must be strings");
        }
        const std::string_view name = key.as_string();
        // Characters that would end the name or start another attribute.
        if (name.find_first_of(" \t\n\r\f\v/>=") != std::string_view::npos) {
            std::string shown;
            append_repr(shown, key);
            return call.fail(ErrorKind::kInvalidOperation,
                             "Invalid character in attribute name: " + shown);
        }
        std::string text;
        if (!call.text(value, text)) return false;
        // With autospace every attribute is preceded by a space; without it, only the second and
        // later ones are. For example, {"a": 1, "b": "x"} with autospace gives ' a="1" b="x"'.
        if (!result.empty() || autospace) result += ' ';
        append_html_escaped(result, name);
        result += "=\"";
        // Safe string values are inserted as they are; all other values are escaped.
        if (value.is_string() && value.is_safe()) {
            result += text;
        } else {
            append_html_escaped(result, text);
        }
        result += '"';
        // The size is checked after each attribute, so the total overshoots the limit by at most
        // one attribute before failing.
        if (result.size() > kMaxBuiltTextBytes) {
            return call.fail(
                ErrorKind::kLimitExceeded,
                "attributes longer than " + std::to_string(kMaxBuiltTextBytes) + " bytes");
        }
        // The extra 4 covers the separating space, the "=" and the two quotes.
        if (!call.charge(name.size() + text.size() + 4)) return false;
    }
    out = markup_result(call, std::move(result));
    return true;
}

bool filter_urlize(Call& call, Value& out) {
    std::string text;
    if (!subject_text(call, text) || !call.at_most(5, "urlize")) return false;
    LinkOptions options;
    if (const Value* limit = argument(call, 1, "trim_url_limit");
        limit != nullptr && !limit->is_none()) {
        auto number = to_signed(*limit);
        if (!number)
            return call.fail(ErrorKind::kInvalidOperation, "trim_url_limit must be an integer");
        // A negative limit is treated as 0, so every link shows just "...". An absent or None
        // limit leaves the default of -1, which means no trimming.
        options.trim_limit = std::max<int64_t>(*number, 0);
    }
    if (!link_attributes(call, options)) return false;
    std::string escaped;
    // Safe input is not escaped again, so any markup it already holds passes through to link_word.
    if (call.args[0].is_string() && call.args[0].is_safe()) {
        escaped = std::move(text);
    } else {
        append_html_escaped(escaped, text);
    }
    if (!call.charge(escaped.size() + 1)) return false;
    const std::string_view source = escaped;
    std::string result;
    size_t i = 0;
    // The text is cut into maximal runs of white space and of other scalars. White space is copied
    // as it is, and each other run is one word for link_word.
    while (i < source.size()) {
        size_t end = i;
        // This reads the first scalar to decide the run's kind and moves `end` past it.
        const bool space = is_space_scalar(next_scalar(source, end));
        while (end < source.size()) {
            size_t next = end;
            // The next scalar is read into a copy of the position and taken only when it is of the
            // same kind, so the run stops right before the first scalar of the other kind.
            if (is_space_scalar(next_scalar(source, next)) != space) break;
            end = next;
        }
        const std::string_view piece = source.substr(i, end - i);
        const size_t before = result.size();
        if (space) {
            result += piece;
        } else {
            link_word(piece, options, result);
        }
        if (result.size() > kMaxBuiltTextBytes) {
            return call.fail(
                ErrorKind::kLimitExceeded,
                "linked text longer than " + std::to_string(kMaxBuiltTextBytes) + " bytes");
        }
        // Only the bytes this piece added are charged, after the size check.
        if (!call.charge(result.size() - before)) return false;
        i = end;
    }
    out = markup_result(call, std::move(result));
    return true;
}

}  // namespace zelkor::jinja
