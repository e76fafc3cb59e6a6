// validate_and_classify: every problem of a project, from loading to its evaluation graph, as
// classified diagnostics. Nothing is raised for a broken project: a failed discovery or load is
// one of the diagnostics, and the graph of the (then empty) template is still checked.
#include <string>
#include <utility>

#include "core/classify.h"
#include "core/diag.h"
#include "core/eval/graph.h"
#include "core/multi_file.h"
#include "python/classified_diagnostics.h"
#include "python/entries.h"

namespace zelkor::python {

PyObject* validate_and_classify_entry(const BoundArgs& args) {
    const std::string directory(args.text(0));
    base::CallAllowance allowance;
    core::LoadedProject project = core::load_multi_file_project(directory, allowance);
    // Without the source map the graph's messages name no files.
    core::EvalGraph graph = core::build_eval_graph(project.template_);
    core::Diagnostics all = std::move(project.diagnostics);
    core::append_diagnostics(all, std::move(graph.diagnostics));
    return classified_diagnostics_to_list(core::classify_diagnostics(all)).release();
}

}  // namespace zelkor::python
