// The Python form of the SQL lineage graph.
#pragma once

#include "core/lineage/model.h"
#include "python/py_ref.h"

namespace zelkor::python {

// The graph as a dict whose keys, and the keys of every node and edge dict, come in byte order:
// edges, nodes, organization, project, schema_version, stack. Absent optional fields are left
// out; enumerations are their words; the graph's organization, project and stack are stamped on
// every node and edge. Every text is one object however often it occurs. Null with the
// exception set on failure.
PyRef lineage_graph_to_dict(const core::LineageGraph& graph);

}  // namespace zelkor::python
