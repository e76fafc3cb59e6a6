#include "core/eval/native_str.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/text_search.h"
#include "base/utf8.h"
#include "core/limits.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

// 2^63: the one value beyond the signed 64-bit range that "count" still accepts.
constexpr double kTwoTo63 = 9223372036854775808.0;

using StrFunction = std::optional<StrFunctionResult> (*)(const StrArguments& args,
                                                         base::CallAllowance& allowance);

std::optional<StrFunctionResult> text_result(std::string text) {
    return StrFunctionResult{{"result", Value::string(std::move(text))}};
}

// A replacement can grow the text far beyond its inputs; past the cap it is not answered.
std::optional<StrFunctionResult> replaced_text_result(std::string text) {
    if (text.size() > kMaxStrResultBytes) return std::nullopt;
    return text_result(std::move(text));
}

size_t scalar_length_at(std::string_view text, size_t pos) {
    size_t next = pos;
    char32_t scalar = 0;
    if (!base::decode_utf8(text, next, scalar)) return 1;
    return next - pos;
}

// Every non-overlapping occurrence of `old` replaced by `replacement`. An empty `old` occurs at
// both ends and between every two characters.
std::optional<std::string> replace_all(std::string_view text, std::string_view old,
                                       std::string_view replacement) {
    std::string out;
    size_t pos = 0;
    while (true) {
        if (out.size() > kMaxStrResultBytes) return std::nullopt;
        if (old.empty()) {
            out += replacement;
            if (pos >= text.size()) break;
            const size_t next = pos + scalar_length_at(text, pos);
            out.append(text.substr(pos, next - pos));
            pos = next;
            continue;
        }
        const size_t found = base::find_text(text, old, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos)).append(replacement);
        pos = found + old.size();
    }
    if (!old.empty()) out.append(text.substr(pos));
    return out;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group a reference names: a decimal number, or a group name.
std::optional<size_t> referenced_group(const base::Regex& regex, std::string_view name) {
    bool numeric = !name.empty();
    size_t number = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') {
            numeric = false;
            break;
        }
        if (number > regex.capture_count()) continue;  // already past every group; no overflow
        number = number * 10 + static_cast<size_t>(c - '0');
    }
    if (numeric) {
        if (number > regex.capture_count()) return std::nullopt;
        return number;
    }
    return regex.group_number(name);
}

// One piece of a replacement text: literal text, or the text of a capturing group.
struct ReplacementPiece {
    std::string_view literal;
    size_t group = std::string_view::npos;  // npos for a literal piece
};

