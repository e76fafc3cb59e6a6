// Shared source lists: built in the order sources are met, flattened once for the result.
#include <unordered_set>

#include "base/keyed_hash.h"
#include "sql/analyzer.h"

namespace zelkor::sql {
namespace {

// Column names are alike in any letter case, so a column read as A and as a is one source,
// listed as first met. Sources are hashed under the process's key, so no chosen names can
// share a bucket.
struct SourceHash {
    size_t operator()(const ColumnSource* source) const {
        uint64_t hash = base::keyed_hash(lower_ascii(source->column));
        return source->table ? base::keyed_hash(hash ^ base::keyed_hash(*source->table)) : hash;
    }
};

struct SameSource {
    bool operator()(const ColumnSource* a, const ColumnSource* b) const {
        return a->table == b->table && equals_ignoring_case(a->column, b->column);
    }
};

}  // namespace

void SourceList::add(ColumnSource source) {
    pending_.push_back(std::move(source));
}

// A list that nothing else holds (a fresh answer for one name, say) is taken in as sources of
// this one, so that an answer combined from many origins is one leaf, not a node per origin.
void SourceList::add(SharedSources&& part) {
    if (part && part.use_count() == 1 && part->parts.empty()) {
        pending_.insert(pending_.end(), part->own.begin(), part->own.end());
        part.reset();
        return;
    }
    add(static_cast<const SharedSources&>(part));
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

namespace {

// Below this many sources a list is searched in place: hashing a name costs more than
// comparing it with a few others.
constexpr size_t kSourcesSearchedInPlace = 16;

// The sources met so far, each once: searched in place while few, hashed once many.
class FirstSources {
public:
    // True when no source like this one was met before; remembers it.
    bool first_time(const ColumnSource& source) {
        if (!hashed_.empty()) {
            return hashed_.insert(&source).second;
        }
        for (const ColumnSource* met : few_) {
            if (SameSource{}(met, &source)) {
                return false;
            }
        }
        few_.push_back(&source);
        if (few_.size() == kSourcesSearchedInPlace) {
            hashed_.insert(few_.begin(), few_.end());
        }
        return true;
    }

private:
    std::vector<const ColumnSource*> few_;
    std::unordered_set<const ColumnSource*, SourceHash, SameSource> hashed_;
};

}  // namespace

// Depth first, parts left to right, with an explicit stack. A node met again was expanded in
// full before (everything pushed after it is done before it is popped again), so all its
// sources are already out, and it is passed over: the cost is that of the distinct nodes.
// A lone leaf, the common list, needs no stack.
ColumnSources SourceFlattener::flatten(const SharedSources& list) {
    if (!list) {
        return {};
    }
    auto [slot, added] = done_.try_emplace(list.get());
    if (!added) {
        return slot->second;
    }
    auto out = std::make_shared<std::vector<ColumnSource>>();
    FirstSources firsts;
    auto take_own = [&](const SourceNode& node) {
        analyzer_.charge(1 + node.own.size());
        for (const ColumnSource& source : node.own) {
            if (firsts.first_time(source)) {
                out->push_back(source);
            }
        }
    };
    if (list->parts.empty()) {
        take_own(*list);
    } else {
        std::unordered_set<const SourceNode*> expanded;
        std::vector<const SourceNode*> pending{list.get()};
        while (!pending.empty()) {
            const SourceNode* node = pending.back();
            pending.pop_back();
            if (!expanded.insert(node).second) {
                continue;
            }
            take_own(*node);
            for (auto it = node->parts.rbegin(); it != node->parts.rend(); ++it) {
                pending.push_back(it->get());
            }
        }
    }
    slot->second = ColumnSources(std::move(out));
    return slot->second;
}

}  // namespace zelkor::sql
