#include "core/schema/infer.h"

#include <array>
#include <cmath>

namespace zelkor::core {

namespace {

InferredType leaf_type(InferredKind kind) {
    return {kind, 0};
}

InferredType number_type(double value) {
    const bool integral = std::isfinite(value) && std::trunc(value) == value;
    return leaf_type(integral ? InferredKind::Integer : InferredKind::Number);
}

// ${name...}: the resource itself, the declared type of its property, or Any for everything
// that is not a resource or that the store does not describe. Steps after the second are not
// followed: a property's declared type stands for what is inside it.
InferredType reference_type(const InferenceContext& context, const PropertyAccess& access) {
    const std::vector<PropertyAccessor>& steps = access.accessors;
    if (steps.empty()) return leaf_type(InferredKind::Any);
    const auto* resource = steps[0].as<accessor::Name>();
    if (resource == nullptr) return leaf_type(InferredKind::Any);
    const auto token = context.resource_types.find(resource->text);
    if (token == context.resource_types.end()) return leaf_type(InferredKind::Any);
    if (steps.size() == 1) return leaf_type(InferredKind::Resource);
    const ResourceTypeInfo* type = lookup_resource_type(context.store, token->second);
    const auto* property = steps[1].as<accessor::Name>();
    if (type == nullptr || property == nullptr) return leaf_type(InferredKind::Any);
    const PropertyInfo* info = lookup_property_type(type->property_types, property->text);
    if (info == nullptr) return leaf_type(InferredKind::Any);
    return inferred_type_of_property(info->type_);
}

// The type of an expression that is not a list or a secret (which only wrap another type).
InferredType wrapped_free_type(const InferenceContext& context, const Expr& expression) {
    switch (expression.kind()) {
        case ExprKind::Null:
            return leaf_type(InferredKind::Null);
        case ExprKind::Bool:
            return leaf_type(InferredKind::Boolean);
        case ExprKind::Number:
            return number_type(expression.as<expr::Number>()->value);
        case ExprKind::String:
        case ExprKind::Interpolate:
        case ExprKind::Join:
        case ExprKind::ToJSON:
        case ExprKind::ToBase64:
        case ExprKind::FromBase64:
        case ExprKind::ReadFile:
        case ExprKind::Substring:
        case ExprKind::TimeUtc:
        case ExprKind::Uuid:
        case ExprKind::RandomString:
        case ExprKind::DateFormat:
            return leaf_type(InferredKind::String);
        case ExprKind::Symbol:
            return reference_type(context, expression.as<expr::Symbol>()->access);
        case ExprKind::Object:
            return leaf_type(InferredKind::Object);
        case ExprKind::Split:
            return {InferredKind::String, 1};
        case ExprKind::Abs:
        case ExprKind::Floor:
        case ExprKind::Ceil:
        case ExprKind::Max:
        case ExprKind::Min:
        case ExprKind::TimeUnix:
            return leaf_type(InferredKind::Number);
        case ExprKind::StringLen:
            return leaf_type(InferredKind::Integer);
        case ExprKind::StringAsset:
        case ExprKind::FileAsset:
        case ExprKind::RemoteAsset:
            return leaf_type(InferredKind::Asset);
        case ExprKind::FileArchive:
        case ExprKind::RemoteArchive:
        case ExprKind::AssetArchive:
            return leaf_type(InferredKind::Archive);
        default:  // invoke, select, starlark: only running them would tell
            return leaf_type(InferredKind::Any);
    }
}

// Whether an inferred leaf fits a declared leaf-level type (which may still be an array).
bool leaf_fits(InferredKind inferred, PropertyKind declared) {
    using P = PropertyKind;
    switch (inferred) {
        case InferredKind::Null:
        case InferredKind::Any:
            return true;
        case InferredKind::Boolean:
            return declared == P::String || declared == P::Boolean;
        case InferredKind::String:
            return declared == P::String;
        case InferredKind::Number:
        case InferredKind::Integer:
            return declared == P::String || declared == P::Number || declared == P::Integer;
        case InferredKind::Object:
            return declared == P::Object || declared == P::Unknown;
        case InferredKind::Asset:
        case InferredKind::Archive:
            return declared == P::Asset || declared == P::Archive;
        case InferredKind::Resource:
            return declared == P::String;
        case InferredKind::Array:
            return false;  // arrays are stepped through before a leaf is compared
    }
    return false;
}

}  // namespace

std::string_view inferred_kind_word(InferredKind kind) {
    static constexpr std::array<std::string_view, 11> kWords = {
        "null",   "boolean", "string",  "number",   "integer", "array",
        "object", "asset",   "archive", "resource", "any"};
    return kWords[static_cast<size_t>(kind)];
}

InferredType infer_expression_type(const InferenceContext& context, const Expr& expression) {
    // Lists take the type of their first element and secrets that of their argument; walking
    // down them in a loop keeps deep lists off the C++ stack.
    size_t array_depth = 0;
    const Expr* current = &expression;
    for (;;) {
        if (const auto* list = current->as<expr::List>()) {
            ++array_depth;
            if (list->items.empty()) return {InferredKind::Any, array_depth};
            current = &list->items.front();
            continue;
        }
        if (const auto* secret = current->as<expr::Secret>()) {
            if (!secret->argument) return {InferredKind::Null, array_depth};
            current = secret->argument.get();
            continue;
        }
        InferredType inner = wrapped_free_type(context, *current);
        inner.array_depth += array_depth;
        return inner;
    }
}

InferredType inferred_type_of_property(PropertyType declared) {
    switch (declared.leaf) {
        case PropertyKind::String:
            return {InferredKind::String, declared.array_depth};
        case PropertyKind::Number:
            return {InferredKind::Number, declared.array_depth};
        case PropertyKind::Integer:
            return {InferredKind::Integer, declared.array_depth};
        case PropertyKind::Boolean:
            return {InferredKind::Boolean, declared.array_depth};
        case PropertyKind::Asset:
            return {InferredKind::Asset, declared.array_depth};
        case PropertyKind::Archive:
            return {InferredKind::Archive, declared.array_depth};
        default:  // Object, Unknown (Array never is a leaf)
            return {InferredKind::Any, declared.array_depth};
    }
}

const PropertyInfo* lookup_property_type(const PropertyInfoMap& properties, std::string_view name) {
    const auto found = properties.find(name);
    return found == properties.end() ? nullptr : &found->second;
}

bool is_reported_mismatch(PropertyType declared, InferredType inferred) {
    while (inferred.array_depth > 0 && declared.array_depth > 0) {
        --inferred.array_depth;
        --declared.array_depth;
    }
    const PropertyKind declared_kind = declared.kind();
    const InferredKind inferred_kind = inferred.kind();
    // An inferred array left over means the declared side ran out of array levels.
    const bool fits =
        inferred_kind != InferredKind::Array && leaf_fits(inferred_kind, declared_kind);
    if (fits) return false;
    const bool lenient = declared_kind == PropertyKind::Object ||
                         declared_kind == PropertyKind::Unknown ||
                         inferred_kind == InferredKind::Resource;
    return !lenient;
}

}  // namespace zelkor::core
