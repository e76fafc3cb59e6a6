/*
 * Canonicalises type and function tokens by splitting them on ":" with split_on_char and
 * rebuilding them with slashed_form, which lower-cases the name's first character through
 * lowercase_first_char. keeps_token runs first in both canonicalisers, so engine-package tokens
 * and already slashed tokens return untouched. The two canonicalisers differ only for two-part
 * tokens.
 */
#include "core/packages.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelkor::core {

namespace {

// The engine's own package: its tokens name built-in resource kinds and are never rewritten.
constexpr std::string_view kEnginePackage = "zelkor";

// The guards both canonicalisers share. True when the token is already canonical or must not
// be touched.
bool keeps_token(const std::vector<std::string_view>& parts) {
    // The "/" test applies only to three-part tokens, so "str:index/replace:replace" is kept as it
    // is.
    if (parts.size() == 3 && parts[1].find('/') != std::string_view::npos) return true;
    // parts[0] always exists because split_on_char never returns an empty list.
    return parts[0] == kEnginePackage;
}

// "P:M/n:N", the slashed form of a three-part token.
std::string slashed_form(std::string_view package, std::string_view module, std::string_view name) {
    std::string out;
    // The name appears twice and the separators add four bytes; the lower-cased first character
    // may make the result longer than this reservation.
    out.reserve(package.size() + module.size() + 2 * name.size() + 4);
    out.append(package).append(":").append(module).append("/");
    out.append(lowercase_first_char(name)).append(":").append(name);
    return out;
}

}  // namespace

std::string lowercase_first_char(std::string_view text) {
    size_t after_first = 0;
    char32_t first = 0;
    // When the first character does not decode, the text comes back unchanged.
    if (!base::decode_utf8(text, after_first, first)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    base::append_lower_full(first, out);
    out.append(text.substr(after_first));
    return out;
}

std::vector<std::string_view> split_on_char(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t begin = 0;
    while (true) {
        const size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, end - begin));
        // A trailing separator yields a final empty piece: "a:" gives {"a", ""}.
        begin = end + 1;
    }
}

std::string canonicalize_type_token(std::string_view token) {
    const std::vector<std::string_view> parts = split_on_char(token, ':');
    if (keeps_token(parts)) return std::string(token);
    // "str:Replace" becomes "str:index/replace:Replace".
    if (parts.size() == 2) return slashed_form(parts[0], "index", parts[1]);
    if (parts.size() == 3) return slashed_form(parts[0], parts[1], parts[2]);
    return std::string(token);
}

std::string canonicalize_function_token(std::string_view token) {
    const std::vector<std::string_view> parts = split_on_char(token, ':');
    if (keeps_token(parts)) return std::string(token);
    if (parts.size() == 2) {
        std::string out(parts[0]);
        // "str:replace" becomes "str:index:replace".
        return out.append(":index:").append(parts[1]);
    }
    if (parts.size() == 3) return slashed_form(parts[0], parts[1], parts[2]);
    return std::string(token);
}

}  // namespace zelkor::core
