#include <Python.h>

#include <array>
#include <exception>
#include <new>
#include <utility>

#include "python/args.h"
#include "python/docstrings.h"
#include "python/entries.h"

namespace zelkor::python {

namespace {

using K = ParamKind;

struct ModuleFunction {
    FunctionSpec spec;
    // Null while the function's body is not built yet; such a function is not registered.
    EntryBody body;
};

// Parameter lists. Every parameter is positional-or-keyword.
constexpr ParamSpec kSource[] = {{"source", K::kText, true}};
constexpr ParamSpec kDir[] = {{"dir", K::kText, true}};
constexpr ParamSpec kSourceFilename[] = {{"source", K::kText, true}, {"filename", K::kText, true}};
constexpr ParamSpec kPreprocess[] = {
    {"source", K::kText, true}, {"filename", K::kText, true}, {"context", K::kTextMap, true}};
constexpr ParamSpec kBuiltin[] = {{"name", K::kText, true}, {"args", K::kAny, true}};
constexpr ParamSpec kStrInvoke[] = {{"token", K::kText, true}, {"args", K::kAny, true}};
constexpr ParamSpec kIndexOne[] = {{"data", K::kBytes, true}, {"targets", K::kTextSequence, false}};
constexpr ParamSpec kIndexMany[] = {{"docs", K::kBytesSequence, true},
                                    {"targets", K::kTextSequence, false},
                                    {"parallel", K::kCount, false}};
constexpr ParamSpec kPlan[] = {{"project_dir", K::kText, true},
                               {"jinja_context", K::kTextMap, false}};
constexpr ParamSpec kGraph[] = {{"project_dir", K::kText, true},
                                {"stack", K::kText, true},
                                {"organization", K::kText, false},
                                {"jinja_context", K::kTextMap, false},
                                {"schema_dir", K::kOptionalText, false}};
constexpr ParamSpec kLineage[] = {
    {"project_dir", K::kText, true},         {"stack", K::kText, true},
    {"organization", K::kText, false},       {"jinja_context", K::kTextMap, false},
    {"schema_dir", K::kOptionalText, false}, {"default_bq_project", K::kOptionalText, false}};
constexpr ParamSpec kProjectDir[] = {{"project_dir", K::kText, true}};
constexpr ParamSpec kTypeCheck[] = {{"project_dir", K::kText, true},
                                    {"schema_dir", K::kOptionalText, false}};
constexpr ParamSpec kSchemaQuery[] = {{"resource_type", K::kText, true},
                                      {"schema_dir", K::kOptionalText, false}};

// The registration order is fixed: it is also the order of the names in __all__. A row's body
// stays null until the function is built.
const std::array<ModuleFunction, 18> kModuleFunctions = {{
    {{"parse_template", kSource, kParseTemplateDoc}, &parse_template_entry},
    {{"load_project", kDir, kLoadProjectDoc}, &load_project_entry},
    {{"discover_project_files", kDir, kDiscoverDoc}, &discover_project_files_entry},
    {{"has_jinja_blocks", kSource, kHasJinjaDoc}, &has_jinja_blocks_entry},
    {{"strip_jinja_blocks", kSource, kStripJinjaDoc}, &strip_jinja_blocks_entry},
    {{"validate_jinja", kSourceFilename, kValidateJinjaDoc}, &validate_jinja_entry},
    {{"preprocess_jinja", kPreprocess, kPreprocessDoc}, &preprocess_jinja_entry},
    {{"evaluate_builtin", kBuiltin, kEvaluateBuiltinDoc}, &evaluate_builtin_entry},
    {{"evaluate_str_invoke", kStrInvoke, kStrInvokeDoc}, &evaluate_str_invoke_entry},
    {{"index_checkpoint", kIndexOne, kIndexCheckpointDoc}, &index_checkpoint_entry},
    {{"index_checkpoints", kIndexMany, kIndexCheckpointsDoc}, &index_checkpoints_entry},
    {{"create_execution_plan", kPlan, kPlanDoc}, &create_execution_plan_entry},
    {{"export_dependency_graph", kGraph, kGraphDoc}, &export_dependency_graph_entry},
    {{"export_sql_lineage", kLineage, kLineageDoc}, &export_sql_lineage_entry},
    {{"validate_and_classify", kProjectDir, kValidateDoc}, &validate_and_classify_entry},
    {{"type_check_project", kTypeCheck, kTypeCheckDoc}, &type_check_project_entry},
    {{"complete_properties", kSchemaQuery, kCompleteDoc}, &complete_properties_entry},
    {{"get_resource_schema", kSchemaQuery, kSchemaDoc}, &get_resource_schema_entry},
}};

// Binds, converts and runs one call. No C++ exception may cross into the interpreter: running
// out of memory becomes MemoryError, as it is when the interpreter itself runs out, and any other
// fault becomes the internal-fault exception.
PyObject* call_function(const ModuleFunction& function, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    try {
        BoundArgs bound;
        if (!bind_arguments(function.spec, args, nargs, kwnames, bound)) return nullptr;
        return function.body(bound);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_internal_fault(error.what());
    } catch (...) {
        raise_internal_fault("unknown internal error");
    }
    return nullptr;
}

// One C entry point per table row, so the interpreter's fast calling convention reaches the
// row without a lookup.
template <size_t Index>
PyObject* function_trampoline(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return call_function(kModuleFunctions[Index], args, nargs, kwnames);
}

template <size_t... Index>
constexpr std::array<PyMethodDef, sizeof...(Index)> make_method_defs(
    std::index_sequence<Index...>) {
    return {{PyMethodDef{
        kModuleFunctions[Index].spec.name,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_trampoline<Index>)),
        METH_FASTCALL | METH_KEYWORDS, kModuleFunctions[Index].spec.doc}...}};
}

// The method records must outlive every function object made from them, so they are static.
std::array<PyMethodDef, kModuleFunctions.size()> kMethodDefs =
    make_method_defs(std::make_index_sequence<kModuleFunctions.size()>());

// Appends `name` to the module's __all__, creating the list first when the module has none.
bool append_to_all(PyObject* module, PyObject* name) {
    PyObject* all = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) return false;
    PyRef all_ref(all);
    if (!all_ref) {
        all_ref = PyRef(PyList_New(0));
        if (!all_ref || PyObject_SetAttrString(module, "__all__", all_ref.get()) < 0) {
            return false;
        }
    }
    if (PyList_Check(all_ref.get()) && PyList_Append(all_ref.get(), name) == 0) return true;
    PyErr_Clear();
    raise_internal_fault("failed to add a function name to __all__");
    return false;
}

// The execution step: adds every built function to the module, in table order.
int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        raise_not_instance(module, "PyModule");
        return -1;
    }
    PyRef module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (size_t index = 0; index < kModuleFunctions.size(); ++index) {
        if (kModuleFunctions[index].body == nullptr) continue;
        PyRef function(PyCFunction_NewEx(&kMethodDefs[index], module, module_name.get()));
        if (!function) return -1;
        PyRef name(PyObject_GetAttrString(function.get(), "__name__"));
        if (!name) return -1;
        if (!append_to_all(module, name.get())) return -1;
        if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return -1;
    }
    return 0;
}

PyModuleDef_Slot kModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "The native Python module.",
    0,
    nullptr,
    kModuleSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace zelkor::python

PyMODINIT_FUNC PyInit__native() {
    return PyModuleDef_Init(&zelkor::python::kModuleDef);
}
