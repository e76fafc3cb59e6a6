// Answers through stars: what a shape holds under a name that none of its own columns carries.
//
// Shapes draw on one another through their stars, often in long chains (WITH tables that each
// read the one before). Each shape's links are worked out once, and answers are found without
// keeping anything per level per name:
// - a Root shape answers from its own columns and its base tables;
// - a Linear shape reads one further shape. Along a chain of them, a persistent name map tells
//   the nearest level that carries or drops a name, so a lookup goes straight there (or to the
//   chain's bottom), and what the levels in between make of that answer follows from the
//   nearest level with a repeated star or an open origin beside it;
// - a Junction shape combines several shapes; its answers are kept per name, so that a shape
//   that many others reach is combined once per name.
#include "base/keyed_hash.h"
#include "sql/analyzer.h"
#include "sql/limits.h"

namespace zelkor::sql {
namespace {

ChainAnswer open_answer(Presence presence, std::optional<std::string> table,
                        std::string_view column) {
    return ChainAnswer{presence,
                       single_source(ColumnSource{std::move(table), std::string(column)})};
}

// A star origin that may have any name and passes every one on: a base table or a function.
bool is_open_origin(const StarOrigin& origin) {
    return !origin.shape && origin.except.empty();
}

// An origin counted as often as the star that made it was written.
Candidates counted(const Shape& shape, size_t index) {
    return Candidates{shape.stars[index].every_star ? shape.star_copies : 1, index};
}

// The star origin through which a Linear shape reads the shape below it: its only origin over a
// shape, beside which every other origin is open. None for any other shape.
std::optional<size_t> linear_origin(const Shape& shape) {
    if (shape.alternatives || shape.changing) {
        return std::nullopt;
    }
    std::optional<size_t> found;
    for (size_t i = 0; i < shape.stars.size(); ++i) {
        if (shape.stars[i].shape) {
            if (found) {
                return std::nullopt;
            }
            found = i;
        } else if (!is_open_origin(shape.stars[i])) {
            return std::nullopt;
        }
    }
    return found;
}

// Of two levels of one chain, the one nearer its top.
const ShapeLinks* nearer(const ShapeLinks* a, const ShapeLinks* b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return a->depth > b->depth ? a : b;
}

const NameNode* find_name(const NameNode* node, std::string_view key) {
    while (node) {
        int order = key.compare(node->key);
        if (order == 0) {
            return node;
        }
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

// What `answer`, given at the level `from_depth` of a chain (0: its bottom), becomes at `top`
// after the Linear levels above it, each combining what the level below answers with its own
// open origins and star copies as combine_origins would:
// - a name surely there stays as it is, unless a repeated star makes two columns of it;
// - a name possibly there stays as it is only through levels that add neither copies nor
//   open origins;
// - a name absent is absent at the top, unless some level has open origins: the lowest of
//   them supplies it, from its one open origin when nothing above it adds more.
ChainAnswer carry(ChainAnswer answer, const ShapeLinks& top, uint32_t from_depth,
                  std::string_view column) {
    auto between = [&](const ShapeLinks* level) { return level && level->depth > from_depth; };
    const ShapeLinks* changed = nearer(top.last_copied, top.last_opened);
    switch (answer.presence) {
        case Presence::Definite:
            return between(top.last_copied) ? open_answer(Presence::Definite, std::nullopt, column)
                                            : answer;
        case Presence::Possible:
            return between(changed) ? open_answer(Presence::Possible, std::nullopt, column)
                                    : answer;
        case Presence::Absent:
            break;
    }
    if (!between(changed)) {
        return open_answer(Presence::Absent, std::nullopt, column);
    }
    bool opened_below = changed->below_links && between(changed->below_links->last_opened);
    if (!opened_below && changed->open.count == 0) {
        return open_answer(Presence::Absent, std::nullopt, column);
    }
    if (opened_below || changed->open.count > 1) {
        return open_answer(Presence::Possible, std::nullopt, column);
    }
    return open_answer(Presence::Possible, changed->shape->stars[changed->open.first].table,
                       column);
}

}  // namespace

void Analyzer::charge(size_t steps) {
    steps_ += steps;
    // A statement summary traces no column on purpose; what it walks anyway stays unbounded
    // by this count, which only a query analysis can report.
    if (!trace_columns_) {
        return;
    }
    if (steps_ > kMaxTraceSteps) {
        throw TraceLimitReached{TraceCut::StepBound};
    }
    if (allowance_) {
        const uint64_t units = steps * kTraceStepUnits;
        if (allowance_->left() < reserve_ || allowance_->left() - reserve_ < units ||
            !allowance_->spend(units)) {
            throw TraceLimitReached{TraceCut::Allowance};
        }
    }
}

// The first column of a shape named `key` (lower-cased). Each shape's names are indexed once,
// so that a wide WITH table read by many names costs no walk over its columns per name.
const ShapeColumn* Analyzer::find_column(const Shape& shape, const std::string& key) {
    const std::map<std::string, const ShapeColumn*>& names = column_index(shape);
    auto found = names.find(key);
    return found == names.end() ? nullptr : found->second;
}

// Lower-cased name to the first column of that name, of those the shape lists and then of
// those its stars give with sources of their own.
const std::map<std::string, const ShapeColumn*>& Analyzer::column_index(const Shape& shape) {
    auto [slot, added] = column_names_.try_emplace(&shape);
    std::map<std::string, const ShapeColumn*>& names = slot->second;
    if (added) {
        for (const std::vector<ShapeColumn>* columns : {&shape.columns, &shape.star_columns}) {
            for (const ShapeColumn& column : *columns) {
                if (column.name && !column.star) {
                    names.emplace(lower_ascii(*column.name), &column);
                }
            }
        }
    }
    return names;
}

// Only a pipe's working shape changes, and nothing else has drawn on it yet: what was worked
// out for it alone is dropped.
void Analyzer::forget_answers(const Shape& shape) {
    column_names_.erase(&shape);
    links_.erase(&shape);
    junction_answers_.erase(&shape);
}

// A chain's links are made from its bottom up, each from those of the shape below it, in a
// loop: chains are as long as the input makes them.
const ShapeLinks& Analyzer::links_of(const Shape& shape) {
    if (auto found = links_.find(&shape); found != links_.end()) {
        return *found->second;
    }
    std::vector<const Shape*> chain{&shape};
    while (std::optional<size_t> origin = linear_origin(*chain.back())) {
        const Shape* below = chain.back()->stars[*origin].shape;
        if (links_.count(below) > 0) {
            break;
        }
        chain.push_back(below);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        make_links(**it);
    }
    return *links_.at(&shape);
}

// The links of one shape; for a Linear shape, those of the shape below it are made already.
void Analyzer::make_links(const Shape& shape) {
    ShapeLinks& links = link_store_.emplace_back();
    links_[&shape] = &links;
    links.shape = &shape;
    links.group = &shape;
    std::optional<size_t> origin = linear_origin(shape);
    bool reads_shapes = shape.changing || shape.alternatives;
    for (size_t i = 0; i < shape.stars.size(); ++i) {
        reads_shapes = reads_shapes || shape.stars[i].shape;
        if (is_open_origin(shape.stars[i])) {
            links.open.merge(counted(shape, i));
        } else if (i != origin) {
            links.asked.push_back(i);
        }
    }
    if (!origin) {
        links.kind = reads_shapes ? ShapeKind::Junction : ShapeKind::Root;
        return;
    }
    const StarOrigin& star = shape.stars[*origin];
    const ShapeLinks& below = *links_.at(star.shape);
    links.kind = ShapeKind::Linear;
    links.below = star.shape;
    links.below_links = below.kind == ShapeKind::Linear ? &below : nullptr;
    links.dropped = &star.except;
    links.copies = counted(shape, *origin).count;
    links.bottom = links.below_links ? below.bottom : star.shape;
    links.depth = links.below_links ? below.depth + 1 : 1;
    const ShapeLinks* copied_below = links.below_links ? below.last_copied : nullptr;
    const ShapeLinks* opened_below = links.below_links ? below.last_opened : nullptr;
    links.last_copied = links.copies > 1 ? &links : copied_below;
    links.last_opened = links.open.count > 0 ? &links : opened_below;
    // SELECT * over one shape answers every name as that shape does.
    bool passes_all = links.copies == 1 && links.open.count == 0 && star.except.empty() &&
                      column_index(shape).empty();
    if (passes_all) {
        links.group = below.group;
    }
}

// The names `links` and the Linear levels below it carry or drop, each mapped to the nearest of
// them. Levels are added from the lowest one not yet mapped upward, in a loop.
const NameNode* Analyzer::names_of(const ShapeLinks& links) {
    std::vector<const ShapeLinks*> unbuilt;
    for (const ShapeLinks* level = &links; level && !level->names_built;
         level = level->below_links) {
        unbuilt.push_back(level);
    }
    for (auto it = unbuilt.rbegin(); it != unbuilt.rend(); ++it) {
        const ShapeLinks& level = **it;
        const Shape& shape = *level.shape;
        const NameNode* names = level.below_links ? level.below_links->names : nullptr;
        // Nodes made while one level is added are that level's alone until it is done, so
        // they are changed in place instead of copied again.
        uint64_t fresh_from = name_nodes_made_;
        const std::map<std::string, const ShapeColumn*>& own = column_index(shape);
        for (const auto& [key, column] : own) {
            names = with_name(names, NameNode{.key = key, .site = &shape, .column = column},
                              fresh_from);
        }
        for (const std::string& key : *level.dropped) {
            if (own.count(key) == 0) {
                names = with_name(names, NameNode{.key = key, .site = &shape}, fresh_from);
            }
        }
        level.names = names;
        level.names_built = true;
    }
    return links.names;
}

// The map `root` with `entry` added, or put in place of the node with its key. Nodes on the path
// to it are copied (those made since `fresh_from` are reused), the rest shared. A treap whose
// priorities come from a keyed hash stays about log n deep whatever names the input chooses;
// both walks down it are loops.
const NameNode* Analyzer::with_name(const NameNode* root, NameNode entry, uint64_t fresh_from) {
    auto own = [&](const NameNode* node) {
        if (node->made >= fresh_from) {
            return const_cast<NameNode*>(node);
        }
        NameNode& copy = name_nodes_.emplace_back(*node);
        copy.made = name_nodes_made_++;
        return &copy;
    };
    // A name already there keeps its node's place; a new one goes where its priority puts it.
    bool present = find_name(root, entry.key) != nullptr;
    entry.made = name_nodes_made_++;
    entry.priority = base::keyed_hash(entry.made);
    const NameNode* result = nullptr;
    const NameNode** slot = &result;
    const NameNode* node = root;
    while (node) {
        int order = entry.key.compare(node->key);
        if (order == 0) {
            NameNode* copy = own(node);
            copy->site = entry.site;
            copy->column = entry.column;
            *slot = copy;
            return result;
        }
        if (!present && entry.priority > node->priority) {
            break;
        }
        NameNode* copy = own(node);
        *slot = copy;
        slot = order < 0 ? &copy->left : &copy->right;
        node = *slot;
    }
    // The new node takes this place; what hung here is split by its key beneath it.
    NameNode& added = name_nodes_.emplace_back(entry);
    *slot = &added;
    const NameNode** left = &added.left;
    const NameNode** right = &added.right;
    while (node) {
        NameNode* copy = own(node);
        if (copy->key < entry.key) {
            *left = copy;
            left = &copy->right;
        } else {
            *right = copy;
            right = &copy->left;
        }
        node = copy->key < entry.key ? copy->right : copy->left;
    }
    *left = nullptr;
    *right = nullptr;
    return result;
}

// Follows a name through derived relations (WITH tables and subqueries, through their stars)
// until named outputs or base tables answer.
ChainAnswer Analyzer::follow_chain(const Shape* start, std::string_view column) {
    if (!start) {
        return open_answer(Presence::Possible, std::nullopt, column);
    }
    std::string key = lower_ascii(column);
    settle_junctions(*start, column, key);
    return answer_of(*start, column, key);
}

// The Junction shape whose kept answer for `key` answering through `shape` reads, when it has
// none yet.
const Shape* Analyzer::junction_needed(const Shape& shape, const std::string& key) {
    const ShapeLinks& links = links_of(shape);
    const Shape* reads = &shape;
    if (links.kind == ShapeKind::Linear) {
        if (find_column(shape, key) || links.dropped->count(key) > 0 ||
            (links.below_links && find_name(names_of(*links.below_links), key))) {
            return nullptr;
        }
        reads = links.bottom;
    }
    if (links_of(*reads).kind != ShapeKind::Junction) {
        return nullptr;
    }
    auto found = junction_answers_.find(reads);
    bool known = found != junction_answers_.end() && found->second.count(key) > 0;
    return known ? nullptr : reads;
}

// Combines, for `key`, every Junction shape that the answer through `start` reads, each after
// those it reads in turn. Shapes form a graph without cycles; it is walked with an explicit
// stack, since junctions may stand on one another as deep as the input nests them.
void Analyzer::settle_junctions(const Shape& start, std::string_view column,
                                const std::string& key) {
    std::vector<const Shape*> pending;
    if (const Shape* first = junction_needed(start, key)) {
        pending.push_back(first);
    }
    while (!pending.empty()) {
        const Shape& shape = *pending.back();
        std::map<std::string, ChainAnswer>& answers = junction_answers_[&shape];
        if (answers.count(key) > 0) {
            pending.pop_back();
            continue;
        }
        size_t waiting = pending.size();
        if (!find_column(shape, key)) {
            charge(shape.stars.size());
            for (const StarOrigin& origin : shape.stars) {
                if (origin.shape && origin.except.count(key) == 0) {
                    if (const Shape* needed = junction_needed(*origin.shape, key)) {
                        pending.push_back(needed);
                    }
                }
            }
        }
        if (pending.size() == waiting) {
            pending.pop_back();
            charge(1);
            const ShapeColumn* named = find_column(shape, key);
            answers.emplace(key, named ? ChainAnswer{Presence::Definite, named->sources}
                                       : combine_origins(shape, column, key));
        }
    }
}

// What a shape answers for `key`, every Junction it reads having its answer already.
ChainAnswer Analyzer::answer_of(const Shape& shape, std::string_view column,
                                const std::string& key) {
    const ShapeLinks& links = links_of(shape);
    switch (links.kind) {
        case ShapeKind::Linear:
            return linear_answer(shape, links, column, key);
        case ShapeKind::Junction:
            return junction_answers_.at(&shape).at(key);
        case ShapeKind::Root:
            break;
    }
    if (const ShapeColumn* named = find_column(shape, key)) {
        return {Presence::Definite, named->sources};
    }
    return combine_origins(shape, column, key);
}

// A Linear shape answers from its own columns, or else as the nearest level below that carries
// or drops the name (or the chain's bottom) does, carried up through the levels between.
ChainAnswer Analyzer::linear_answer(const Shape& shape, const ShapeLinks& links,
                                    std::string_view column, const std::string& key) {
    if (const ShapeColumn* named = find_column(shape, key)) {
        return {Presence::Definite, named->sources};
    }
    if (links.dropped->count(key) > 0) {
        return carry({Presence::Absent, nullptr}, links, links.depth - 1, column);
    }
    const NameNode* site =
        links.below_links ? find_name(names_of(*links.below_links), key) : nullptr;
    if (!site) {
        return carry(answer_of(*links.bottom, column, key), links, 0, column);
    }
    const ShapeLinks& site_links = links_of(*site->site);
    ChainAnswer there =
        site->column ? ChainAnswer{Presence::Definite, site->column->sources}
                     : carry({Presence::Absent, nullptr}, site_links, site_links.depth - 1, column);
    return carry(std::move(there), links, site_links.depth, column);
}

// What one star origin answers for a name; an origin over a shape has its answer already.
ChainAnswer Analyzer::origin_answer(const StarOrigin& origin, std::string_view column,
                                    const std::string& key) {
    if (origin.except.count(key) > 0) {
        return {Presence::Absent, nullptr};
    }
    if (origin.shape) {
        return answer_of(*origin.shape, column, key);
    }
    return open_answer(Presence::Possible, origin.table, column);
}

// Combines what the star origins of a shape answer for a name, each origin's answer being
// known already: every operand of a set operation may supply it; of relations side by side,
// the one that surely has it, or else the only one that may. Open origins all answer "maybe",
// so a star over many joined tables is counted, not asked table by table, for each name.
ChainAnswer Analyzer::combine_origins(const Shape& shape, std::string_view column,
                                      const std::string& key) {
    if (shape.alternatives) {
        ChainAnswer combined{Presence::Absent, nullptr};
        SourceList sources;
        for (const StarOrigin& origin : shape.stars) {
            ChainAnswer answer = origin_answer(origin, column, key);
            if (answer.presence != Presence::Absent) {
                combined.presence = std::max(combined.presence, answer.presence);
                sources.add(std::move(answer.sources));
            }
        }
        combined.sources = sources.share();
        return combined;
    }
    const ShapeLinks& links = links_of(shape);
    Candidates definite;
    Candidates possible;
    std::vector<std::pair<size_t, ChainAnswer>> asked;
    for (size_t index : links.asked) {
        ChainAnswer answer = origin_answer(shape.stars[index], column, key);
        if (answer.presence == Presence::Definite) {
            definite.merge(counted(shape, index));
        } else if (answer.presence == Presence::Possible) {
            possible.merge(counted(shape, index));
        }
        asked.emplace_back(index, std::move(answer));
    }
    possible.merge(links.open);
    Presence presence = definite.count > 0 ? Presence::Definite : Presence::Possible;
    const Candidates& chosen = definite.count > 0 ? definite : possible;
    if (chosen.count == 0) {
        return open_answer(Presence::Absent, std::nullopt, column);
    }
    if (chosen.count > 1) {
        return open_answer(presence, std::nullopt, column);
    }
    for (auto& [index, answer] : asked) {
        if (index == chosen.first) {
            return std::move(answer);
        }
    }
    return open_answer(Presence::Possible, shape.stars[chosen.first].table, column);
}

}  // namespace zelkor::sql
