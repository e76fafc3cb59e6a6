// The Python form of the static resource dependency graph.
#pragma once

#include "core/export/graph_model.h"
#include "python/py_ref.h"

namespace zelkor::python {

// The graph as a dict whose keys, and the keys of every node and edge dict, come in byte order:
// edges, nodes, organization, project, schema_version, stack. Absent optional node fields are
// left out; kinds and relationships are their words; the graph's organization, project and
// stack are stamped on every node and edge. Keys, ids, words and the stamped texts are one
// object each, however often they occur. Null with the exception set on failure.
PyRef dependency_graph_to_dict(const core::DependencyGraph& graph);

}  // namespace zelkor::python
