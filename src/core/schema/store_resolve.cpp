// Lookups in the schema store and the resolution of tokens as templates write them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/packages.h"
#include "core/schema/store.h"

namespace zelkor::core {

namespace {

// The package of a token: the text before its first ':', or the whole token.
std::string_view package_of(std::string_view token) {
    return token.substr(0, token.find(':'));
}

const PackageSchema* find_package(const SchemaStore& store, std::string_view token) {
    const auto found = store.packages.find(package_of(token));
    return found == store.packages.end() ? nullptr : &found->second;
}

// The slashed rewriting of canonicalize_type_token without its guards, so that tokens of the
// engine's own package and tokens with a slashed middle get a slashed form too; none for other
// segment counts.
std::optional<std::string> unguarded_slashed_form(std::string_view token) {
    const std::vector<std::string_view> parts = split_on_char(token, ':');
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    const std::string_view module = parts.size() == 2 ? std::string_view("index") : parts[1];
    const std::string_view name = parts.back();
    std::string out(parts[0]);
    out.append(":").append(module).append("/");
    out.append(lowercase_first_char(name)).append(":").append(name);
    return out;
}

// The key of a type of the token's package that names the token among its aliases, directly or
// by canonical form. Which of several such types answers is not defined, so the index may keep
// any one of them.
std::optional<std::string> find_by_alias(const SchemaStore& store, std::string_view token,
                                         std::string_view canonical) {
    const PackageSchema* package = find_package(store, token);
    if (package == nullptr) return std::nullopt;
    if (const auto found = package->alias_keys.find(token); found != package->alias_keys.end())
        return found->second;
    if (const auto found = package->canonical_alias_keys.find(canonical);
        found != package->canonical_alias_keys.end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace

const ResourceTypeInfo* lookup_resource_type(const SchemaStore& store, std::string_view token) {
    const PackageSchema* package = find_package(store, token);
    if (package == nullptr) return nullptr;
    const auto found = package->resources.find(token);
    return found == package->resources.end() ? nullptr : &found->second;
}

const FunctionTypeInfo* lookup_function_type(const SchemaStore& store, std::string_view token) {
    const PackageSchema* package = find_package(store, token);
    if (package == nullptr) return nullptr;
    const auto found = package->functions.find(token);
    return found == package->functions.end() ? nullptr : &found->second;
}

void index_aliases(SchemaStore& store) {
    for (auto& entry : store.packages) {
        PackageSchema& package = entry.second;
        package.alias_keys.clear();
        package.canonical_alias_keys.clear();
        for (const auto& [key, type] : package.resources) {
            for (const std::string& alias : type.aliases) {
                package.alias_keys.try_emplace(alias, key);
                package.canonical_alias_keys.try_emplace(canonicalize_type_token(alias), key);
            }
        }
    }
}

std::optional<std::string> resolve_resource_type(const SchemaStore& store, std::string_view token) {
    if (lookup_resource_type(store, token) != nullptr) return std::string(token);
    std::string canonical = canonicalize_type_token(token);
    if (lookup_resource_type(store, canonical) != nullptr) return canonical;
    if (std::optional<std::string> expanded = unguarded_slashed_form(token);
        expanded && lookup_resource_type(store, *expanded) != nullptr) {
        return expanded;
    }
    return find_by_alias(store, token, canonical);
}

std::string resolve_function_token(const SchemaStore& store, std::string_view token) {
    if (lookup_function_type(store, token) != nullptr) return std::string(token);
    std::string function_form = canonicalize_function_token(token);
    if (lookup_function_type(store, function_form) != nullptr) return function_form;
    std::string type_form = canonicalize_type_token(token);
    if (lookup_function_type(store, type_form) != nullptr) return type_form;
    return function_form;
}

}  // namespace zelkor::core
