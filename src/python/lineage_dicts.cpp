#include "python/lineage_dicts.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "python/result.h"
#include "python/shared_texts.h"

namespace zelkor::python {

namespace {

using core::LineageNodeField;

// One str per text that stays at one address for the whole call and is held at no other: the
// keys and value words, which are constants of the program, and the texts of the graph's pool,
// which holds each text once. The address and length name such a text, so it is found without
// reading its bytes; a large graph looks up millions of them.
class TextsByAddress {
public:
    // A new reference to the one str of `text`; null with the exception set on failure.
    PyRef get(std::string_view text) {
        PyRef& object = objects_[Address{text.data(), text.size()}];
        if (!object) object = text_object(text);
        return PyRef::borrow(object.get());
    }

private:
    struct Address {
        const char* data;
        size_t size;
        bool operator==(const Address&) const = default;
    };
    // Addresses are not chosen by the input, so no keyed hash is needed.
    struct AddressHash {
        size_t operator()(const Address& address) const noexcept {
            return std::hash<const char*>()(address.data) ^ address.size;
        }
    };
    std::unordered_map<Address, PyRef, AddressHash> objects_;
};

// Builds the dicts of one graph straight from its maps, with no tree in between. Keys are set
// in byte order, so every dict iterates in byte order. Ids recur on their node and on every
// edge that names them, and a column repeats its table's texts, so each text is one str.
class LineageDicts {
public:
    explicit LineageDicts(const core::LineageGraph& graph) : graph_(graph) {}

    PyRef graph_dict() {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built = set(d, "edges", edge_list()) && set(d, "nodes", node_list()) &&
                           set(d, "organization", shared(graph_.organization)) &&
                           set(d, "project", shared(graph_.project)) &&
                           set(d, "schema_version", count_object(graph_.schema_version)) &&
                           set(d, "stack", shared(graph_.stack));
        return built ? std::move(dict) : PyRef();
    }

private:
    // A text of the pool, a key, a word or one of the graph's three texts.
    PyRef shared(std::string_view text) { return texts_.get(text); }

    bool set(PyObject* dict, std::string_view key, PyRef value) {
        return set_with_shared_key(texts_, dict, key, std::move(value));
    }

    template <typename Enum>
    bool set_word(PyObject* dict, std::string_view key, Enum value) {
        return set(dict, key, texts_.get(core::lineage_word(value)));
    }

    // Absent fields are left out of the dict.
    template <typename Enum>
    bool set_optional_word(PyObject* dict, std::string_view key, const std::optional<Enum>& value) {
        return !value || set_word(dict, key, *value);
    }

    bool set_field(PyObject* dict, std::string_view key, const core::LineageNodeRecord& node,
                   LineageNodeField field) {
        const std::string* text = node.field(field);
        return !text || set(dict, key, shared(*text));
    }

    // Two of the three texts every node and edge carries; the stack comes later in key order.
    bool set_organization_and_project(PyObject* dict) {
        return set(dict, "organization", shared(graph_.organization)) &&
               set(dict, "project", shared(graph_.project));
    }

    PyRef node_dict(std::string_view id, const core::LineageNodeRecord& node) {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built = set_field(d, "bq_project", node, LineageNodeField::BqProject) &&
                           set_field(d, "column", node, LineageNodeField::Column) &&
                           set_field(d, "data_type", node, LineageNodeField::DataType) &&
                           set_field(d, "dataset", node, LineageNodeField::Dataset) &&
                           set_field(d, "defined_by_urn", node, LineageNodeField::DefinedByUrn) &&
                           set_field(d, "description", node, LineageNodeField::Description) &&
                           set(d, "id", shared(id)) && set_word(d, "kind", node.kind) &&
                           set_field(d, "mode", node, LineageNodeField::Mode) &&
                           set(d, "name", shared(*node.name)) && set_organization_and_project(d) &&
                           set_field(d, "source_file", node, LineageNodeField::SourceFile) &&
                           set(d, "stack", shared(graph_.stack)) &&
                           set_field(d, "table", node, LineageNodeField::Table);
        return built ? std::move(dict) : PyRef();
    }

    PyRef edge_dict(const core::LineageEdgeKey& key, const core::LineageEdgeRecord& edge) {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built =
            set_organization_and_project(d) && set_word(d, "relationship", key.relationship) &&
            set_word(d, "resolution", edge.resolution) &&
            set(d, "source_id", shared(key.source_id)) &&
            set_optional_word(d, "sql_provenance", edge.sql_provenance) &&
            set_optional_word(d, "sql_role", edge.sql_role) &&
            set(d, "stack", shared(graph_.stack)) && set(d, "target_id", shared(key.target_id)) &&
            (!edge.via || set(d, "via", shared(*edge.via)));
        return built ? std::move(dict) : PyRef();
    }

    PyRef node_list() {
        return list_of(graph_.nodes,
                       [this](const auto& entry) { return node_dict(entry.first, entry.second); });
    }

    PyRef edge_list() {
        return list_of(graph_.edges,
                       [this](const auto& entry) { return edge_dict(entry.first, entry.second); });
    }

    const core::LineageGraph& graph_;
    TextsByAddress texts_;
};

}  // namespace

PyRef lineage_graph_to_dict(const core::LineageGraph& graph) {
    return LineageDicts(graph).graph_dict();
}

}  // namespace zelkor::python
