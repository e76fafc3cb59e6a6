// The static resource dependency graph of one stack: the stack node, the resource and
// component nodes with their component bodies expanded, the stack outputs, and an edge for
// every reference between them that the templates state. Nothing is evaluated; what cannot be
// known from the templates alone is left out with a warning.
#pragma once

#include <string_view>

#include "base/call_allowance.h"
#include "core/ast/template.h"
#include "core/diag.h"
#include "core/export/graph_model.h"
#include "core/multi_file.h"
#include "core/schema/store.h"

namespace zelkor::core {

struct GraphExportOptions {
    // The export's context texts, borrowed; the organization as resolved, possibly empty.
    std::string_view organization;
    std::string_view project;
    std::string_view stack;
    const SourceMap* source_map = nullptr;  // optional
    const SchemaStore* schema = nullptr;    // optional
    // Whether resource nodes carry their literal properties. The lineage export needs only the
    // URNs, and resolves the properties it reads itself: resolving them here as well would run
    // every str function of the template twice.
    bool literal_properties = true;
    // The allowance of the export call, which static resolution draws from; null gives the
    // export one of its own (tests).
    base::CallAllowance* allowance = nullptr;
};

struct ResourceGraphResult {
    DependencyGraph graph;
    // Evaluation-graph diagnostics (the only errors; with any of them the graph has no nodes or
    // edges), then the export's own warnings.
    Diagnostics diagnostics;
};

// Never fails; problems are diagnostics. Resource and component nodes carry their URN as id
// and their (dotted, for component children) logical name. A stack, project or organization
// longer than kMaxExportNameBytes is an error, and the graph is then empty.
ResourceGraphResult export_resource_graph(const Template& template_,
                                          const GraphExportOptions& options);

}  // namespace zelkor::core
