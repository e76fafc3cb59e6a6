/*
 * Turns the already-parsed argument of a builtin key into that builtin's payload, checking only
 * the argument's shape. build_builtin dispatches by kind: Invoke, Join/Select/Split, Substring,
 * AssetArchive and Starlark have their own builders, and the remaining one-argument kinds go
 * through a table indexed from ToJSON. A builder that rejects a shape appends one error and hands
 * the argument back unchanged, so the caller still has an expression in the builtin's place.
 * Invoke and Starlark objects are read entry by entry: non-String and unknown keys are skipped,
 * and a repeated key overwrites what an earlier one set.
 */
#include "core/ast/builtin_forms.h"

#include <string>
#include <utility>

#include "base/unicode.h"

namespace zelkor::core {
namespace {

using base::keyword_equals;

// The text of a String key, or null for any other key expression.
const std::string* string_key(const Expr& key) {
    // Returns a pointer into the key's own payload, so it is valid only while that key expression
    // is alive and unmoved.
    const auto* text = key.as<expr::String>();
    return text != nullptr ? &text->value : nullptr;
}

// A String value's text sets the field; any other value clears it.
template <class Field>
void set_text_or_clear(const Expr& value, Field& field) {
    // Field is a std::optional or Box of std::string. Entries are read in order, so a later
    // `function: 5` clears an earlier valid `function: name`.
    if (const auto* text = value.as<expr::String>()) {
        field = text->value;
    } else {
        field.reset();
    }
}

// The items of a List of exactly `count` items, or null.
std::vector<Expr>* list_of(Expr& argument, size_t count) {
    // Only a List with exactly `count` items passes; a non-List, or a List of three for a pair
    // builtin, yields null. The pointer aliases the argument's items, and callers move them out
    // only after this check succeeds.
    auto* list = argument.as<expr::List>();
    return list != nullptr && list->items.size() == count ? &list->items : nullptr;
}

Expr build_pair(ExprKind kind, Expr argument, Diagnostics& diagnostics) {
    std::vector<Expr>* items = list_of(argument, 2);
    if (items == nullptr) {
        const char* message =
            kind == ExprKind::Join     ? "the argument to fn::join must be a two-valued list"
            : kind == ExprKind::Select ? "the argument to fn::select must be a two-valued list"
                                       : "The argument to fn::split must be a two-values list";
        append_error(diagnostics, message);
        // The untouched argument is returned, e.g. the one-item list of `fn::join: [","]`.
        return argument;
    }
    // The two items are moved out of the argument, which is discarded afterwards: delimiter then
    // values for Join, index then values for Select, delimiter then source for Split.
    Expr first = std::move((*items)[0]);
    Expr second = std::move((*items)[1]);
    // Only Join, Select and Split are passed in, so the default branch is Split.
    switch (kind) {
        case ExprKind::Join:
            return expr::Join{std::move(first), std::move(second)};
        case ExprKind::Select:
            return expr::Select{std::move(first), std::move(second)};
        default:
            return expr::Split{std::move(first), std::move(second)};
    }
}

Expr build_substring(Expr argument, Diagnostics& diagnostics) {
    std::vector<Expr>* items = list_of(argument, 3);
    if (items == nullptr) {
        append_error(diagnostics,
                     "the argument to fn::substring must be a three-valued list [string, start, "
                     "length]");
        return argument;
    }
    // Items map in order to source, start and length; their kinds are not checked here.
    return expr::Substring{std::move((*items)[0]), std::move((*items)[1]), std::move((*items)[2])};
}

void read_invoke_options(const Expr& value, InvokeOptions& options) {
    const auto* object = value.as<expr::Object>();
    // A non-Object `options` value is ignored without a diagnostic, and every option stays absent.
    if (object == nullptr) {
        return;
    }
    for (const expr::ObjectEntry& entry : object->entries) {
        const std::string* key = string_key(entry.key);
        if (key == nullptr) {
            continue;
        }
        // parent, provider and dependsOn accept any expression; only version and pluginDownloadURL
        // need String text and are cleared otherwise.
        if (keyword_equals(*key, "parent")) {
            options.parent = entry.value;
        } else if (keyword_equals(*key, "provider")) {
            options.provider = entry.value;
        } else if (keyword_equals(*key, "dependson")) {
            options.dependsOn = entry.value;
        } else if (keyword_equals(*key, "version")) {
            set_text_or_clear(entry.value, options.version);
        } else if (keyword_equals(*key, "plugindownloadurl")) {
            set_text_or_clear(entry.value, options.pluginDownloadURL);
        }
    }
}

Expr build_invoke(Expr argument, Diagnostics& diagnostics) {
    const auto* object = argument.as<expr::Object>();
    if (object == nullptr) {
        append_error(diagnostics,
                     "the argument to fn::invoke must be an object containing 'function', "
                     "'arguments', 'options', and 'return'");
        return argument;
    }
    // The token is gathered apart so that an absent or non-String `function` can be detected after
    // the loop; `arguments` accepts any expression.
    std::optional<std::string> token;
    expr::Invoke invoke;
    for (const expr::ObjectEntry& entry : object->entries) {
        const std::string* key = string_key(entry.key);
        if (key == nullptr) {
            continue;
        }
        if (keyword_equals(*key, "function")) {
            set_text_or_clear(entry.value, token);
        } else if (keyword_equals(*key, "arguments")) {
            invoke.arguments = entry.value;
        } else if (keyword_equals(*key, "options")) {
            read_invoke_options(entry.value, invoke.options);
        } else if (keyword_equals(*key, "return")) {
            set_text_or_clear(entry.value, invoke.return_);
        }
    }
    // Without a function name the whole Invoke is abandoned, even when arguments and options were
    // read.
    if (!token) {
        append_error(diagnostics, "missing function name ('function')");
        return argument;
    }
    invoke.token = std::move(*token);
    return invoke;
}

Expr build_asset_archive(Expr argument, Diagnostics& diagnostics) {
    auto* object = argument.as<expr::Object>();
    if (object == nullptr) {
        append_error(diagnostics, "the argument to fn::assetArchive must be an object");
        return argument;
    }
    expr::AssetArchive archive;
    // Entries are taken by non-const reference because each value is moved into the archive.
    for (expr::ObjectEntry& entry : object->entries) {
        const std::string* key = string_key(entry.key);
        if (key == nullptr) {
            append_error(diagnostics, "keys in fn::assetArchive arguments must be string literals");
            continue;
        }
        // A value of the wrong kind is reported but still kept, so the archive holds every
        // String-keyed entry in source order; only non-String keys are dropped.
        if (!is_asset_or_archive(entry.value.kind())) {
            append_error(diagnostics, "value must be an asset or an archive");
        }
        archive.entries.push_back(expr::AssetArchiveEntry{*key, std::move(entry.value)});
    }
    return archive;
}

Expr build_starlark(Expr argument, Diagnostics& diagnostics) {
    const auto* object = argument.as<expr::Object>();
    if (object == nullptr) {
        append_error(diagnostics,
                     "the argument to fn::starlark must be an object with 'invoke' and 'input'",
                     "Expected:\n  fn::starlark:\n    invoke: function_name\n    input: "
                     "${config.value}");
        return argument;
    }
    std::optional<std::string> invoke;
    // `input` may be any expression, so it is held as a pointer into the argument's entries, which
    // stay alive until the final copy; the last `input` entry wins.
    const Expr* input = nullptr;
    for (const expr::ObjectEntry& entry : object->entries) {
        const std::string* key = string_key(entry.key);
        if (key == nullptr) {
            continue;
        }
        if (keyword_equals(*key, "input")) {
            input = &entry.value;
        } else if (keyword_equals(*key, "invoke")) {
            set_text_or_clear(entry.value, invoke);
        }
    }
    // 'invoke' is checked first, so when both fields are missing only its error is reported.
    if (!invoke) {
        append_error(diagnostics, "fn::starlark: missing required 'invoke' field",
                     "'invoke' specifies which starlark function to call. Available functions "
                     "are defined in the top-level starlark: block.");
        return argument;
    }
    if (input == nullptr) {
        append_error(diagnostics, "fn::starlark: missing required 'input' field",
                     "'input' is the value passed to the starlark function. Use a literal, "
                     "interpolation, or object:\n  input: ${config.myValue}");
        return argument;
    }
    // The input is copied rather than moved because the entries were iterated as const.
    return expr::Starlark{std::move(*invoke), *input};
}

// One instantiation per one-argument kind, wrapping the argument unchanged in its Unary payload.
template <ExprKind K>
Expr unary(Expr argument) {
    return expr::Unary<K>{std::move(argument)};
}

// The one-argument builtins, indexed from ToJSON; Substring sits among them and is built apart.
using UnaryBuilder = Expr (*)(Expr);
// Slot i builds kind ToJSON + i; e.g. FromBase64 (kind 14) is slot 14 - 12 = 2.
constexpr UnaryBuilder kUnaryBuilders[] = {
    unary<ExprKind::ToJSON>,        unary<ExprKind::ToBase64>,    unary<ExprKind::FromBase64>,
    unary<ExprKind::Secret>,        unary<ExprKind::ReadFile>,    unary<ExprKind::Abs>,
    unary<ExprKind::Floor>,         unary<ExprKind::Ceil>,        unary<ExprKind::Max>,
    unary<ExprKind::Min>,           unary<ExprKind::StringLen>,   nullptr,
    unary<ExprKind::TimeUtc>,       unary<ExprKind::TimeUnix>,    unary<ExprKind::Uuid>,
    unary<ExprKind::RandomString>,  unary<ExprKind::DateFormat>,  unary<ExprKind::StringAsset>,
    unary<ExprKind::FileAsset>,     unary<ExprKind::RemoteAsset>, unary<ExprKind::FileArchive>,
    unary<ExprKind::RemoteArchive>,
};
// Ties the table's length to the enum span: inserting a kind between ToJSON and RemoteArchive
// without a matching slot fails the build.
static_assert(std::size(kUnaryBuilders) == static_cast<size_t>(ExprKind::RemoteArchive) -
                                               static_cast<size_t>(ExprKind::ToJSON) + 1);

}  // namespace

Expr build_builtin(ExprKind kind, Expr argument, Diagnostics& diagnostics) {
    // Kinds with structured arguments are dispatched first; every other kind falls through to the
    // unary table.
    switch (kind) {
        case ExprKind::Invoke:
            return build_invoke(std::move(argument), diagnostics);
        case ExprKind::Join:
        case ExprKind::Select:
        case ExprKind::Split:
            return build_pair(kind, std::move(argument), diagnostics);
        case ExprKind::Substring:
            return build_substring(std::move(argument), diagnostics);
        case ExprKind::AssetArchive:
            return build_asset_archive(std::move(argument), diagnostics);
        case ExprKind::Starlark:
            return build_starlark(std::move(argument), diagnostics);
        default:
            break;
    }
    // For kinds below ToJSON the subtraction wraps, but the index is read only after the range
    // check below.
    const size_t index = static_cast<size_t>(kind) - static_cast<size_t>(ExprKind::ToJSON);
    if (kind >= ExprKind::ToJSON && kind <= ExprKind::RemoteArchive &&
        kUnaryBuilders[index] != nullptr) {
        return kUnaryBuilders[index](std::move(argument));
    }
    // Null to Object have no builder and get the argument back as is.
    return argument;
}

}  // namespace zelkor::core
