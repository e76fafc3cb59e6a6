// The Jinja functions: detection, stripping, validation and rendering of template texts.
#include <Python.h>

#include <string>
#include <string_view>

#include "core/jinja/block_lines.h"
#include "core/jinja/preprocess.h"
#include "core/jinja/provider_packages.h"
#include "python/entries.h"
#include "python/jinja_context.h"
#include "python/py_ref.h"

namespace zelkor::python {

namespace {

// The explicit length keeps embedded NUL bytes. Bytes that are not valid UTF-8 make this return
// nullptr with a decode error set.
PyObject* new_str(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Raised with the text as an object, so that a NUL byte in a message does not cut it short.
PyObject* raise_value_error(std::string_view prefix, std::string_view text) {
    std::string message(prefix);
    message.append(text);
    PyRef object(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // If decoding itself fails, the decoder's exception stays set, and nullptr is still returned.
    if (object) PyErr_SetObject(PyExc_ValueError, object.get());
    return nullptr;
}

// Context facts that are missing become empty strings. The provider-templated packages are found
// by scanning the source text itself.
core::PreprocessOptions render_options(const JinjaContextSplit& split, std::string_view source) {
    core::PreprocessOptions options;
    options.project_name = split.project_name.value_or("");
    options.stack_name = split.stack_name.value_or("");
    options.cwd = split.cwd.value_or("");
    options.organization = split.organization.value_or("");
    options.root_directory = split.root_directory.value_or("");
    options.project_dir = split.project_dir.value_or("");
    options.config = split.config;
    options.extra_variables = split.extra_variables;
    options.provider_templated_packages = core::provider_templated_packages(source);
    return options;
}

}  // namespace

PyObject* has_jinja_blocks_entry(const BoundArgs& args) {
    return PyBool_FromLong(core::has_jinja_syntax(args.text(0)) ? 1 : 0);
}

PyObject* strip_jinja_blocks_entry(const BoundArgs& args) {
    return new_str(core::strip_jinja_block_lines(args.text(0)));
}

PyObject* validate_jinja_entry(const BoundArgs& args) {
    const std::optional<core::JinjaError> error =
        core::validate_jinja_source(args.text(0), args.text(1));
    // On success the call returns None; only a syntax error raises.
    if (error) return raise_value_error("Jinja syntax error: ", error->message);
    Py_RETURN_NONE;
}

PyObject* preprocess_jinja_entry(const BoundArgs& args) {
    const std::string_view source = args.text(0);
    const std::string_view filename = args.text(1);
    TextMap context;
    // Argument 2 must be a mapping of texts; when it is not, read_text_map's exception is left
    // set.
    if (!read_text_map(args.object(2), context)) return nullptr;
    const core::PreprocessOptions options = render_options(split_jinja_context(context), source);
    const core::PreprocessResult result = core::preprocess_jinja_source(options, source, filename);
    // The raised message is prefixed and formatted together with the filename.
    if (result.error) {
        return raise_value_error("Jinja preprocessing error: ",
                                 core::format_jinja_error(*result.error, filename));
    }
    // The rendered text is built from `source`, so the argument's text must still be alive here.
    return new_str(result.text(source));
}

}  // namespace zelkor::python
