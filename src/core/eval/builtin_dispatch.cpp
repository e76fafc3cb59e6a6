// evaluate_builtin: finds a builtin by its bare name, checks the shape of the argument value and
// turns the builtin's diagnostics into the error text the module raises.
#include <array>
#include <span>

#include "core/ast/expr.h"
#include "core/eval/builtins.h"

namespace zelkor::core {

namespace {

// What a builtin receives from the argument value.
enum class ArgumentShape {
    kWhole,  // the whole value
    kNone,   // nothing; the value is ignored
    kItems,  // the items of a list of exactly `item_count` values
};

using Invoker = BuiltinResult (*)(std::span<const Value> arguments, Diagnostics& diags);

// There is one row per builtin, found by find_builtin. The row tells arguments_for how to cut up
// the argument value, and it holds the call to make with the pieces.
struct BuiltinRow {
    ExprKind kind;  // supplies the name: the tree's key without its "fn::" prefix
    ArgumentShape shape;
    // This is read only for kItems rows, where the argument list must hold exactly this many
    // items.
    size_t item_count;
    // This is the error text used when the value does not fit the row's shape. Among the defined
    // shapes only kItems can fail, so every other row leaves it empty.
    std::string_view shape_error;
    // Each entry is a captureless lambda, which converts to this plain function pointer inside the
    // constexpr table. Each lambda indexes the span only within what arguments_for hands its row.
    Invoker invoke;
};

using Args = std::span<const Value>;

// clang-format off
constexpr std::array<BuiltinRow, 19> kBuiltins = {{
    {ExprKind::Abs,          ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_abs(a[0], d); }},
    {ExprKind::Ceil,         ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_ceil(a[0], d); }},
    {ExprKind::Floor,        ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_floor(a[0], d); }},
    {ExprKind::Max,          ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_max(a[0], d); }},
    {ExprKind::Min,          ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_min(a[0], d); }},
    {ExprKind::StringLen,    ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_string_len(a[0], d); }},
    {ExprKind::ToBase64,     ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_to_base64(a[0], d); }},
    {ExprKind::FromBase64,   ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_from_base64(a[0], d); }},
    {ExprKind::ToJSON,       ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_to_json(a[0], d); }},
    {ExprKind::DateFormat,   ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_date_format(a[0], d); }},
    {ExprKind::RandomString, ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_random_string(a[0], d); }},
    {ExprKind::Secret,       ArgumentShape::kWhole, 1, {},
     [](Args a, Diagnostics& d) { return builtin_secret(a[0], d); }},
    {ExprKind::Join,         ArgumentShape::kItems, 2, "join expects a list of [delimiter, list]",
     [](Args a, Diagnostics& d) { return builtin_join(a[0], a[1], d); }},
    {ExprKind::Split,        ArgumentShape::kItems, 2, "split expects a list of [delimiter, source]",
     [](Args a, Diagnostics& d) { return builtin_split(a[0], a[1], d); }},
    {ExprKind::Select,       ArgumentShape::kItems, 2, "select expects a list of [index, list]",
     [](Args a, Diagnostics& d) { return builtin_select(a[0], a[1], d); }},
    {ExprKind::Substring,    ArgumentShape::kItems, 3,
     "substring expects a list of [source, start, length]",
     [](Args a, Diagnostics& d) { return builtin_substring(a[0], a[1], a[2], d); }},
    {ExprKind::Uuid,         ArgumentShape::kNone,  0, {},
     [](Args, Diagnostics& d) { return builtin_uuid(d); }},
    {ExprKind::TimeUtc,      ArgumentShape::kNone,  0, {},
     [](Args, Diagnostics& d) { return builtin_time_utc(d); }},
    {ExprKind::TimeUnix,     ArgumentShape::kNone,  0, {},
     [](Args, Diagnostics& d) { return builtin_time_unix(d); }},
}};
// clang-format on

constexpr std::string_view kBuiltinPrefix = "fn::";

// This is a linear scan over every row. A key lacking the "fn::" prefix never matches, and the
// comparison is exact, so the name's case must match too.
const BuiltinRow* find_builtin(std::string_view name) {
    for (const BuiltinRow& row : kBuiltins) {
        const std::string_view key = builtin_key(row.kind);
        if (key.starts_with(kBuiltinPrefix) && key.substr(kBuiltinPrefix.size()) == name) {
            return &row;
        }
    }
    return nullptr;
}

// The arguments the row's builtin receives, or nothing when the value has the wrong shape.
std::optional<Args> arguments_for(const BuiltinRow& row, const Value& args) {
    switch (row.shape) {
        case ArgumentShape::kWhole:
            // This is a span of one over the caller's own value. It borrows `args`, so it is only
            // usable while that value lives.
            return Args(&args, 1);
        case ArgumentShape::kNone:
            return Args();
        case ArgumentShape::kItems:
            // A non-list and a list of the wrong length both fail. For example, join given three
            // items is rejected even if its first two items are valid.
            if (!args.is(ValueKind::List) || args.as_list().size() != row.item_count) {
                return std::nullopt;
            }
            // The items keep their list order, so for join item 0 is the delimiter and item 1 is
            // the list.
            return Args(args.as_list());
    }
    // This is reached only for a shape value outside the enum, since every case above returns.
    return std::nullopt;
}

}  // namespace

// The steps run in a fixed order: look the name up, check the shape, call, then judge the
// diagnostics. Any failure sets error and returns at once with value left empty.
BuiltinEvaluation evaluate_builtin(std::string_view name, const Value& args) {
    BuiltinEvaluation outcome;
    // A fresh list is made per call, so diagnostics from one evaluation never reach another's
    // error text.
    Diagnostics diags;
    const BuiltinRow* row = find_builtin(name);
    if (row == nullptr) {
        outcome.error = "unknown builtin function: " + std::string(name);
        return outcome;
    }
    const std::optional<Args> arguments = arguments_for(*row, args);
    if (!arguments) {
        outcome.error = std::string(row->shape_error);
        return outcome;
    }
    BuiltinResult result = row->invoke(*arguments, diags);
    // Errors win over a returned value, and warnings alone never fail the call. For select with
    // index 5 on a two-item list, the error becomes "builtin error: error: list index 5
    // out-of-bounds for list of length 2" plus the line break that diagnostics_text ends every
    // line with.
    if (has_errors(diags)) {
        outcome.error = "builtin error: " + diagnostics_text(diags);
    } else if (!result) {
        // Neither an error nor a value came back, and this case gets its own message, separate
        // from the builtin's diagnostics.
        outcome.error = "builtin returned no result";
    } else {
        outcome.value = std::move(result);
    }
    return outcome;
}

}  // namespace zelkor::core
