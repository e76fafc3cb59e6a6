/*
 * Converts expression trees, invoke calls, property accessors, resource properties and resource
 * options into nested Python dicts and lists. expr_to_dict writes the kind's tag from kExprTags
 * under "t", then a PayloadKeys visitor adds that kind's own keys and recurses through
 * expr_to_dict for child expressions; an Invoke is diverted to invoke_to_dict before the visitor
 * runs. Option records go through tables of OptionRow, where each row reads one member through a
 * member pointer and writes its key only when the field is present. options_dict walks a table in
 * order, so a dict's key order is its table's order. Every builder returns an empty PyRef as soon
 * as one insertion fails, and the partly built dict is released with it.
 */
#include "python/expr_dicts.h"

#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include "core/packages.h"
#include "python/convert.h"
#include "python/result.h"

namespace zelkor::python {

namespace {

using core::Expr;
using core::ExprKind;
namespace expr = core::expr;

// The "t" of each kind, indexed by the kind's number. Callers dispatch on these words, so they
// are fixed: the builtins go by their own names, the plain kinds by short ones.
constexpr const char* kExprTags[] = {
    "null",      "bool",        "number",      "string",        "interp",       "sym",
    "list",      "obj",         "invoke",      "join",          "select",       "split",
    "toJSON",    "toBase64",    "fromBase64",  "secret",        "readFile",     "abs",
    "floor",     "ceil",        "max",         "min",           "stringLen",    "substring",
    "timeUtc",   "timeUnix",    "uuid",        "randomString",  "dateFormat",   "stringAsset",
    "fileAsset", "remoteAsset", "fileArchive", "remoteArchive", "assetArchive", "starlark",
};
// Adding a kind without a tag fails to compile here. The assert checks only the count, though, so
// the tags must still follow the kinds' numbering by hand.
static_assert(std::size(kExprTags) == core::kExprKindCount);

// Wrapping the result at once lets every early return in the builders release the dict. A null
// from PyDict_New passes straight through, and each caller returns it unchanged.
PyRef new_dict() {
    return PyRef(PyDict_New());
}

// A required child held in a Box; an absent one reads as the Null expression, which is what
// the parser stores for a missing argument anyway.
PyRef boxed_to_dict(const core::Box<Expr>& child) {
    return child ? expr_to_dict(*child) : expr_to_dict(Expr());
}

// Accessors keep their path order, one accessor_to_dict dict each.
PyRef access_to_list(const core::PropertyAccess& access) {
    return list_of(access.accessors, accessor_to_dict);
}

PyRef interpolation_part_to_dict(const core::InterpolationPart& part) {
    PyRef dict = new_dict();
    if (!dict) return dict;
    // A part with no access path is text only, and its "a" is None rather than an empty list.
    const bool built =
        set_item(dict.get(), "text", text_object(part.text)) &&
        set_item(dict.get(), "a",
                 part.access ? access_to_list(*part.access) : PyRef::borrow(Py_None));
    // On failure the local dict goes out of scope here, so no half-filled dict reaches the caller.
    return built ? std::move(dict) : PyRef();
}

PyRef object_entry_to_dict(const expr::ObjectEntry& entry) {
    PyRef dict = new_dict();
    if (!dict) return dict;
    // The && chain short-circuits: if "k" fails, the value expression is never converted.
    const bool built = set_item(dict.get(), "k", expr_to_dict(entry.key)) &&
                       set_item(dict.get(), "v", expr_to_dict(entry.value));
    return built ? std::move(dict) : PyRef();
}

PyRef asset_entry_to_dict(const expr::AssetArchiveEntry& entry) {
    PyRef dict = new_dict();
    if (!dict) return dict;
    // An asset entry's key is plain text, while an object entry's key at "k" is a whole expression
    // dict.
    const bool built = set_item(dict.get(), "k", text_object(entry.name)) &&
                       set_item(dict.get(), "v", expr_to_dict(entry.value));
    return built ? std::move(dict) : PyRef();
}

PyRef expr_list(const std::vector<Expr>& items) {
    return list_of(items, expr_to_dict);
}

// The keys after "t" of each kind. Each adds its keys to `dict` in their fixed order and
// returns false with the exception set when an insertion fails.
struct PayloadKeys {
    // This points at the dict that expr_to_dict owns; the visitor only fills it and never releases
    // it.
    PyObject* dict;

