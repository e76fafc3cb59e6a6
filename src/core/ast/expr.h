// The expression tree of a template value. Nothing in it is evaluated: a value stays an Expr
// until a later step looks at it.
//
// Copying and freeing recurse over the tree. That is safe because every tree comes from a YAML
// value tree whose nesting the YAML layer bounds (base::kMaxYamlDepth), and an Expr is at most
// a couple of levels deeper than the YAML it was parsed from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/ast/box.h"
#include "core/ast/property.h"

namespace zelkor::core {

// The 36 kinds, in their fixed order: the position is the kind's number, and Expr::node holds
// the alternative of that index.
enum class ExprKind : uint8_t {
    Null,
    Bool,
    Number,
    String,
    Interpolate,
    Symbol,
    List,
    Object,
    Invoke,
    Join,
    Select,
    Split,
    ToJSON,
    ToBase64,
    FromBase64,
    Secret,
    ReadFile,
    Abs,
    Floor,
    Ceil,
    Max,
    Min,
    StringLen,
    Substring,
    TimeUtc,
    TimeUnix,
    Uuid,
    RandomString,
    DateFormat,
    StringAsset,
    FileAsset,
    RemoteAsset,
    FileArchive,
    RemoteArchive,
    AssetArchive,
    Starlark,
};

inline constexpr size_t kExprKindCount = 36;

class Expr;

// One piece of an interpolated string: the literal text before the access ("$$" already turned
// into "$"; may be empty) and the access, absent only for the text after the last access.
struct InterpolationPart {
    std::string text;
    std::optional<PropertyAccess> access;

    bool operator==(const InterpolationPart&) const = default;
};

// The options of an Invoke; every field optional. The texts are boxed like the expressions:
// an Invoke is stored inline in every Expr, so its size is the size of every value of a
// template, and most calls give none of these.
struct InvokeOptions {
    Box<Expr> parent;
    Box<Expr> provider;
    Box<Expr> dependsOn;
    Box<std::string> version;
    Box<std::string> pluginDownloadURL;

    bool operator==(const InvokeOptions&) const = default;
};

// The payload of each kind. Payloads whose only content is one argument share one template.
namespace expr {

struct Null {
    bool operator==(const Null&) const = default;
};
struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
};
struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
};
struct String {
    std::string value;
    bool operator==(const String&) const = default;
};
struct Interpolate {
    std::vector<InterpolationPart> parts;
    bool operator==(const Interpolate&) const = default;
};
struct Symbol {
    PropertyAccess access;
    bool operator==(const Symbol&) const = default;
};
struct List {
    std::vector<Expr> items;
    bool operator==(const List&) const;
};
struct ObjectEntry;
struct Object {
    std::vector<ObjectEntry> entries;  // keys are expressions too
    bool operator==(const Object&) const;
};
struct Invoke {
    std::string token;
    Box<Expr> arguments;
    InvokeOptions options;
    Box<std::string> return_;  // the `return` text
    bool operator==(const Invoke&) const = default;
};
struct Join {
    Box<Expr> delimiter;
    Box<Expr> values;
    bool operator==(const Join&) const = default;
};
struct Select {
    Box<Expr> index;
    Box<Expr> values;
    bool operator==(const Select&) const = default;
};
struct Split {
    Box<Expr> delimiter;
    Box<Expr> source;
    bool operator==(const Split&) const = default;
};
// A builtin whose payload is one argument expression of any kind.
template <ExprKind K>
struct Unary {
    Box<Expr> argument;
    bool operator==(const Unary&) const = default;
};
using ToJSON = Unary<ExprKind::ToJSON>;
using ToBase64 = Unary<ExprKind::ToBase64>;
using FromBase64 = Unary<ExprKind::FromBase64>;
using Secret = Unary<ExprKind::Secret>;
using ReadFile = Unary<ExprKind::ReadFile>;
using Abs = Unary<ExprKind::Abs>;
using Floor = Unary<ExprKind::Floor>;
using Ceil = Unary<ExprKind::Ceil>;
using Max = Unary<ExprKind::Max>;
using Min = Unary<ExprKind::Min>;
using StringLen = Unary<ExprKind::StringLen>;
struct Substring {
    Box<Expr> source;
    Box<Expr> start;
    Box<Expr> length;
    bool operator==(const Substring&) const = default;
};
using TimeUtc = Unary<ExprKind::TimeUtc>;
using TimeUnix = Unary<ExprKind::TimeUnix>;
using Uuid = Unary<ExprKind::Uuid>;
using RandomString = Unary<ExprKind::RandomString>;
using DateFormat = Unary<ExprKind::DateFormat>;
using StringAsset = Unary<ExprKind::StringAsset>;
using FileAsset = Unary<ExprKind::FileAsset>;
using RemoteAsset = Unary<ExprKind::RemoteAsset>;
using FileArchive = Unary<ExprKind::FileArchive>;
using RemoteArchive = Unary<ExprKind::RemoteArchive>;
struct AssetArchiveEntry;
struct AssetArchive {
    std::vector<AssetArchiveEntry> entries;
    bool operator==(const AssetArchive&) const;
};
struct Starlark {
    std::string invoke;  // the name of a starlark function
    Box<Expr> input;
    bool operator==(const Starlark&) const = default;
};

}  // namespace expr

