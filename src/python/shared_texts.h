// One str object per distinct text for the length of one result. Results repeat the same keys on
// every dict, and the same ids, words and names on many of them; made once each, a result costs
// about what json.loads of the same data costs (it shares its keys the same way), instead of an
// object per occurrence.
#pragma once

#include <Python.h>

#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/keyed_hash.h"
#include "python/py_ref.h"
#include "python/result.h"

namespace zelkor::python {

// dict[key] = value with the one str that `texts` (a table with get(text), such as SharedTexts)
// holds for the key; takes over `value`. False with the exception set when the value is null or
// the insertion failed.
template <typename Texts>
bool set_with_shared_key(Texts& texts, PyObject* dict, std::string_view key, PyRef value) {
    if (!value) return false;
    PyRef key_object = texts.get(key);
    return key_object && PyDict_SetItem(dict, key_object.get(), value.get()) == 0;
}

class SharedTexts {
public:
    // A new reference to the one str of `text`; null with the exception set on failure. The
    // table keeps a view of the text, so the text must live as long as the table.
    PyRef get(std::string_view text) {
        if (const auto found = objects_.find(text); found != objects_.end())
            return PyRef::borrow(found->second.get());
        PyRef object = text_object(text);
        if (!object) return object;
        PyRef shared = PyRef::borrow(object.get());
        objects_.emplace(text, std::move(object));
        return shared;
    }

    // dict[key] = value with the shared key (set_with_shared_key).
    bool set(PyObject* dict, std::string_view key, PyRef value) {
        return set_with_shared_key(*this, dict, key, std::move(value));
    }

private:
    // The texts come from the input, so the hash is keyed.
    std::unordered_map<std::string_view, PyRef, base::KeyedTextHash, std::equal_to<>> objects_;
};

}  // namespace zelkor::python
