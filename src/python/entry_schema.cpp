// complete_properties, get_resource_schema and type_check_project: questions answered from a
// schema store file, which each call loads for itself and drops before it returns.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/classify.h"
#include "core/packages.h"
#include "core/schema/store.h"
#include "core/type_check.h"
#include "python/classified_diagnostics.h"
#include "python/entries.h"
#include "python/py_ref.h"
#include "python/result.h"

namespace zelkor::python {

namespace {

// The outcome of finding a type for a schema query: a store that failed to load has raised.
struct TypeQuery {
    bool failed = false;
    core::SchemaStore store;
    const core::ResourceTypeInfo* type = nullptr;  // into `store`; null when not found
};

// Loads the store named by `schema_dir` and finds `resource_type` in it the way the type
// checker does. The result is returned through `query`, which must stay where it is while
// `type` is used.
void find_type(std::string_view resource_type, std::string_view schema_dir, TypeQuery& query) {
    core::SchemaStoreResult loaded = core::load_schema_store(std::string(schema_dir));
    if (!loaded.ok) {
        raise_with_text(PyExc_ValueError, "Failed to load schema: ", loaded.error);
        query.failed = true;
        return;
    }
    query.store = std::move(loaded.store);
    const std::optional<std::string> key = core::resolve_resource_type(query.store, resource_type);
    query.type = core::lookup_resource_type(
        query.store, key ? *key : core::canonicalize_type_token(resource_type));
}

// A set's names in byte order: the store keeps no order, and a fixed one makes answers stable.
std::vector<std::string_view> sorted_names(const core::SchemaNameSet& names) {
    std::vector<std::string_view> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
}

// {"type", "required", "secret"} of one property, after an optional "name".
PyRef property_dict(const core::PropertyInfo& info, const std::string* name) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict.get();
    const bool built =
        (name == nullptr || set_item(d, "name", text_object(*name))) &&
        set_item(d, "type", text_object(core::property_kind_word(info.type_.kind()))) &&
        set_item(d, "required", bool_object(info.required)) &&
        set_item(d, "secret", bool_object(info.secret));
    return built ? std::move(dict) : PyRef();
}

// Name to property dict, in byte order of the names.
PyRef property_map_dict(const core::PropertyInfoMap& properties) {
    std::vector<const core::PropertyInfoMap::value_type*> entries;
    for (const auto& entry : properties) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    for (const auto* entry : entries) {
        PyRef key = text_object(entry->first);
        PyRef value = property_dict(entry->second, nullptr);
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) {
            return PyRef();
        }
    }
    return dict;
}

PyRef schema_dict(const core::ResourceTypeInfo& type) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict.get();
    const bool built =
        set_item(d, "required", text_list(sorted_names(type.required_inputs))) &&
        set_item(d, "secret", text_list(sorted_names(type.secret_properties))) &&
        set_item(d, "aliases", text_list(type.aliases)) &&
        set_item(d, "is_component", bool_object(type.is_component)) &&
        set_item(d, "properties", property_map_dict(type.property_types)) &&
        set_item(d, "input_properties", property_map_dict(type.input_property_types)) &&
        set_item(d, "output_properties", text_list(sorted_names(type.output_properties)));
    return built ? std::move(dict) : PyRef();
}

// Required properties first, then the others, each group by the bytes of the names.
std::vector<const core::PropertyInfoMap::value_type*> completion_order(
    const core::PropertyInfoMap& properties) {
    std::vector<const core::PropertyInfoMap::value_type*> items;
    for (const auto& entry : properties) items.push_back(&entry);
    std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        if (a->second.required != b->second.required) return a->second.required;
        return a->first < b->first;
    });
    return items;
}

}  // namespace

PyObject* complete_properties_entry(const BoundArgs& args) {
    const std::optional<std::string_view> schema_dir = args.optional_text(1);
    if (!schema_dir) return PyList_New(0);
    TypeQuery query;
    find_type(args.text(0), *schema_dir, query);
    if (query.failed) return nullptr;
    if (query.type == nullptr) return PyList_New(0);
    return list_of(completion_order(query.type->input_property_types),
                   [](const auto* entry) { return property_dict(entry->second, &entry->first); })
        .release();
}

PyObject* get_resource_schema_entry(const BoundArgs& args) {
    const std::optional<std::string_view> schema_dir = args.optional_text(1);
    if (!schema_dir) Py_RETURN_NONE;
    TypeQuery query;
    find_type(args.text(0), *schema_dir, query);
    if (query.failed) return nullptr;
    if (query.type == nullptr) Py_RETURN_NONE;
    return schema_dict(*query.type).release();
}

PyObject* type_check_project_entry(const BoundArgs& args) {
    const std::optional<std::string_view> schema_dir = args.optional_text(1);
    std::optional<std::string> schema_path;
    if (schema_dir) schema_path.emplace(*schema_dir);
    base::CallAllowance allowance;
    const core::Diagnostics found =
        core::type_check_project(std::string(args.text(0)), schema_path, allowance);
    return classified_diagnostics_to_list(core::classify_diagnostics(found)).release();
}

}  // namespace zelkor::python
