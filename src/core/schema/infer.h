// Coarse static types of template values, and the lenient test of such a type against a type
// the schema store declares. Nothing is evaluated: the type comes from the expression's shape,
// and a reference to another resource's property takes that property's declared type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/keyed_hash.h"
#include "core/ast/expr.h"
#include "core/schema/store.h"

namespace zelkor::core {

// In this order, with the words of inferred_kind_word.
enum class InferredKind : uint8_t {
    Null,
    Boolean,
    String,
    Number,
    Integer,
    Array,
    Object,
    Asset,
    Archive,
    Resource,
    Any,
};

// As PropertyType: array levels around a leaf that is never Array.
struct InferredType {
    InferredKind leaf = InferredKind::Any;
    size_t array_depth = 0;

    InferredKind kind() const { return array_depth > 0 ? InferredKind::Array : leaf; }
    bool operator==(const InferredType&) const = default;
};

// "null", "boolean", ... "any"; an array is "array" whatever its element.
std::string_view inferred_kind_word(InferredKind kind);

// Resource logical name to the type token it is checked under. The names are the template's,
// and the map is only probed, so the hash is keyed.
using ResourceTypeMap =
    std::unordered_map<std::string, std::string, base::KeyedTextHash, std::equal_to<>>;

// What inference reads: the store and the template's resource types (both borrowed).
struct InferenceContext {
    const SchemaStore& store;
    const ResourceTypeMap& resource_types;
};

InferredType infer_expression_type(const InferenceContext& context, const Expr& expression);

// Object and Unknown become Any: a declared object says nothing about what a reference to it
// holds.
InferredType inferred_type_of_property(PropertyType declared);

// The entry under exactly `name`, or null.
const PropertyInfo* lookup_property_type(const PropertyInfoMap& properties, std::string_view name);

// True when `inferred` does not fit `declared` and the failure is one to report: failures where
// the declared type is Object or Unknown, or the inferred one is a whole resource, are not.
bool is_reported_mismatch(PropertyType declared, InferredType inferred);

}  // namespace zelkor::core
