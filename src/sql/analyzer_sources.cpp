// Shared source lists: built in the order sources are met, flattened once for the result.
#include <set>
#include <unordered_set>

#include "sql/analyzer.h"

namespace zelkor::sql {
namespace {

std::string source_key(const ColumnSource& source) {
    std::string key = source.table ? "t" + *source.table : std::string("n");
    key.append(1, '\0').append(source.column);
    return key;
}

}  // namespace

void SourceList::add(ColumnSource source) {
    pending_.push_back(std::move(source));
}

void SourceList::add(const SharedSources& part) {
    if (!part) {
        return;
    }
    seal();
    // The same list twice in a row (a + a) adds nothing the first did not.
    if (parts_.empty() || parts_.back() != part) {
        parts_.push_back(part);
    }
}

// Turns the sources met since the last shared part into a leaf of their own.
void SourceList::seal() {
    if (pending_.empty()) {
        return;
    }
    auto leaf = std::make_shared<SourceNode>();
    leaf->own = std::move(pending_);
    pending_.clear();
    parts_.push_back(std::move(leaf));
}

SharedSources SourceList::share() {
    seal();
    SharedSources list;
    if (parts_.size() == 1) {
        list = std::move(parts_[0]);  // one part is that part, shared as it is
    } else if (!parts_.empty()) {
        auto node = std::make_shared<SourceNode>();
        node->parts = std::move(parts_);
        list = std::move(node);
    }
    parts_.clear();
    return list;
}

SharedSources single_source(ColumnSource source) {
    auto leaf = std::make_shared<SourceNode>();
    leaf->own.push_back(std::move(source));
    return leaf;
}

// Depth first, parts left to right, with an explicit stack. A node met again was expanded in
// full before (everything pushed after it is done before it is popped again), so all its
// sources are already out, and it is passed over: the cost is that of the distinct nodes.
std::vector<ColumnSource> flatten_sources(const SharedSources& list) {
    std::vector<ColumnSource> out;
    std::unordered_set<const SourceNode*> expanded;
    std::set<std::string> seen;  // source names are the input's choice: no hash to flood
    std::vector<const SourceNode*> pending;
    if (list) {
        pending.push_back(list.get());
    }
    while (!pending.empty()) {
        const SourceNode* node = pending.back();
        pending.pop_back();
        if (!expanded.insert(node).second) {
            continue;
        }
        for (const ColumnSource& source : node->own) {
            if (seen.insert(source_key(source)).second) {
                out.push_back(source);
            }
        }
        for (auto it = node->parts.rbegin(); it != node->parts.rend(); ++it) {
            pending.push_back(it->get());
        }
    }
    return out;
}

}  // namespace zelkor::sql
