// The schema-store reader, and token resolution over whatever store it accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/schema/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    zelkor::core::SchemaStoreResult loaded = zelkor::core::parse_schema_store(text);
    if (!loaded.ok) return 0;
    const zelkor::core::SchemaStore& store = loaded.store;
    for (const auto& [package_name, package] : store.packages) {
        zelkor::core::resolve_resource_type(store, package_name);
        zelkor::core::resolve_function_token(store, package_name);
        for (const auto& [key, resource] : package.resources) {
            zelkor::core::resolve_resource_type(store, key);
            for (const std::string& alias : resource.aliases) {
                zelkor::core::resolve_resource_type(store, alias);
            }
        }
        for (const auto& [key, function] : package.functions) {
            zelkor::core::lookup_function_type(store, key);
            zelkor::core::resolve_function_token(store, key);
        }
    }
    return 0;
}
