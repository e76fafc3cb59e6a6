// The schema store: the catalogue of the resource types and invoke functions that a stack's
// packages offer, read from one JSON file. It is loaded by the call that needs it, read-only
// afterwards, and released when that call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zelkor::core {

// Hashing that accepts views, so every lookup probes with the caller's text without a copy.
struct SchemaTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using SchemaNameSet = std::unordered_set<std::string, SchemaTextHash, std::equal_to<>>;
template <typename Value>
using SchemaNameMap = std::unordered_map<std::string, Value, SchemaTextHash, std::equal_to<>>;

// The variants of a declared type, in their fixed order.
enum class PropertyKind : uint8_t {
    String,
    Number,
    Integer,
    Boolean,
    Array,
    Object,
    Asset,
    Archive,
    Unknown,
};

// A declared type. Arrays nest only through their element, so an array type is held as the
// number of array levels around a leaf that is never Array: `Array(Array(String))` is
// {String, 2}. Walking a type is then a loop, however deep the file nested it.
struct PropertyType {
    PropertyKind leaf = PropertyKind::Unknown;
    size_t array_depth = 0;

    PropertyKind kind() const { return array_depth > 0 ? PropertyKind::Array : leaf; }
    // The element type; only meaningful for an array.
    PropertyType element() const { return {leaf, array_depth - 1}; }
    bool operator==(const PropertyType&) const = default;
};

// "string", "number", ... "unknown"; an array is "array" whatever its element.
std::string_view property_kind_word(PropertyKind kind);

struct PropertyInfo {
    PropertyType type_;
    bool secret = false;
    // Only whether the property has a constant matters to any reader (a constant input need
    // not be set), so the constant itself is not kept. JSON null counts as none.
    bool has_const_value = false;
    bool required = false;
};

using PropertyInfoMap = SchemaNameMap<PropertyInfo>;

struct ResourceTypeInfo {
    SchemaNameSet properties;
    SchemaNameSet input_properties;
    SchemaNameSet output_properties;
    SchemaNameSet secret_properties;
    SchemaNameSet secret_input_properties;
    std::vector<std::string> aliases;  // order and duplicates kept
    PropertyInfoMap property_types;
    bool is_component = false;
    SchemaNameSet required_inputs;
    PropertyInfoMap input_property_types;
};

struct FunctionTypeInfo {
    PropertyInfoMap inputs;
    SchemaNameSet required_inputs;
    PropertyInfoMap outputs;
};

struct PackageSchema {
    std::string name;
    std::string version;
    SchemaNameMap<ResourceTypeInfo> resources;
    SchemaNameMap<FunctionTypeInfo> functions;
    // Derived from `resources` by index_aliases: every alias of the package's types, as written
    // and in canonical form, to the key of a type that carries it. Resolving a token that names
    // no type then costs two probes instead of a walk over every alias of a package, which a
    // large store and a project of many unresolved types would otherwise multiply.
    SchemaNameMap<std::string> alias_keys;
    SchemaNameMap<std::string> canonical_alias_keys;
};

struct SchemaStore {
    SchemaNameMap<PackageSchema> packages;
};

struct SchemaStoreResult {
    bool ok = false;
    SchemaStore store;
    std::string error;  // when !ok: the file error, or the JSON text with its position
};

// Reads the file whole as UTF-8 and parses it; nothing partial is returned.
SchemaStoreResult load_schema_store(const std::string& path);

// Parses the text of a store file. Errors read "<message> at line L column C".
SchemaStoreResult parse_schema_store(std::string_view text);

// Fills every package's alias maps from its resource types. parse_schema_store does this; a
// store assembled by other means must call it before tokens are resolved through aliases.
void index_aliases(SchemaStore& store);

// Exact lookups: the package is the token's first segment, then the whole token is probed in
// that package's resources or functions, byte for byte.
const ResourceTypeInfo* lookup_resource_type(const SchemaStore& store, std::string_view token);
const FunctionTypeInfo* lookup_function_type(const SchemaStore& store, std::string_view token);

// The key under which the store holds the resource type that a template names with `token`:
// the token itself, its canonical form, its unguarded slashed expansion, or the key of a type of
// the same package that carries a matching alias, first hit winning.
std::optional<std::string> resolve_resource_type(const SchemaStore& store, std::string_view token);

// The key under which the store holds the function named by `token` (the token, its canonical
// function form, or its canonical type form), else the canonical function form.
std::string resolve_function_token(const SchemaStore& store, std::string_view token);

}  // namespace zelkor::core
