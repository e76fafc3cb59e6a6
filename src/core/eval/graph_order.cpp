// Evaluation order, cycle reports and levels of the evaluation graph.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/eval/graph.h"
#include "core/eval/graph_internal.h"

namespace zelkor::core {

namespace graph_detail {

namespace {

// One node on the path of the walk and the dependencies it has yet to visit.
struct PathFrame {
    std::string_view name;
    NameSet::const_iterator next;
    NameSet::const_iterator end;
};

void append_member(std::string_view name, const SourceMap* source_map, std::string& out) {
    out.append(name);
    const std::string* file = source_map != nullptr ? source_map->file_of(name) : nullptr;
    if (file != nullptr) {
        out.append(" (");
        out.append(*file);
        out.push_back(')');
    }
}

// The cycle closed by an edge back to `name`: the path from its frame at `start` to the end,
// then the name again.
void report_cycle(const std::vector<PathFrame>& path, size_t start, std::string_view name,
                  const SourceMap* source_map, GraphReport& report) {
    if (!report.open()) return;
    std::string message = "circular dependency: ";
    for (size_t i = start; i < path.size(); ++i) {
        append_member(path[i].name, source_map, message);
        message.append(" -> ");
    }
    append_member(name, source_map, message);
    report.error(std::move(message));
}

// The walk is depth-first with its own stack, so a chain of any length costs heap, not call
// frames. Dependencies are visited in byte order because each set is sorted.
class TopologicalWalk {
public:
    TopologicalWalk(const EvalGraph::DependencyMap& dependencies, const SourceMap* source_map,
                    GraphReport& report)
        : dependencies_(dependencies), source_map_(source_map), report_(report) {
        order_.reserve(dependencies.size());
    }

    std::vector<std::string_view> run() {
        for (auto node = dependencies_.begin(); node != dependencies_.end(); ++node) {
            if (!visited_.contains(node->first)) visit_from(node);
        }
        return std::move(order_);
    }

private:
    using Node = EvalGraph::DependencyMap::const_iterator;

    void visit_from(Node root) {
        enter(root);
        while (!path_.empty()) {
            PathFrame& top = path_.back();
            if (top.next == top.end) {
                leave();
                continue;
            }
            const std::string_view dependency = *top.next++;
            const Node node = dependencies_.find(dependency);
            if (node == dependencies_.end() || visited_.contains(dependency)) continue;
            const auto in_progress = path_position_.find(dependency);
            if (in_progress != path_position_.end()) {
                report_cycle(path_, in_progress->second, dependency, source_map_, report_);
                continue;
            }
            enter(node);
        }
    }

    void enter(Node node) {
        path_position_.emplace(node->first, path_.size());
        path_.push_back(PathFrame{node->first, node->second.begin(), node->second.end()});
    }

    void leave() {
        const std::string_view name = path_.back().name;
        path_.pop_back();
        path_position_.erase(name);
        visited_.insert(name);
        order_.push_back(name);
    }

    const EvalGraph::DependencyMap& dependencies_;
    const SourceMap* source_map_;
    GraphReport& report_;
    std::vector<PathFrame> path_;
    // The in-progress names and where each stands on the path.
    std::unordered_map<std::string_view, size_t> path_position_;
    std::unordered_set<std::string_view> visited_;
    std::vector<std::string_view> order_;
};

}  // namespace

std::vector<std::string_view> topological_order(const EvalGraph::DependencyMap& dependencies,
                                                const SourceMap* source_map, GraphReport& report) {
    return TopologicalWalk(dependencies, source_map, report).run();
}

}  // namespace graph_detail

namespace {

template <class Name, class DependencyMap>
EvalLevels levels_of(const std::vector<Name>& order, const DependencyMap& dependencies) {
    std::unordered_map<std::string_view, size_t> level_of;
    std::vector<size_t> order_levels;
    order_levels.reserve(order.size());
    size_t highest = 0;
    for (const Name& name : order) {
        size_t level = 0;
        const auto node = dependencies.find(name);
        if (node != dependencies.end()) {
            // Dependencies later in the order (across a cycle) have no level yet and do not count.
            for (const Name& dependency : node->second) {
                const auto known = level_of.find(dependency);
                if (known != level_of.end()) level = std::max(level, known->second + 1);
            }
        }
        level_of[name] = level;
        order_levels.push_back(level);
        highest = std::max(highest, level);
    }
    EvalLevels levels(highest + 1);
    for (size_t i = 0; i < order.size(); ++i) levels[order_levels[i]].emplace_back(order[i]);
    for (std::vector<std::string_view>& level : levels) std::sort(level.begin(), level.end());
    return levels;
}

}  // namespace

EvalLevels compute_levels(const std::vector<std::string_view>& order,
                          const EvalGraph::DependencyMap& dependencies) {
    return levels_of(order, dependencies);
}

EvalLevels compute_levels(const std::vector<std::string>& order,
                          const OwnedEvalGraph::DependencyMap& dependencies) {
    return levels_of(order, dependencies);
}

}  // namespace zelkor::core
