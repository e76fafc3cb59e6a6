// load_project and discover_project_files: a project directory's files and its merged summary.
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/multi_file.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/py_ref.h"
#include "python/result.h"

namespace zelkor::python {

namespace {

// Paths are bytes; their text form replaces every invalid sequence by U+FFFD.
PyRef path_object(std::string_view path) {
    // Invalid bytes never fail the conversion; for example, a lone 0xFF byte in a path becomes
    // U+FFFD.
    return text_object(base::decode_utf8_lossy(path));
}

PyRef path_list(const std::vector<std::string>& paths) {
    // Paths keep their order; a failed conversion makes the whole list fail.
    return list_of(paths, path_object);
}

void raise_discovery_error(std::string_view error) {
    // Both entries raise the same ValueError prefix, followed by the discovery's error text.
    raise_with_text(PyExc_ValueError, "Failed to discover project files: ", error);
}

// Each resource name the map holds, in resource order, mapped to its file; a repeated name
// keeps its first position.
PyRef resource_source_map(const std::vector<std::string_view>& names,
                          const core::SourceMap& source_map) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    for (std::string_view name : names) {
        const std::string* file = source_map.file_of(name);
        // Names the source map does not know are left out, so the dict can have fewer keys than
        // resources.
        if (file == nullptr) continue;
        PyRef key = text_object(name);
        PyRef value = text_object(*file);
        // For a repeated name, PyDict_SetItem overwrites the value but keeps the key's first
        // insertion position. For example, names a, b, a give the keys a, b in that order.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) {
            return PyRef();
        }
    }
    return dict;
}

PyRef project_summary(const core::LoadedProject& project, size_t file_count) {
    const core::Template& merged = project.template_;
    // Computed once, so "resource_names" and the keys of "source_map" follow the same order.
    const std::vector<std::string_view> names = core::resource_name_list(merged);
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict.get();
    const bool built =
        set_item(d, "resource_count", count_object(merged.resources.size())) &&
        set_item(d, "variable_count", count_object(merged.variables.size())) &&
        set_item(d, "output_count", count_object(merged.outputs.size())) &&
        set_item(d, "component_count", count_object(merged.components.size())) &&
        set_item(d, "resource_names", text_list(names)) &&
        set_item(d, "source_map", resource_source_map(names, project.source_map)) &&
        set_item(d, "diagnostics", diagnostics_to_list(project.diagnostics)) &&
        set_item(d, "has_errors", bool_object(core::has_errors(project.diagnostics))) &&
        set_item(d, "file_count", count_object(file_count));
    // An empty PyRef on any failure, with the Python error left set by the step that failed.
    return built ? std::move(dict) : PyRef();
}

PyRef project_files(const core::ProjectFiles& files) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    const bool built = set_item(dict.get(), "main_file", path_object(files.main)) &&
                       set_item(dict.get(), "additional_files", path_list(files.extras)) &&
                       set_item(dict.get(), "file_count", count_object(1 + files.extras.size()));
    return built ? std::move(dict) : PyRef();
}

}  // namespace

PyObject* load_project_entry(const BoundArgs& args) {
    const std::string directory(args.text(0));
    // Discovery runs first, so that a bad directory raises instead of returning a summary.
    const core::DiscoverResult discovered = core::discover_files(directory);
    if (!discovered.ok) {
        raise_discovery_error(discovered.error);
        return nullptr;
    }
    // Loading discovers again; the count reported is that of the first discovery.
    base::CallAllowance allowance;
    // Load problems do not raise; they are reported under "diagnostics" and "has_errors".
    const core::LoadedProject project = core::load_multi_file_project(directory, allowance);
    return project_summary(project, 1 + discovered.files.extras.size()).release();
}

PyObject* discover_project_files_entry(const BoundArgs& args) {
    // The same discovery as load_project_entry, but it returns only the files it found, without
    // loading them.
    const core::DiscoverResult discovered = core::discover_files(std::string(args.text(0)));
    if (!discovered.ok) {
        raise_discovery_error(discovered.error);
        return nullptr;
    }
    return project_files(discovered.files).release();
}

}  // namespace zelkor::python