class Expr {
public:
    // Alternative i is the payload of ExprKind i.
    using Node =
        std::variant<expr::Null, expr::Bool, expr::Number, expr::String, expr::Interpolate,
                     expr::Symbol, expr::List, expr::Object, expr::Invoke, expr::Join, expr::Select,
                     expr::Split, expr::ToJSON, expr::ToBase64, expr::FromBase64, expr::Secret,
                     expr::ReadFile, expr::Abs, expr::Floor, expr::Ceil, expr::Max, expr::Min,
                     expr::StringLen, expr::Substring, expr::TimeUtc, expr::TimeUnix, expr::Uuid,
                     expr::RandomString, expr::DateFormat, expr::StringAsset, expr::FileAsset,
                     expr::RemoteAsset, expr::FileArchive, expr::RemoteArchive, expr::AssetArchive,
                     expr::Starlark>;

    Expr() = default;  // the Null expression
    template <class Payload>
    requires(!std::is_same_v<std::remove_cvref_t<Payload>, Expr>) Expr(Payload&& payload)
        : node(std::forward<Payload>(payload)) {}  // NOLINT: implicit

    ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
    bool is(ExprKind k) const { return kind() == k; }
    template <class Payload>
    const Payload* as() const {
        return std::get_if<Payload>(&node);
    }
    template <class Payload>
    Payload* as() {
        return std::get_if<Payload>(&node);
    }

    bool operator==(const Expr&) const = default;

    Node node;
};

namespace expr {
struct ObjectEntry {
    Expr key;
    Expr value;
    bool operator==(const ObjectEntry&) const = default;
};
struct AssetArchiveEntry {
    std::string name;
    Expr value;
    bool operator==(const AssetArchiveEntry&) const = default;
};
inline bool List::operator==(const List& other) const {
    return items == other.items;
}
inline bool Object::operator==(const Object& other) const {
    return entries == other.entries;
}
inline bool AssetArchive::operator==(const AssetArchive& other) const {
    return entries == other.entries;
}
}  // namespace expr

static_assert(std::variant_size_v<Expr::Node> == kExprKindCount);

// Alternative i must be the payload of ExprKind i.
template <ExprKind K, class Payload>
inline constexpr bool kPayloadAt =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(K), Expr::Node>, Payload>;
static_assert(kPayloadAt<ExprKind::Object, expr::Object>);
static_assert(kPayloadAt<ExprKind::Invoke, expr::Invoke>);
static_assert(kPayloadAt<ExprKind::StringLen, expr::StringLen>);
static_assert(kPayloadAt<ExprKind::Substring, expr::Substring>);
static_assert(kPayloadAt<ExprKind::TimeUtc, expr::TimeUtc>);
static_assert(kPayloadAt<ExprKind::RemoteArchive, expr::RemoteArchive>);
static_assert(kPayloadAt<ExprKind::AssetArchive, expr::AssetArchive>);
static_assert(kPayloadAt<ExprKind::Starlark, expr::Starlark>);

// True for the asset and archive kinds (StringAsset to AssetArchive), the values an
// AssetArchive may hold.
inline bool is_asset_or_archive(ExprKind kind) {
    return kind >= ExprKind::StringAsset && kind <= ExprKind::AssetArchive;
}

// The kind's own name as the tree names it ("Null", "Join", "ToJSON", ...).
std::string_view expr_kind_name(ExprKind kind);

// A builtin function and the kind it builds.
struct BuiltinName {
    std::string_view key;  // the canonical key, e.g. "fn::toJSON"
    ExprKind kind;         // ExprKind::Null for fn::stackReference, which builds no call
};

// Every builtin key in its canonical camelCase form.
const std::vector<BuiltinName>& builtin_names();

// The canonical key of a builtin kind ("fn::join" for Join), or "" for the kinds that are not
// builtin calls (Null to Object).
std::string_view builtin_key(ExprKind kind);

}  // namespace zelkor::core
