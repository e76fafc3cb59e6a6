// The schema-store reader, and token resolution over whatever store it accepts.
//
// The resolution must agree with the store it was read into: a type or function held under a
// key of its own package is found by that key, exactly and first; the alias index of a package
// leads every alias (as written, and in canonical form) to a type that carries it; and a type's
// alias in its own package always resolves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/packages.h"
#include "core/schema/store.h"

namespace {

using zelkor::core::PackageSchema;
using zelkor::core::SchemaStore;

std::string_view package_of(std::string_view token) {
    return token.substr(0, token.find(':'));
}

// Every type key of a package with the aliases it carries, as written and in canonical form.
struct AliasSets {
    std::unordered_set<std::string_view> written;
    std::unordered_set<std::string> canonical;
};

bool check_aliases(const SchemaStore& store, const std::string& package_key,
                   const PackageSchema& package) {
    std::unordered_map<std::string_view, AliasSets> sets;
    for (const auto& [key, type] : package.resources) {
        AliasSets& own = sets[key];
        for (const std::string& alias : type.aliases) {
            own.written.insert(alias);
            own.canonical.insert(zelkor::core::canonicalize_type_token(alias));
        }
    }
    for (const auto& [key, type] : package.resources) {
        for (const std::string& alias : type.aliases) {
            const auto written = package.alias_keys.find(alias);
            if (written == package.alias_keys.end() ||
                !sets[written->second].written.contains(alias)) {
                return false;
            }
            const std::string canonical = zelkor::core::canonicalize_type_token(alias);
            const auto by_canonical = package.canonical_alias_keys.find(canonical);
            if (by_canonical == package.canonical_alias_keys.end() ||
                !sets[by_canonical->second].canonical.contains(canonical)) {
                return false;
            }
            const bool resolved = zelkor::core::resolve_resource_type(store, alias).has_value();
            if (package_of(alias) == package_key && !resolved) return false;
        }
    }
    return true;
}

bool check_own_keys(const SchemaStore& store, const std::string& package_key,
                    const PackageSchema& package) {
    for (const auto& [key, type] : package.resources) {
        if (package_of(key) != package_key) continue;
        if (zelkor::core::lookup_resource_type(store, key) != &type) return false;
        if (zelkor::core::resolve_resource_type(store, key) != key) return false;
    }
    for (const auto& [key, function] : package.functions) {
        if (package_of(key) != package_key) continue;
        if (zelkor::core::lookup_function_type(store, key) != &function) return false;
        if (zelkor::core::resolve_function_token(store, key) != key) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    zelkor::core::SchemaStoreResult loaded = zelkor::core::parse_schema_store(text);
    if (!loaded.ok) return 0;
    const SchemaStore& store = loaded.store;
    for (const auto& [package_key, package] : store.packages) {
        zelkor::core::resolve_resource_type(store, package_key);
        zelkor::core::resolve_function_token(store, package_key);
        if (!check_own_keys(store, package_key, package) ||
            !check_aliases(store, package_key, package)) {
            __builtin_trap();
        }
    }
    return 0;
}
