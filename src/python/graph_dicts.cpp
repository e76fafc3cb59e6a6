/*
 * Converts a dependency graph into one Python dict holding lists of node and edge dicts.
 * GraphDicts keeps a reference to the graph and a single SharedTexts table for the whole call.
 * graph_dict builds the edges, then the nodes, then the graph's own fields; node_dict and
 * edge_dict take keys and recurring texts from the table, so repeats share one str object. Every
 * dict sets its keys in byte order, and any failed insertion drops the dict being built.
 */
#include "python/graph_dicts.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/result.h"
#include "python/shared_texts.h"

namespace zelkor::python {

namespace {

// Builds the dicts of one graph. Keys are set in byte order, so every dict iterates in byte
// order. Texts that repeat across nodes and edges (keys, ids, words, types, files, the
// graph's three texts, property paths) come from one table; names and literal texts, which are
// mostly distinct, are made per use.
class GraphDicts {
public:
    // This only holds a reference, so the graph must outlive the object; dependency_graph_to_dict
    // keeps it to a single expression.
    explicit GraphDicts(const core::DependencyGraph& graph) : graph_(graph) {}

    PyRef graph_dict() {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built =
            set(d, "edges",
                list_of(graph_.edges, [this](const auto& edge) { return edge_dict(edge); })) &&
            set(d, "nodes",
                list_of(graph_.nodes, [this](const auto& node) { return node_dict(node); })) &&
            set(d, "organization", shared(graph_.organization)) &&
            set(d, "project", shared(graph_.project)) &&
            set(d, "schema_version", count_object(graph_.schema_version)) &&
            set(d, "stack", shared(graph_.stack));
        return built ? std::move(dict) : PyRef();
    }

private:
    PyRef shared(std::string_view text) { return texts_.get(text); }

    // Keys also go through the table, so each key string is made only once per call.
    bool set(PyObject* dict, std::string_view key, PyRef value) {
        return texts_.set(dict, key, std::move(value));
    }

    // Absent fields are left out of the dict.
    bool set_shared(PyObject* dict, std::string_view key, const std::optional<std::string>& text) {
        // An empty optional returns true without writing, so the key is absent rather than None.
        return !text || set(dict, key, shared(*text));
    }

    PyRef literal_dict(const std::map<std::string, std::string>& literals) {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        // std::map iterates in sorted path order, so this nested dict is byte-ordered as well. The
        // paths come from the shared table, while the values are made fresh for each use.
        for (const auto& [path, text] : literals) {
            if (!set(dict.get(), path, text_object(text))) return PyRef();
        }
        return dict;
    }

    PyRef node_dict(const core::GraphNode& node) {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built =
            set_shared(d, "component_id", node.component_id) && set(d, "id", shared(node.id)) &&
            set(d, "kind", shared(core::graph_node_kind_word(node.kind))) &&
            set(d, "literal_properties", literal_dict(node.literal_properties)) &&
            set(d, "logical_name", text_object(node.logical_name)) &&
            set(d, "name", text_object(node.name)) &&
            set(d, "organization", shared(graph_.organization)) &&
            set_shared(d, "package", node.package) && set_shared(d, "parent_id", node.parent_id) &&
            set(d, "project", shared(graph_.project)) &&
            set_shared(d, "source_file", node.source_file) &&
            set(d, "stack", shared(graph_.stack)) && set_shared(d, "type_token", node.type_token);
        return built ? std::move(dict) : PyRef();
    }

    PyRef edge_dict(const core::GraphEdge& edge) {
        PyRef dict(PyDict_New());
        if (!dict) return dict;
        PyObject* d = dict.get();
        const bool built =
            set(d, "organization", shared(graph_.organization)) &&
            set(d, "project", shared(graph_.project)) &&
            set(d, "property_paths",
                list_of(edge.property_paths,
                        [this](const std::string& path) { return shared(path); })) &&
            set(d, "relationship", shared(core::graph_relationship_word(edge.relationship))) &&
            set(d, "source_id", shared(edge.source_id)) && set(d, "stack", shared(graph_.stack)) &&
            set(d, "target_id", shared(edge.target_id));
        return built ? std::move(dict) : PyRef();
    }

    const core::DependencyGraph& graph_;
    SharedTexts texts_;
};

}  // namespace

PyRef dependency_graph_to_dict(const core::DependencyGraph& graph) {
    // The table lives only for this call, so texts are shared within one graph and never across
    // calls.
    return GraphDicts(graph).graph_dict();
}

}  // namespace zelkor::python
