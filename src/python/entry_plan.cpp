// create_execution_plan: a project's config entries, variables and resources in dependency
// order, with their levels and expression trees, for a caller that runs the project itself.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/packages.h"
#include "core/plan.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/expr_dicts.h"
#include "python/jinja_context.h"
#include "python/result.h"
#include "python/shared_texts.h"

namespace zelkor::python {

namespace {

// The render facts of the caller's context; the working and root directories default to the
// project directory. The context's own project name and project directory are not used: the
// name comes from the main file and the directory is always the argument.
core::PlanRenderContext render_context(const std::string& project_dir, const TextMap& context) {
    JinjaContextSplit split = split_jinja_context(context);
    core::PlanRenderContext render;
    render.stack_name = split.stack_name.value_or("");
    render.cwd = split.cwd.value_or(project_dir);
    render.organization = split.organization.value_or("");
    render.root_directory = split.root_directory.value_or(project_dir);
    render.config = std::move(split.config);
    render.extra_variables = std::move(split.extra_variables);
    return render;
}

PyRef optional_expr_dict(const std::optional<core::Expr>& expression) {
    return expression ? expr_to_dict(*expression) : PyRef::borrow(Py_None);
}

PyRef optional_bool_object(const std::optional<bool>& flag) {
    return flag ? bool_object(*flag) : PyRef::borrow(Py_None);
}

PyRef get_dict(const core::Box<core::ResourceGet>& get) {
    if (!get) return PyRef::borrow(Py_None);
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    const bool built = set_item(dict.get(), "id", expr_to_dict(get->id)) &&
                       set_item(dict.get(), "state", named_exprs_to_list(get->state, "k", "v"));
    return built ? std::move(dict) : PyRef();
}

// The node dict of each kind of declaration, keys in their fixed order.
struct NodeDict {
    std::string_view name;
    size_t level;
    SharedTexts& names;

    PyRef operator()(const core::ConfigParameter* config) const {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built = set_item(d, "kind", names.get("config")) &&
                           set_item(d, "name", names.get(name)) &&
                           set_item(d, "type", optional_text_object(config->type)) &&
                           set_item(d, "secret", optional_bool_object(config->secret)) &&
                           set_item(d, "level", count_object(level)) &&
                           set_item(d, "default", optional_expr_dict(config->default_)) &&
                           set_item(d, "value", optional_expr_dict(config->value));
        return built ? std::move(dict) : PyRef();
    }

    PyRef operator()(const core::Expr* value) const {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built =
            set_item(d, "kind", names.get("variable")) && set_item(d, "name", names.get(name)) &&
            set_item(d, "value", expr_to_dict(*value)) && set_item(d, "level", count_object(level));
        return built ? std::move(dict) : PyRef();
    }

    PyRef operator()(const core::TemplateResource* resource) const {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built =
            set_item(d, "kind", names.get("resource")) && set_item(d, "name", names.get(name)) &&
            set_item(d, "type_token", text_object(core::canonicalize_type_token(resource->type))) &&
            set_item(d, "level", count_object(level)) &&
            set_item(d, "resource_name", optional_text_object(resource->name)) &&
            // The plan knows no components and no schema, so these three stay empty.
            set_item(d, "is_component", bool_object(false)) &&
            set_item(d, "properties", properties_to_py(resource->properties)) &&
            set_item(d, "options", options_to_dict(resource->options)) &&
            set_item(d, "output_properties", PyRef(PyList_New(0))) &&
            set_item(d, "property_types", PyRef(PyDict_New())) &&
            set_item(d, "get", get_dict(resource->get));
        return built ? std::move(dict) : PyRef();
    }
};

PyRef node_list(const core::PreparedPlan& plan, SharedTexts& names) {
    return list_of(core::plan_nodes(plan), [&names](const core::PlanNode& node) {
        return std::visit(NodeDict{node.name, node.level, names}, node.declaration);
    });
}

// Every entry of the project's source map; its order is the map's own.
PyRef source_map_dict(const core::SourceMap& source_map, SharedTexts& names) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    for (const auto& [name, file] : source_map.table()) {
        if (!names.set(dict.get(), name, names.get(file))) return PyRef();
    }
    return dict;
}

PyRef name_list(const auto& texts, SharedTexts& names) {
    return list_of(texts, [&names](const std::string& name) { return names.get(name); });
}

PyRef dependencies_dict(const core::OwnedEvalGraph::DependencyMap& dependencies,
                        SharedTexts& names) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    for (const auto& [name, depends_on] : dependencies) {
        if (!names.set(dict.get(), name, name_list(depends_on, names))) return PyRef();
    }
    return dict;
}

// Every node name shows up in the nodes, the levels, the dependency map (as key and in the lists
// of its dependents) and the source map: one object serves them all.
PyRef plan_dict(const core::PreparedPlan& plan) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict.get();
    SharedTexts names;
    const bool built =
        set_item(d, "project_name", text_object(plan.project_name)) &&
        set_item(d, "nodes", node_list(plan, names)) &&
        set_item(d, "outputs",
                 named_exprs_to_list(plan.project.template_.outputs, "name", "value")) &&
        set_item(d, "source_map", source_map_dict(plan.project.source_map, names)) &&
        set_item(d, "diagnostics", diagnostics_to_list(plan.diagnostics)) &&
        set_item(d, "levels",
                 list_of(plan.levels,
                         [&names](const std::vector<std::string>& level) {
                             return name_list(level, names);
                         })) &&
        set_item(d, "dependencies", dependencies_dict(plan.graph.dependencies, names));
    return built ? std::move(dict) : PyRef();
}

}  // namespace

PyObject* create_execution_plan_entry(const BoundArgs& args) {
    const std::string project_dir(args.text(0));
    std::optional<core::PlanRenderContext> render;
    if (PyObject* context_object = args.object(1)) {
        TextMap context;
        if (!read_text_map(context_object, context)) return nullptr;
        render = render_context(project_dir, context);
    }
    base::CallAllowance allowance;
    const core::PreparePlanResult prepared =
        core::prepare_execution_plan(project_dir, render ? &*render : nullptr, allowance);
    if (!prepared.ok) {
        raise_with_text(PyExc_ValueError, "", prepared.error);
        return nullptr;
    }
    return plan_dict(prepared.plan).release();
}

}  // namespace zelkor::python