    // Null adds nothing after "t", so it comes out as {"t": "null"}.
    bool operator()(const expr::Null&) const { return true; }
    bool operator()(const expr::Bool& node) const {
        return set_item(dict, "v", bool_object(node.value));
    }
    bool operator()(const expr::Number& node) const {
        return set_item(dict, "v", number_to_py(node.value));
    }
    bool operator()(const expr::String& node) const {
        return set_item(dict, "v", text_object(node.value));
    }
    bool operator()(const expr::Interpolate& node) const {
        return set_item(dict, "parts", list_of(node.parts, interpolation_part_to_dict));
    }
    bool operator()(const expr::Symbol& node) const {
        return set_item(dict, "a", access_to_list(node.access));
    }
    bool operator()(const expr::List& node) const {
        return set_item(dict, "items", expr_list(node.items));
    }
    bool operator()(const expr::Object& node) const {
        return set_item(dict, "entries", list_of(node.entries, object_entry_to_dict));
    }
    // expr_to_dict diverts Invoke before visiting, but std::visit still needs an overload for
    // every alternative.
    bool operator()(const expr::Invoke&) const {
        return true;  // built apart by invoke_to_dict
    }
    bool operator()(const expr::Join& node) const {
        return set_item(dict, "sep", boxed_to_dict(node.delimiter)) &&
               set_item(dict, "vals", boxed_to_dict(node.values));
    }
    bool operator()(const expr::Select& node) const {
        return set_item(dict, "idx", boxed_to_dict(node.index)) &&
               set_item(dict, "vals", boxed_to_dict(node.values));
    }
    bool operator()(const expr::Split& node) const {
        return set_item(dict, "sep", boxed_to_dict(node.delimiter)) &&
               set_item(dict, "src", boxed_to_dict(node.source));
    }
    // A single overload serves every Unary kind, so these builtins share the one shape {"t",
    // "arg"} and differ only in their tag.
    template <ExprKind K>
    bool operator()(const expr::Unary<K>& node) const {
        return set_item(dict, "arg", boxed_to_dict(node.argument));
    }
    bool operator()(const expr::Substring& node) const {
        return set_item(dict, "src", boxed_to_dict(node.source)) &&
               set_item(dict, "start", boxed_to_dict(node.start)) &&
               set_item(dict, "len", boxed_to_dict(node.length));
    }
    bool operator()(const expr::AssetArchive& node) const {
        return set_item(dict, "entries", list_of(node.entries, asset_entry_to_dict));
    }
    // Here "invoke" is a text, not a nested invoke dict.
    bool operator()(const expr::Starlark& node) const {
        return set_item(dict, "invoke", text_object(node.invoke)) &&
               set_item(dict, "input", boxed_to_dict(node.input));
    }
};

// The value forms of the option fields, chosen by the field's type.
PyRef option_value(const Expr& expression) {
    return expr_to_dict(expression);
}
PyRef option_value(bool flag) {
    return bool_object(flag);
}
PyRef option_value(const std::string& text) {
    return text_object(text);
}
PyRef option_value(const std::vector<std::string>& texts) {
    return text_list(texts);
}
// This is declared ahead of add_if_present because that template's unqualified call sees only
// overloads already declared. It is defined after kTimeoutRows, which it uses.
PyRef option_value(const core::CustomTimeouts& timeouts);

// These pairs let one template treat Box and optional fields alike.
template <class T>
bool is_present(const core::Box<T>& field) {
    return field.has_value();
}
template <class T>
bool is_present(const std::optional<T>& field) {
    return field.has_value();
}
template <class T>
const T& present_value(const core::Box<T>& field) {
    return *field;
}
template <class T>
const T& present_value(const std::optional<T>& field) {
    return *field;
}

// One row of an option table: the key and the function that adds the field when present.
template <class Record>
struct OptionRow {
    const char* key;
    // Receives the row's own key, so a single instantiation per member serves whatever key the
    // table gives it.
    bool (*add)(PyObject* dict, const char* key, const Record& record);
};

template <auto Member, class Record>
bool add_if_present(PyObject* dict, const char* key, const Record& record) {
    // Member is a pointer to a data member, which fixes both the field that is read and its type.
    const auto& field = record.*Member;
    // An absent field returns true without writing anything, so its key is left out of the dict
    // instead of being set to None.
    return !is_present(field) || set_item(dict, key, option_value(present_value(field)));
}

// N is deduced from the table's array type, so a table can grow without changing any call.
template <class Record, size_t N>
PyRef options_dict(const Record& record, const OptionRow<Record> (&rows)[N]) {
    PyRef dict = new_dict();
    if (!dict) return dict;
    for (const OptionRow<Record>& row : rows) {
        // The first failing row abandons the whole dict. A record with no present field gives {}.
        if (!row.add(dict.get(), row.key, record)) return PyRef();
    }
    return dict;
}

using core::CustomTimeouts;
using core::InvokeOptions;
using core::ResourceOptions;

// Resource options in the order the dict gives them, which is not the template's order.
constexpr OptionRow<ResourceOptions> kResourceOptionRows[] = {
    {"dependsOn", &add_if_present<&ResourceOptions::dependsOn, ResourceOptions>},
    {"parent", &add_if_present<&ResourceOptions::parent, ResourceOptions>},
    {"provider", &add_if_present<&ResourceOptions::provider, ResourceOptions>},
    {"providers", &add_if_present<&ResourceOptions::providers, ResourceOptions>},
    {"aliases", &add_if_present<&ResourceOptions::aliases, ResourceOptions>},
    {"protect", &add_if_present<&ResourceOptions::protect, ResourceOptions>},
    {"deleteBeforeReplace",
     &add_if_present<&ResourceOptions::deleteBeforeReplace, ResourceOptions>},
    {"ignoreChanges", &add_if_present<&ResourceOptions::ignoreChanges, ResourceOptions>},
    {"import", &add_if_present<&ResourceOptions::import_, ResourceOptions>},
    {"version", &add_if_present<&ResourceOptions::version, ResourceOptions>},
    {"pluginDownloadURL", &add_if_present<&ResourceOptions::pluginDownloadURL, ResourceOptions>},
    {"additionalSecretOutputs",
     &add_if_present<&ResourceOptions::additionalSecretOutputs, ResourceOptions>},
    {"customTimeouts", &add_if_present<&ResourceOptions::customTimeouts, ResourceOptions>},
    {"replaceOnChanges", &add_if_present<&ResourceOptions::replaceOnChanges, ResourceOptions>},
    {"retainOnDelete", &add_if_present<&ResourceOptions::retainOnDelete, ResourceOptions>},
    {"replaceWith", &add_if_present<&ResourceOptions::replaceWith, ResourceOptions>},
    {"deletedWith", &add_if_present<&ResourceOptions::deletedWith, ResourceOptions>},
    {"hideDiffs", &add_if_present<&ResourceOptions::hideDiffs, ResourceOptions>},
};

// The "delete" key reads the delete_ member.
constexpr OptionRow<CustomTimeouts> kTimeoutRows[] = {
    {"create", &add_if_present<&CustomTimeouts::create, CustomTimeouts>},
    {"update", &add_if_present<&CustomTimeouts::update, CustomTimeouts>},
    {"delete", &add_if_present<&CustomTimeouts::delete_, CustomTimeouts>},
};

// This table keeps its own order, with parent first, independent of the resource table.
constexpr OptionRow<InvokeOptions> kInvokeOptionRows[] = {
    {"parent", &add_if_present<&InvokeOptions::parent, InvokeOptions>},
    {"provider", &add_if_present<&InvokeOptions::provider, InvokeOptions>},
    {"dependsOn", &add_if_present<&InvokeOptions::dependsOn, InvokeOptions>},
    {"version", &add_if_present<&InvokeOptions::version, InvokeOptions>},
    {"pluginDownloadURL", &add_if_present<&InvokeOptions::pluginDownloadURL, InvokeOptions>},
};

// Becomes the nested value under "customTimeouts". It is {} when that field is present but none of
// its three timeouts are.
PyRef option_value(const CustomTimeouts& timeouts) {
    return options_dict(timeouts, kTimeoutRows);
}

}  // namespace

PyRef expr_to_dict(const Expr& expression) {
    // Invoke carries extra keys ("tok", "ret", "opts") that the visitor does not produce.
    if (const auto* invoke = expression.as<expr::Invoke>()) return invoke_to_dict(*invoke);
    PyRef dict = new_dict();
    if (!dict) return dict;
    // "t" is set first, so it iterates first; the kind's number indexes kExprTags.
    const bool built =
        set_item(dict.get(), "t", text_object(kExprTags[static_cast<size_t>(expression.kind())])) &&
        std::visit(PayloadKeys{dict.get()}, expression.node);
    return built ? std::move(dict) : PyRef();
}

// Invoke dicts always have all five keys.
PyRef invoke_to_dict(const expr::Invoke& invoke) {
    PyRef dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict.get();
    const bool built =
        set_item(d, "t", text_object(kExprTags[static_cast<size_t>(ExprKind::Invoke)])) &&
        set_item(d, "tok", text_object(core::canonicalize_type_token(invoke.token))) &&
        set_item(d, "args",
                 invoke.arguments ? expr_to_dict(*invoke.arguments) : PyRef::borrow(Py_None)) &&
        set_item(d, "ret", optional_text_object(invoke.return_)) &&
        set_item(d, "opts", options_dict(invoke.options, kInvokeOptionRows));
    return built ? std::move(dict) : PyRef();
}

PyRef accessor_to_dict(const core::PropertyAccessor& accessor) {
    PyRef dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict.get();
    bool built = false;
    if (const auto* name = accessor.as<core::accessor::Name>()) {
        built = set_item(d, "t", text_object("name")) && set_item(d, "v", text_object(name->text));
    } else if (const auto* key = accessor.as<core::accessor::StringSubscript>()) {
        built =
            set_item(d, "t", text_object("str_sub")) && set_item(d, "v", text_object(key->text));
    } else {
        // Any step that is neither Name nor StringSubscript is read as IntSubscript; std::get
        // throws std::bad_variant_access if it holds another alternative.
        const auto& index = std::get<core::accessor::IntSubscript>(accessor.step);
        built = set_item(d, "t", text_object("int_sub")) &&
                set_item(d, "v", PyRef(PyLong_FromLongLong(index.index)));
    }
    return built ? std::move(dict) : PyRef();
}

PyRef properties_to_py(const core::ResourceProperties& properties) {
    // The two forms differ in type: a dict for the single form, a list of {"k", "v"} dicts
    // otherwise.
    if (const Expr* single = properties.single()) return expr_to_dict(*single);
    return named_exprs_to_list(*properties.map(), "k", "v");
}

PyRef options_to_dict(const ResourceOptions& options) {
    return options_dict(options, kResourceOptionRows);
}

PyRef named_exprs_to_list(const std::vector<core::NamedExpr>& entries, const char* key_name,
                          const char* value_name) {
    // The lambda captures the key names by reference, which is sound because list_of calls it
    // before this function returns, once per entry in order.
    return list_of(entries, [&](const core::NamedExpr& entry) {
        PyRef dict = new_dict();
        if (!dict) return dict;
        const bool built = set_item(dict.get(), key_name, text_object(entry.name)) &&
                           set_item(dict.get(), value_name, expr_to_dict(entry.value));
        return built ? std::move(dict) : PyRef();
    });
}

}  // namespace zelkor::python
