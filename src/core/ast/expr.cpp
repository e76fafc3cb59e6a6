/*
 * Holds the per-kind name tables behind expr_kind_name and builtin_key, and derives the list of
 * builtin keys from them once. Both arrays are indexed by the numeric value of ExprKind, so their
 * order must follow the enum exactly. The kExprKindCount size only rejects too many entries:
 * missing trailing entries become empty views.
 */
#include "core/ast/expr.h"

#include <array>

namespace zelkor::core {
namespace {

// Indexed by ExprKind.
constexpr std::array<std::string_view, kExprKindCount> kKindNames = {
    "Null",      "Bool",        "Number",      "String",        "Interpolate",  "Symbol",
    "List",      "Object",      "Invoke",      "Join",          "Select",       "Split",
    "ToJSON",    "ToBase64",    "FromBase64",  "Secret",        "ReadFile",     "Abs",
    "Floor",     "Ceil",        "Max",         "Min",           "StringLen",    "Substring",
    "TimeUtc",   "TimeUnix",    "Uuid",        "RandomString",  "DateFormat",   "StringAsset",
    "FileAsset", "RemoteAsset", "FileArchive", "RemoteArchive", "AssetArchive", "Starlark",
};

// Indexed by ExprKind; empty for the kinds that are not builtin calls.
constexpr std::array<std::string_view, kExprKindCount> kBuiltinKeys = {
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "fn::invoke",
    "fn::join",
    "fn::select",
    "fn::split",
    "fn::toJSON",
    "fn::toBase64",
    "fn::fromBase64",
    "fn::secret",
    "fn::readFile",
    "fn::abs",
    "fn::floor",
    "fn::ceil",
    "fn::max",
    "fn::min",
    "fn::stringLen",
    "fn::substring",
    "fn::timeUtc",
    "fn::timeUnix",
    "fn::uuid",
    "fn::randomString",
    "fn::dateFormat",
    "fn::stringAsset",
    "fn::fileAsset",
    "fn::remoteAsset",
    "fn::fileArchive",
    "fn::remoteArchive",
    "fn::assetArchive",
    "fn::starlark",
};

// Walks the kinds in enum order and keeps those with a non-empty key, giving the 28 calls Invoke
// to Starlark. It then appends the stackReference entry with kind Null.
std::vector<BuiltinName> make_builtin_names() {
    std::vector<BuiltinName> names;
    for (size_t i = 0; i < kExprKindCount; ++i) {
        if (!kBuiltinKeys[i].empty()) {
            names.push_back({kBuiltinKeys[i], static_cast<ExprKind>(i)});
        }
    }
    // Recognised so that it can be refused with its own message; it builds no call.
    names.push_back({"fn::stackReference", ExprKind::Null});
    return names;
}

}  // namespace

std::string_view expr_kind_name(ExprKind kind) {
    // There is no range check, so `kind` must be one of the 36 enumerators.
    return kKindNames[static_cast<size_t>(kind)];
}

const std::vector<BuiltinName>& builtin_names() {
    // Built on the first call and shared afterwards; the language initialises a function-local
    // static once, even with concurrent callers.
    static const std::vector<BuiltinName> names = make_builtin_names();
    return names;
}

std::string_view builtin_key(ExprKind kind) {
    return kBuiltinKeys[static_cast<size_t>(kind)];
}

}  // namespace zelkor::core
