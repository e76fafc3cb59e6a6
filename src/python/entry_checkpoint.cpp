// index_checkpoint and index_checkpoints: stored stack documents reduced to their (id, URN)
// pairs. The indexing runs with the interpreter lock released; the documents stay alive through
// the strong references the bound arguments hold, and Python objects are made only once the
// lock is back.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/checkpoint.h"
#include "python/args.h"
#include "python/entries.h"
#include "python/gil.h"
#include "python/py_ref.h"

namespace zelkor::python {

namespace {

constexpr std::string_view kNotACheckpoint = "Not a Zelkor checkpoint: ";

// The filter of a call: none when `targets` was None or not given.
std::optional<core::TargetFilter> make_filter(const std::vector<std::string_view>* targets) {
    if (targets == nullptr) return std::nullopt;
    return core::TargetFilter(*targets);
}

// Ids and URNs were checked as UTF-8 when read; error texts quote only read text. "replace"
// keeps a broken invariant from turning into a lost result.
PyRef text_object(std::string_view text) {
    return PyRef(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

std::string error_text(const core::CheckpointReadError& error) {
    std::string text(kNotACheckpoint);
    text += core::checkpoint_read_error_message(error);
    return text;
}

// {"shape": word, "entries": [(id, urn), ...]}.
PyRef checkpoint_index_to_dict(const core::CheckpointIndex& index) {
    PyRef entries(PyList_New(static_cast<Py_ssize_t>(index.entries.size())));
    if (!entries) return PyRef();
    for (size_t i = 0; i < index.entries.size(); ++i) {
        PyRef id = text_object(index.entries[i].first);
        if (!id) return PyRef();
        PyRef urn = text_object(index.entries[i].second);
        if (!urn) return PyRef();
        PyRef pair(PyTuple_Pack(2, id.get(), urn.get()));
        if (!pair) return PyRef();
        PyList_SET_ITEM(entries.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    PyRef shape = text_object(core::checkpoint_shape_word(index.shape));
    PyRef dict(PyDict_New());
    if (!shape || !dict) return PyRef();
    if (PyDict_SetItemString(dict.get(), "shape", shape.get()) < 0) return PyRef();
    if (PyDict_SetItemString(dict.get(), "entries", entries.get()) < 0) return PyRef();
    return dict;
}

// {"error": "Not a Zelkor checkpoint: ..."}.
PyRef error_dict(const core::CheckpointReadError& error) {
    PyRef text = text_object(error_text(error));
    PyRef dict(PyDict_New());
    if (!text || !dict) return PyRef();
    if (PyDict_SetItemString(dict.get(), "error", text.get()) < 0) return PyRef();
    return dict;
}

PyRef result_object(const core::CheckpointResult& result) {
    if (const auto* error = std::get_if<core::CheckpointReadError>(&result)) {
        return error_dict(*error);
    }
    return checkpoint_index_to_dict(std::get<core::CheckpointIndex>(result));
}

// A fault caught while the lock was released, raised now that it is back.
void raise_fault(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_internal_fault(error.what());
    } catch (...) {
        raise_internal_fault("unknown internal error");
    }
}

}  // namespace

PyObject* index_checkpoint_entry(const BoundArgs& args) {
    const std::string_view document = args.bytes(0);
    const std::optional<core::TargetFilter> filter = make_filter(args.views(1));
    const core::TargetFilter* filter_ptr = filter ? &*filter : nullptr;

    std::optional<core::CheckpointResult> result;
    std::exception_ptr fault;
    {
        ReleasedInterpreterLock unlocked;
        try {
            result.emplace(core::index_checkpoint_document(document, filter_ptr));
        } catch (...) {
            fault = std::current_exception();
        }
    }
    if (fault) {
        raise_fault(fault);
        return nullptr;
    }
    if (const auto* error = std::get_if<core::CheckpointReadError>(&*result)) {
        PyRef text = text_object(error_text(*error));
        if (text) PyErr_SetObject(PyExc_ValueError, text.get());
        return nullptr;
    }
    return checkpoint_index_to_dict(std::get<core::CheckpointIndex>(*result)).release();
}

PyObject* index_checkpoints_entry(const BoundArgs& args) {
    // `docs` is required, so the binder has refused None and absence before the body runs.
    const std::vector<std::string_view>* documents = args.views(0);
    const std::optional<core::TargetFilter> filter = make_filter(args.views(1));
    const core::TargetFilter* filter_ptr = filter ? &*filter : nullptr;
    const uint64_t parallel = args.count(2);

    std::vector<core::CheckpointResult> results(documents->size());
    std::exception_ptr fault;
    {
        ReleasedInterpreterLock unlocked;
        try {
            core::index_checkpoint_batch(*documents, filter_ptr, parallel, results);
        } catch (...) {
            fault = std::current_exception();
        }
    }
    if (fault) {
        raise_fault(fault);
        return nullptr;
    }
    PyRef list(PyList_New(static_cast<Py_ssize_t>(results.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < results.size(); ++i) {
        PyRef item = result_object(results[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list.release();
}

}  // namespace zelkor::python