// The replacement with "$name", "${name}" and "$$" read once into pieces, each group name
// resolved once, so that every match costs only what it writes. A reference to a group the
// pattern does not have writes nothing, so it leaves no piece.
std::vector<ReplacementPiece> parse_replacement(std::string_view replacement,
                                                const base::Regex& regex) {
    std::vector<ReplacementPiece> pieces;
    auto literal = [&](size_t from, size_t to) {
        if (to > from) pieces.push_back({replacement.substr(from, to - from)});
    };
    auto reference = [&](std::string_view name) {
        if (const std::optional<size_t> number = referenced_group(regex, name)) {
            pieces.push_back({{}, *number});
        }
    };
    // The first "}" at or after the last place asked for: the places only grow, so one scan of
    // the text answers them all, and an unclosed "${" does not rescan to the end each time.
    size_t next_close = 0;
    bool close_known = false;
    auto close_after = [&](size_t from) {
        if (!close_known || (next_close != std::string_view::npos && next_close < from)) {
            next_close = replacement.find('}', from);
            close_known = true;
        }
        return next_close;
    };
    size_t i = 0;
    while (i < replacement.size()) {
        const size_t dollar = replacement.find('$', i);
        if (dollar == std::string_view::npos) {
            literal(i, replacement.size());
            break;
        }
        literal(i, dollar);
        i = dollar + 1;
        if (i < replacement.size() && replacement[i] == '$') {
            literal(dollar, dollar + 1);
            ++i;
            continue;
        }
        if (i < replacement.size() && replacement[i] == '{') {
            const size_t close = close_after(i + 1);
            if (close != std::string_view::npos) {
                reference(replacement.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        size_t end = i;
        while (end < replacement.size() && is_name_char(replacement[end])) ++end;
        if (end == i) {
            literal(dollar, dollar + 1);  // followed by nothing it could refer with
            continue;
        }
        reference(replacement.substr(i, end - i));
        i = end;
    }
    return pieces;
}

// Appends the replacement for the current match. Group pieces that write nothing (a group that
// took no part, or matched empty) are counted in `idle`, so that a long replacement of such
// references over many matches cannot run on without producing anything; false past the cap.
bool expand_replacement(const std::vector<ReplacementPiece>& pieces,
                        const base::RegexMatches& match, std::string_view subject, uint64_t& idle,
                        std::string& out) {
    for (const ReplacementPiece& piece : pieces) {
        if (piece.group == std::string_view::npos) {
            out.append(piece.literal);
            continue;
        }
        const std::optional<base::RegexSpan> span = match.group(piece.group);
        if (span && span->end > span->begin) {
            out.append(subject.substr(span->begin, span->end - span->begin));
        } else if (++idle > kMaxStrResultBytes) {
            return false;
        }
    }
    return true;
}

std::optional<StrFunctionResult> index_replace(const StrArguments& args, base::CallAllowance&) {
    const auto text = str_argument(args, "string");
    const auto old = text ? str_argument(args, "old") : std::nullopt;
    const auto replacement = old ? str_argument(args, "new") : std::nullopt;
    if (!replacement) return std::nullopt;
    std::optional<std::string> replaced = replace_all(*text, *old, *replacement);
    if (!replaced) return std::nullopt;
    return replaced_text_result(std::move(*replaced));
}

std::optional<StrFunctionResult> index_trim_prefix(const StrArguments& args, base::CallAllowance&) {
    const auto text = str_argument(args, "string");
    const auto prefix = text ? str_argument(args, "prefix") : std::nullopt;
    if (!prefix) return std::nullopt;
    std::string_view trimmed = *text;
    if (trimmed.starts_with(*prefix)) trimmed.remove_prefix(prefix->size());
    return text_result(std::string(trimmed));
}

std::optional<StrFunctionResult> index_trim_suffix(const StrArguments& args, base::CallAllowance&) {
    const auto text = str_argument(args, "string");
    const auto suffix = text ? str_argument(args, "suffix") : std::nullopt;
    if (!suffix) return std::nullopt;
    std::string_view trimmed = *text;
    if (trimmed.ends_with(*suffix)) trimmed.remove_suffix(suffix->size());
    return text_result(std::string(trimmed));
}

std::optional<StrFunctionResult> regexp_replace(const StrArguments& args,
                                                base::CallAllowance& allowance) {
    const auto text = str_argument(args, "string");
    const auto pattern = text ? str_argument(args, "old") : std::nullopt;
    const auto replacement = pattern ? str_argument(args, "new") : std::nullopt;
    if (!replacement) return std::nullopt;
    const auto regex = base::Regex::compile(*pattern);
    if (!regex) return std::nullopt;
    const std::vector<ReplacementPiece> pieces = parse_replacement(*replacement, *regex);
    std::string out;
    size_t copied = 0;
    uint64_t idle = 0;
    base::RegexMatches matches(*regex, *text, allowance);
    while (matches.next()) {
        const base::RegexSpan span = matches.match();
        out.append(text->substr(copied, span.begin - copied));
        if (!expand_replacement(pieces, matches, *text, idle, out)) return std::nullopt;
        copied = span.end;
        if (out.size() > kMaxStrResultBytes) return std::nullopt;
    }
    if (matches.failed()) return std::nullopt;
    out.append(text->substr(copied));
    return replaced_text_result(std::move(out));
}

std::optional<StrFunctionResult> regexp_split_function(const StrArguments& args,
                                                       base::CallAllowance& allowance) {
    const auto text = str_argument(args, "string");
    const auto pattern = text ? str_argument(args, "on") : std::nullopt;
    if (!pattern) return std::nullopt;
    const CountArgument count = count_argument(args);
    if (count.kind == CountArgument::Kind::kInvalid) return std::nullopt;
    const auto regex = base::Regex::compile(*pattern);
    if (!regex) return std::nullopt;
    const int64_t limit = count.kind == CountArgument::Kind::kCount ? count.count : -1;
    const auto pieces = regexp_split(*regex, *text, limit, allowance);
    if (!pieces) return std::nullopt;
    std::vector<Value> items;
    items.reserve(pieces->size());
    for (const std::string_view piece : *pieces) items.push_back(Value::string(std::string(piece)));
    return StrFunctionResult{{"result", Value::list(std::move(items))}};
}

std::optional<StrFunctionResult> regexp_match(const StrArguments& args,
                                              base::CallAllowance& allowance) {
    const auto text = str_argument(args, "string");
    const auto pattern = text ? str_argument(args, "pattern") : std::nullopt;
    if (!pattern) return std::nullopt;
    const auto regex = base::Regex::compile(*pattern);
    if (!regex) return std::nullopt;
    base::RegexMatches matches(*regex, *text, allowance);
    const bool found = matches.next();
    if (matches.failed()) return std::nullopt;
    return StrFunctionResult{{"matches", Value::boolean(found)}};
}

struct StrFunctionRow {
    std::string_view token;
    StrFunction function;
};

constexpr std::array<StrFunctionRow, 6> kStrFunctions = {{
    {"str:index:replace", &index_replace},
    {"str:index:trimPrefix", &index_trim_prefix},
    {"str:index:trimSuffix", &index_trim_suffix},
    {"str:regexp:replace", &regexp_replace},
    {"str:regexp:split", &regexp_split_function},
    {"str:regexp:match", &regexp_match},
}};

}  // namespace

std::string canonicalize_str_token(std::string_view token) {
    const std::vector<std::string_view> parts = split_on_char(token, ':');
    if (parts.size() != 3 || parts[0] != "str") return std::string(token);
    const size_t slash = parts[1].find('/');
    if (slash == std::string_view::npos || parts[1].substr(slash + 1) != parts[2]) {
        return std::string(token);
    }
    std::string out = "str:";
    return out.append(parts[1].substr(0, slash)).append(":").append(parts[2]);
}

std::optional<StrFunctionResult> invoke_native_str(std::string_view token, const StrArguments& args,
                                                   base::CallAllowance& allowance) {
    const std::string folded = canonicalize_str_token(token);
    for (const StrFunctionRow& row : kStrFunctions) {
        if (row.token == folded) return row.function(args, allowance);
    }
    return std::nullopt;
}

std::optional<std::string_view> str_argument(const StrArguments& args, std::string_view name) {
    const auto found = args.find(std::string(name));
    if (found == args.end() || !found->second.is(ValueKind::String)) return std::nullopt;
    return std::string_view(found->second.as_string());
}

CountArgument count_argument(const StrArguments& args) {
    const auto found = args.find("count");
    if (found == args.end() || found->second.is(ValueKind::Null)) return {};
    CountArgument invalid{CountArgument::Kind::kInvalid, 0};
    if (!found->second.is(ValueKind::Number)) return invalid;
    const double number = found->second.as_number();
    // Compared before any cast: NaN, infinities and 2^63 or more cannot be cast.
    if (!(number >= 1 && number <= kTwoTo63) || std::floor(number) != number) return invalid;
    if (number == kTwoTo63)
        return {CountArgument::Kind::kCount, std::numeric_limits<int64_t>::max()};
    return {CountArgument::Kind::kCount, static_cast<int64_t>(number)};
}

std::optional<std::vector<std::string_view>> regexp_split(const base::Regex& regex,
                                                          std::string_view text, int64_t limit,
                                                          base::CallAllowance& allowance) {
    std::vector<std::string_view> pieces;
    if (limit == 0) return pieces;
    if (!regex.pattern_is_empty() && text.empty()) return std::vector<std::string_view>{text};
    size_t begin = 0;  // where the next piece begins
    size_t end = 0;    // where the last considered match began
    base::RegexMatches matches(regex, text, allowance);
    while (matches.next()) {
        if (limit > 0 && pieces.size() == static_cast<size_t>(limit - 1)) break;
        // Each piece becomes a value of its own; an empty pattern makes one per character.
        if (pieces.size() + 2 > kMaxValueNodes) return std::nullopt;
        const base::RegexSpan span = matches.match();
        end = span.begin;
        if (span.end != 0) pieces.push_back(text.substr(begin, end - begin));
        begin = span.end;
    }
    if (matches.failed()) return std::nullopt;
    if (end != text.size()) pieces.push_back(text.substr(begin));
    return pieces;
}

}  // namespace zelkor::core
