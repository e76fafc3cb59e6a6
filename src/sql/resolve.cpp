// Column resolution: which relation a column reference reads, and which base columns that is.
#include <algorithm>

#include "sql/analyzer.h"

namespace zelkor::sql {

void Scope::add_relation(Relation relation) {
    size_t index = relations.size();
    if (!relation.alias.empty()) {
        std::string key = lower_ascii(relation.alias);
        if (relation.element || relation.offset) {
            values[key].push_back(index);
        }
        aliases.emplace(std::move(key), index);
    }
    if (!relation.element && !relation.offset) {
        (relation.table || !relation.shape ? open : derived).push_back(index);
    }
    relations.push_back(std::move(relation));
}

void Scope::add_using_column(std::string_view name) {
    using_columns.insert(lower_ascii(name));
}

void Scope::merge_key(std::string_view name, SharedSources sources) {
    if (!merged) {
        merged = std::make_unique<MergedKeys>();
    }
    auto [slot, added] = merged->index.try_emplace(lower_ascii(name), merged->keys.size());
    if (added) {
        merged->keys.push_back(MergedKey{name, std::move(sources)});
    } else {
        merged->keys[slot->second].sources = std::move(sources);
    }
}

const Scope::MergedKey* Scope::MergedKeys::find(std::string_view name) const {
    auto found = index.find(lower_ascii(name));
    return found == index.end() ? nullptr : &keys[found->second];
}

// A key that both the group and the items before it merge is ambiguous to the language; the
// one met first is kept. A group that comes first takes the place of the empty scope whole, so
// that a chain of groups nested on the left, ((a JOIN b USING (k)) JOIN c USING (k)) ..., moves
// no relation once per level.
void Scope::adopt(Scope&& group) {
    if (relations.empty() && using_columns.empty() && !merged) {
        const Scope* outer = parent;
        *this = std::move(group);
        parent = outer;
        return;
    }
    for (Relation& relation : group.relations) {
        add_relation(std::move(relation));
    }
    using_columns.merge(group.using_columns);
    for (size_t i = 0; group.merged && i < group.merged->keys.size(); ++i) {
        MergedKey& key = group.merged->keys[i];
        if (!find_merged_key(key.name)) {
            merge_key(key.name, std::move(key.sources));
        }
    }
}

const Relation* Scope::find_alias(std::string_view alias) const {
    auto found = aliases.find(lower_ascii(alias));
    return found == aliases.end() ? nullptr : &relations[found->second];
}

namespace {

// The innermost relation answering to `alias`.
const Relation* find_alias(const Scope* scope, std::string_view alias) {
    for (; scope; scope = scope->parent) {
        if (const Relation* relation = scope->find_alias(alias)) {
            return relation;
        }
    }
    return nullptr;
}

enum class ShapeKind : uint8_t {
    Closed,  // its named columns are all it has
    Open,    // any other name may come from a base table behind a star
    Deep,    // only following its stars (through further shapes) tells
};

ShapeKind kind_of(const Shape& shape) {
    if (shape.changing) {
        return ShapeKind::Deep;
    }
    if (shape.stars.empty()) {
        return ShapeKind::Closed;
    }
    for (const StarOrigin& origin : shape.stars) {
        if (origin.shape || !origin.except.empty()) {
            return ShapeKind::Deep;
        }
    }
    return ShapeKind::Open;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string_view implicit_alias(const PathName& path) {
    if (path.parts.empty()) {
        return {};
    }
    std::string_view last = path.parts.back().text;
    size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? last : last.substr(dot + 1);
}

namespace {

ChainAnswer open_answer(Presence presence, std::optional<std::string> table,
                        std::string_view column) {
    return ChainAnswer{presence, single_source(ColumnSource{std::move(table), std::string(column)})};
}

// A star origin that may have any name and passes every one on: a base table or a function.
bool is_open_origin(const StarOrigin& origin) {
    return !origin.shape && origin.except.empty();
}

// An origin counted as often as the star that made it was written.
Candidates counted(const Shape& shape, size_t index) {
    return Candidates{shape.stars[index].every_star ? shape.star_copies : 1, index};
}

}  // namespace

// What one star origin answers for a name; an origin over a shape has its answer already.
ChainAnswer Analyzer::origin_answer(const StarOrigin& origin, std::string_view column,
                                    const std::string& key) {
    if (origin.except.count(key) > 0) {
        return {Presence::Absent, nullptr};
    }
    if (origin.shape) {
        return chain_answers_[origin.shape][key];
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
                sources.add(answer.sources);
            }
        }
        combined.sources = sources.share();
        return combined;
    }
    Candidates definite;
    Candidates possible;
    std::vector<std::pair<size_t, ChainAnswer>> asked;
    for (size_t index : origins_to_ask(shape)) {
        ChainAnswer answer = origin_answer(shape.stars[index], column, key);
        if (answer.presence == Presence::Definite) {
            definite.merge(counted(shape, index));
        } else if (answer.presence == Presence::Possible) {
            possible.merge(counted(shape, index));
        }
        asked.emplace_back(index, std::move(answer));
    }
    possible.merge(open_origins_.at(&shape));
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

// The origins of a shape that answer differently for different names; the open ones are
// counted once per shape instead.
const std::vector<size_t>& Analyzer::origins_to_ask(const Shape& shape) {
    auto [slot, added] = origins_to_ask_.try_emplace(&shape);
    if (added) {
        Candidates& open = open_origins_[&shape];
        for (size_t i = 0; i < shape.stars.size(); ++i) {
            if (is_open_origin(shape.stars[i])) {
                open.merge(counted(shape, i));
            } else {
                slot->second.push_back(i);
            }
        }
    }
    return slot->second;
}

// The first column of a shape named `key` (lower-cased). Each shape's names are indexed once,
// so that a wide WITH table read by many names costs no walk over its columns per name.
const ShapeColumn* Analyzer::find_column(const Shape& shape, const std::string& key) {
    const std::map<std::string, size_t>& names = column_index(shape);
    auto found = names.find(key);
    return found == names.end() ? nullptr : &shape.columns[found->second];
}

// Lower-cased name to the first column of that name.
const std::map<std::string, size_t>& Analyzer::column_index(const Shape& shape) {
    auto [slot, added] = column_names_.try_emplace(&shape);
    std::map<std::string, size_t>& names = slot->second;
    if (added) {
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            if (shape.columns[i].name) {
                names.emplace(lower_ascii(*shape.columns[i].name), i);
            }
        }
    }
    return names;
}

// Indexes the derived relations added to a scope since its last lookup. A relation whose shape
// answers by its names alone is found through them, so that a FROM clause of many subqueries
// costs no walk over all of them per name; the others are asked one by one.
void Analyzer::index_derived(const Scope& scope) {
    for (; scope.derived_indexed < scope.derived.size(); ++scope.derived_indexed) {
        size_t index = scope.derived[scope.derived_indexed];
        const Shape& shape = *scope.relations[index].shape;
        ShapeKind kind = kind_of(shape);
        if (kind == ShapeKind::Deep) {
            scope.deep_derived.push_back(index);
            continue;
        }
        for (const auto& [name, position] : column_index(shape)) {
            scope.derived_names[name].add(index);
        }
        if (kind == ShapeKind::Open) {
            scope.open_derived.add(index);
        }
    }
}

void Analyzer::forget_answers(const Shape& shape) {
    chain_answers_.erase(&shape);
    column_names_.erase(&shape);
    origins_to_ask_.erase(&shape);
    open_origins_.erase(&shape);
}

// Follows a name through derived relations (WITH tables and subqueries, through their stars)
// until named outputs or base tables answer. Shapes form a graph without cycles; it is walked
// with an explicit stack, and each shape's answer is kept, so long WITH chains cost neither
// stack nor repeated walks. Answers share their source lists, so a chain whose every level
// adds a source keeps each source once, not once per level above it.
ChainAnswer Analyzer::follow_chain(const Shape* start, std::string_view column) {
    if (!start) {
        return open_answer(Presence::Possible, std::nullopt, column);
    }
    std::string key = lower_ascii(column);
    auto known = [&](const Shape* shape) {
        auto found = chain_answers_.find(shape);
        return found != chain_answers_.end() && found->second.count(key) > 0;
    };
    std::vector<std::pair<const Shape*, bool>> pending{{start, false}};
    while (!pending.empty()) {
        auto [shape, expanded] = pending.back();
        if (known(shape)) {
            pending.pop_back();
            continue;
        }
        if (expanded) {
            pending.pop_back();
            chain_answers_[shape][key] = combine_origins(*shape, column, key);
            continue;
        }
        if (const ShapeColumn* named = find_column(*shape, key)) {
            pending.pop_back();
            chain_answers_[shape][key] = {Presence::Definite, named->sources};
            continue;
        }
        pending.back().second = true;
        for (size_t index : origins_to_ask(*shape)) {
            const Shape* origin = shape->stars[index].shape;
            if (origin && !known(origin)) {
                pending.push_back({origin, false});
            }
        }
    }
    return chain_answers_[start][key];
}

void Analyzer::resolve_in_relation(const Relation& relation, std::string_view column,
                                   SourceList& out) {
    if (relation.offset) {
        return;
    }
    if (relation.element) {
        out.add(relation.element_sources);
        return;
    }
    if (relation.table) {
        out.add(ColumnSource{relation.table, std::string(column)});
        return;
    }
    out.add(follow_chain(relation.shape, column).sources);
}

void Analyzer::push_common_table(std::string_view name, const Shape* shape) {
    common_table_index_[lower_ascii(name)].push_back(common_tables_.size());
    common_tables_.push_back({name, shape});
}

void Analyzer::pop_common_tables(size_t keep) {
    while (common_tables_.size() > keep) {
        common_table_index_[lower_ascii(common_tables_.back().name)].pop_back();
        common_tables_.pop_back();
    }
}

// The relation of one scope that reads `column`, when one does: the one that surely has it, or
// else the one that may; two that both do leave the table open (`open` is set), unless USING
// joined them on it. Relations answer from the scope's indexes; only those over shapes whose
// stars lead to further shapes are asked one by one.
const Relation* Analyzer::relation_with(const Scope& scope, std::string_view column,
                                        bool& open) {
    std::string key = lower_ascii(column);
    index_derived(scope);
    Candidates definite;
    Candidates possible;
    if (auto found = scope.values.find(key); found != scope.values.end()) {
        for (size_t index : found->second) {
            definite.add(index);
        }
    }
    if (auto found = scope.derived_names.find(key); found != scope.derived_names.end()) {
        definite.merge(found->second);
    }
    // Only counted when no relation names the column, so none of the open ones does.
    possible.merge(scope.open_derived);
    for (size_t index : scope.deep_derived) {
        Presence presence = follow_chain(scope.relations[index].shape, column).presence;
        if (presence == Presence::Definite) {
            definite.add(index);
        } else if (presence == Presence::Possible) {
            possible.add(index);
        }
    }
    if (!scope.open.empty()) {
        possible.merge(Candidates{scope.open.size(), scope.open.front()});
    }
    const Candidates& chosen = definite.count > 0 ? definite : possible;
    if (chosen.count == 0) {
        return nullptr;
    }
    open = chosen.count > 1 && scope.using_columns.count(key) == 0;
    return &scope.relations[chosen.first];
}

// Adds the sources of an unqualified column of one scope's relations; false when none of them
// has it. A USING column (`key`) that several relations may have is read from the first of
// them, as a USING column already joined is.
bool Analyzer::resolve_in_scope(const Scope& scope, std::string_view column, SourceList& out,
                                bool key) {
    if (const Scope::MergedKey* merged = scope.find_merged_key(column)) {
        out.add(merged->sources);
        return true;
    }
    bool open = false;
    const Relation* relation = relation_with(scope, column, open);
    if (!relation) {
        return false;
    }
    if (open && !key) {
        out.add(ColumnSource{std::nullopt, std::string(column)});
    } else {
        resolve_in_relation(*relation, column, out);
    }
    return true;
}

// a.b.c reads column b of relation a when a is an alias in scope; otherwise column a (and
// b.c are fields of it) of whichever relation has it. The nearest scope that has the name
// answers.
void Analyzer::resolve_column(const PathName& path, const Scope* scope, SourceList& out) {
    if (path.parts.empty()) {
        return;
    }
    std::string_view first = path.parts[0].text;
    const Relation* aliased = find_alias(scope, first);
    if (path.parts.size() >= 2 && aliased) {
        resolve_in_relation(*aliased, path.parts[1].text, out);
        return;
    }
    if (path.parts.size() == 1 && aliased && aliased->explicit_alias && !aliased->element &&
        !aliased->offset) {
        return;  // the whole row of an aliased FROM item, no one column of it
    }
    bool any_relation = false;
    for (const Scope* level = scope; level; level = level->parent) {
        any_relation = any_relation || !level->relations.empty();
        if (resolve_in_scope(*level, first, out)) {
            return;
        }
    }
    // With no FROM item anywhere the name is a script variable or a query parameter.
    if (any_relation) {
        out.add(ColumnSource{std::nullopt, std::string(first)});
    }
}

}  // namespace zelkor::sql
