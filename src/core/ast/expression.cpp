/*
 * Converts a YAML value tree into an Expr tree, recursing through sequences and mappings. Strings
 * go through the interpolation parser and become a String, a Symbol or an Interpolate. A mapping
 * with exactly one String key is first offered to parse_builtin, which matches the lower-cased key
 * against the builtin table, warns about non-canonical spelling, parses the value and hands it to
 * build_builtin. Other fn:: keys become shorthand invokes when the rest looks like a
 * colon-separated token; otherwise they draw a reserved-prefix warning and parse as an ordinary
 * object.
 */
#include "core/ast/expression.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "core/ast/builtin_forms.h"
#include "core/ast/interpolation.h"

namespace zelkor::core {
namespace {

using base::YamlKind;
using base::YamlNode;

// Where users report problems, and the entry on enforcing camelCase builtin keys.
constexpr std::string_view kIssueTrackerUrl = "https://issues.zelkor.example/zelkor-yaml";
constexpr std::string_view kCamelCaseIssueUrl =
    "https://issues.zelkor.example/zelkor-yaml/camel-case-fields";

constexpr std::string_view kStackReferenceKey = "fn::stackReference";

// The builtin table keyed by the lower-cased key.
const std::unordered_map<std::string, BuiltinName>& builtins_by_lower_key() {
    // The map is created once on first use and never destroyed, so the reference returned stays
    // valid for the rest of the program.
    static const auto* table = [] {
        auto* map = new std::unordered_map<std::string, BuiltinName>();
        for (const BuiltinName& builtin : builtin_names()) {
            // Keys are stored lower-cased, so `fn::ToJson` and `fn::tojson` both find the
            // fn::toJSON entry.
            map->emplace(base::to_lower_full(builtin.key), builtin);
        }
        return map;
    }();
    return *table;
}

Expr parse_string(const std::string& text, Diagnostics& diagnostics) {
    // Texts shorter than two bytes cannot hold `${`. A text with no `${` outside `$$` pairs is
    // kept verbatim, so `$$` stays doubled in it.
    if (text.size() < 2 || !has_interpolation_start(text)) {
        return expr::String{text};
    }
    std::vector<InterpolationPart> parts = parse_interpolation(text, diagnostics);
    // An empty result comes only from a first access that fails with no literal text before it;
    // the original text is then kept whole.
    if (parts.empty()) {
        return expr::String{text};
    }
    // A single part without an access means only escapes were present, or an access failed after
    // some literal; e.g. literal `ab` followed by a failing access yields the String `ab`.
    if (parts.size() == 1 && !parts[0].access) {
        return expr::String{std::move(parts[0].text)};
    }
    // A lone access with no surrounding text, such as `${a.b}`, becomes a Symbol rather than a
    // one-part Interpolate.
    if (parts.size() == 1 && parts[0].text.empty()) {
        return expr::Symbol{std::move(*parts[0].access)};
    }
    return expr::Interpolate{std::move(parts)};
}

// One or two colons, and every colon-separated piece non-empty.
bool is_shorthand_invoke_token(std::string_view token) {
    // `pkg:mod:fn` passes, with two colons and non-empty pieces. `pkg::fn` fails at the empty
    // middle piece, `pkg:` fails on the empty last piece, and `pkg` fails with no colon.
    size_t colons = 0;
    size_t piece_length = 0;
    for (char c : token) {
        if (c == ':') {
            if (piece_length == 0) {
                return false;
            }
            ++colons;
            piece_length = 0;
        } else {
            ++piece_length;
        }
    }
    return (colons == 1 || colons == 2) && piece_length > 0;
}

void warn_reserved_prefix(std::string_view key, Diagnostics& diagnostics) {
    std::string detail = "If you need to use the raw key '";
    detail += key;
    detail += "', please open an issue at ";
    detail += kIssueTrackerUrl;
    append_warning(diagnostics, "'fn::' is a reserved prefix", std::move(detail));
}

}  // namespace

Expr parse_expression(const YamlNode& value, Diagnostics& diagnostics) {
    switch (value.kind) {
        case YamlKind::Null:
            return expr::Null{};
        case YamlKind::Bool:
            return expr::Bool{value.bool_value};
        case YamlKind::Int:
        case YamlKind::UInt:
        case YamlKind::Float:
            // All three numeric kinds collapse to one double, so Number keeps no integer/float
            // distinction.
            return expr::Number{value.number_as_double()};
        case YamlKind::String:
            return parse_string(value.text, diagnostics);
        case YamlKind::Sequence: {
            expr::List list;
            list.items.reserve(value.items.size());
            for (const YamlNode& item : value.items) {
                list.items.push_back(parse_expression(item, diagnostics));
            }
            return list;
        }
        case YamlKind::Mapping:
            break;
    }
    // Only a mapping with exactly one String key can be a builtin call; beside another key,
    // `fn::join` is just an object key.
    if (value.entries.size() == 1 && value.entries[0].key.is_string()) {
        std::optional<Expr> builtin =
            parse_builtin(value.entries[0].key.text, value.entries[0].value, diagnostics);
        if (builtin) {
            return std::move(*builtin);
        }
    }
    expr::Object object;
    object.entries.reserve(value.entries.size());
    for (const base::YamlEntry& entry : value.entries) {
        // The key is parsed before the value, so each entry's diagnostics appear in source order;
        // keys may be any expression, interpolations included.
        Expr key = parse_expression(entry.key, diagnostics);
        Expr item = parse_expression(entry.value, diagnostics);
        object.entries.push_back(expr::ObjectEntry{std::move(key), std::move(item)});
    }
    return object;
}

std::optional<Expr> parse_builtin(std::string_view key, const YamlNode& value,
                                  Diagnostics& diagnostics) {
    // Lower-casing the whole key lets any casing of a builtin match; the exact spelling is checked
    // afterwards only to warn.
    const std::string lower = base::to_lower_full(key);
    const auto& table = builtins_by_lower_key();
    if (const auto found = table.find(lower); found != table.end()) {
        const BuiltinName& builtin = found->second;
        // fn::stackReference is in the table only to be refused: its value is not parsed and a
        // Null expression takes its place.
        if (builtin.key == kStackReferenceKey) {
            append_error(diagnostics,
                         "fn::stackReference is not supported; use a "
                         "'zelkor:zelkor:StackReference' resource type instead");
            return Expr(expr::Null{});
        }
        check_builtin_spelling(key, builtin.key, diagnostics);
        Expr argument = parse_expression(value, diagnostics);
        // The value is parsed as an ordinary expression first, so its own diagnostics come before
        // any shape error from build_builtin.
        return build_builtin(builtin.kind, std::move(argument), diagnostics);
    }
    if (!lower.starts_with("fn::")) {
        return std::nullopt;
    }
    // Nothing outside ASCII lower-cases to "fn::", so the prefix of `key` is four bytes too.
    const std::string_view token = key.substr(4);
    // A key such as `fn::pkg:fn` becomes an Invoke with token `pkg:fn`. The value becomes the
    // arguments only when it is a mapping; any other value is dropped without being parsed.
    if (!token.empty() && is_shorthand_invoke_token(token)) {
        expr::Invoke invoke;
        invoke.token = std::string(token);
        if (value.is_mapping()) {
            invoke.arguments = parse_expression(value, diagnostics);
        }
        return Expr(std::move(invoke));
    }
    // Returning nothing makes parse_expression build an ordinary object, so the `fn::...` key
    // survives as a String key after the warning.
    warn_reserved_prefix(key, diagnostics);
    return std::nullopt;
}

void check_builtin_spelling(std::string_view key, std::string_view canonical_key,
                            Diagnostics& diagnostics) {
    // An exact byte match is silent; any other key reaching here matched the table only after
    // lower-casing.
    if (key == canonical_key) {
        return;
    }
    std::string message = "'";
    message += key;
    message += "' looks like a miscapitalization of '";
    message += canonical_key;
    message += "'";
    std::string detail = "A future version of Zelkor YAML will enforce camelCase fields. See ";
    detail += kCamelCaseIssueUrl;
    detail += " for details.";
    append_warning(diagnostics, std::move(message), std::move(detail));
}

}  // namespace zelkor::core
