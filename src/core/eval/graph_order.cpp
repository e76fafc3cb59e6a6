// Evaluation order, cycle reports and levels of the evaluation graph.
#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/keyed_hash.h"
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

size_t member_size(std::string_view name, const SourceMap* source_map) {
    const std::string* file = source_map != nullptr ? source_map->file_of(name) : nullptr;
    return name.size() + (file != nullptr ? file->size() + 3 : 0);
}

void append_member(std::string_view name, const SourceMap* source_map, std::string& out) {
    out.append(name);
    const std::string* file = source_map != nullptr ? source_map->file_of(name) : nullptr;
    if (file != nullptr) {
        out.append(" (");
        out.append(*file);
        out.push_back(')');
    }
}

constexpr std::string_view kCyclePrefix = "circular dependency: ";
constexpr std::string_view kCycleArrow = " -> ";

// Reports the cycles the walk closes while they stay within kMaxReportedCycles and
// kMaxReportedCycleBytes, and counts the rest. Once one cycle is left out so are all later
// ones, so the reports are the first cycles of the walk and each back edge after that costs
// only a count.
class CycleReport {
public:
    CycleReport(const SourceMap* source_map, GraphReport& report)
        : source_map_(source_map), report_(report) {}

    // The cycle closed by an edge back to `name`: the path from its frame at `start` to the
    // end, then the name again.
    void cycle(const std::vector<PathFrame>& path, size_t start, std::string_view name) {
        if (left_out_ == 0 && report_.open() && fits(path, start, name)) {
            report(path, start, name);
        } else {
            ++left_out_;
        }
    }

    // Says how many cycles were left out, when any were.
    void close() {
        if (left_out_ == 0) return;
        // No colon: the classifier reads a cycle path after one, and this lists no path.
        std::string message = std::to_string(left_out_);
        message.append(left_out_ == 1 ? " more circular dependency cycle is not reported"
                                      : " more circular dependency cycles are not reported");
        report_.error(std::move(message));
    }

private:
    bool fits(const std::vector<PathFrame>& path, size_t start, std::string_view name) const {
        if (reported_ == 0) return true;
        if (reported_ >= kMaxReportedCycles) return false;
        // Summed member by member, stopping once past the budget, so a long path that does not
        // fit costs no more than the budget.
        const size_t budget = kMaxReportedCycleBytes - bytes_;
        size_t size = kCyclePrefix.size() + member_size(name, source_map_);
        for (size_t i = start; i < path.size() && size <= budget; ++i) {
            size += member_size(path[i].name, source_map_) + kCycleArrow.size();
        }
        return size <= budget;
    }

    void report(const std::vector<PathFrame>& path, size_t start, std::string_view name) {
        std::string message(kCyclePrefix);
        for (size_t i = start; i < path.size(); ++i) {
            append_member(path[i].name, source_map_, message);
            message.append(kCycleArrow);
        }
        append_member(name, source_map_, message);
        ++reported_;
        bytes_ += std::min(message.size(), kMaxReportedCycleBytes - bytes_);
        report_.error(std::move(message));
    }

    const SourceMap* source_map_;
    GraphReport& report_;
    size_t reported_ = 0;
    size_t bytes_ = 0;
    size_t left_out_ = 0;
};

// The walk is depth-first with its own stack, so a chain of any length costs heap, not call
// frames. Dependencies are visited in byte order because each set is sorted.
class TopologicalWalk {
public:
    TopologicalWalk(const EvalGraph::DependencyMap& dependencies, const SourceMap* source_map,
                    GraphReport& report)
        : dependencies_(dependencies), cycles_(source_map, report) {
        order_.reserve(dependencies.size());
    }

    std::vector<std::string_view> run() {
        for (auto node = dependencies_.begin(); node != dependencies_.end(); ++node) {
            if (!visited_.contains(node->first)) visit_from(node);
        }
        cycles_.close();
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
                cycles_.cycle(path_, in_progress->second, dependency);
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
    CycleReport cycles_;
    std::vector<PathFrame> path_;
    // The in-progress names and where each stands on the path.
    std::unordered_map<std::string_view, size_t, base::KeyedTextHash, std::equal_to<>>
        path_position_;
    std::unordered_set<std::string_view, base::KeyedTextHash, std::equal_to<>> visited_;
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
    std::unordered_map<std::string_view, size_t, base::KeyedTextHash, std::equal_to<>> level_of;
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
