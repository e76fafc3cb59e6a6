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

void Scope::merge_key(std::string_view name, SharedSources sources, bool listed) {
    if (!merged) {
        merged = std::make_unique<MergedKeys>();
    }
    auto [slot, added] = merged->index.try_emplace(lower_ascii(name), merged->keys.size());
    if (added) {
        merged->keys.push_back(MergedKey{name, std::move(sources), listed});
    } else {
        merged->keys[slot->second].sources = std::move(sources);
        merged->keys[slot->second].listed = listed;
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
            merge_key(key.name, std::move(key.sources), key.listed);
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

// Indexes the derived relations added to a scope since its last lookup.
void Analyzer::index_derived(const Scope& scope) {
    for (; scope.derived_indexed < scope.derived.size(); ++scope.derived_indexed) {
        add_to_group(scope, scope.derived[scope.derived_indexed]);
    }
}

// Adds a relation to the group of its shape. A group whose shape answers by its names alone is
// found through them, so that a FROM clause of many subqueries costs no walk over all of them
// per name, and its names are indexed only as its first and its second relation join it: that
// a second one has a name is all that any further one could change. The other groups are asked
// one by one, once each however many relations they hold.
void Analyzer::add_to_group(const Scope& scope, size_t relation) {
    const Shape& shape = *links_of(*scope.relations[relation].shape).group;
    const ShapeLinks& links = links_of(shape);
    // A Root shape's stars read base tables and functions only; one that drops a name from
    // all of them is still counted as one that may have any name, which leaves such a name
    // open rather than asking every such relation for it.
    bool by_names = links.kind == ShapeKind::Root;
    auto [slot, added] = scope.group_of.try_emplace(&shape, scope.groups.size());
    if (added) {
        scope.groups.push_back(RelationGroup{&shape, {}});
        if (!by_names) {
            scope.deep_groups.push_back(slot->second);
        }
    }
    Candidates& relations = scope.groups[slot->second].relations;
    if (relations.count >= 2) {
        return;
    }
    relations.add(relation);
    if (!by_names) {
        return;
    }
    for (const auto& [name, position] : column_index(shape)) {
        scope.derived_names[name].add(relation);
    }
    if (!shape.stars.empty()) {
        scope.open_derived.add(relation);
    }
}

// The relation of one scope that reads `column`, when one does: the one that surely has it, or
// else the one that may; two that both do leave the table open (`open` is set), unless USING
// joined them on it. Relations answer from the scope's indexes; only the groups over shapes
// whose stars lead to further shapes are asked one by one.
const Relation* Analyzer::relation_with(const Scope& scope, std::string_view column, bool& open) {
    std::string key = lower_ascii(column);
    index_derived(scope);
    Candidates definite;
    Candidates possible;
    if (auto found = scope.values.find(key); found != scope.values.end()) {
        // Relations are indexed in the order they join the scope, so the first is the least.
        definite.merge(Candidates{found->second.size(), found->second.front()});
    }
    if (auto found = scope.derived_names.find(key); found != scope.derived_names.end()) {
        definite.merge(found->second);
    }
    // Only counted when no relation names the column, so none of the open ones does.
    possible.merge(scope.open_derived);
    for (size_t index : scope.deep_groups) {
        charge(1);
        const RelationGroup& group = scope.groups[index];
        Presence presence = follow_chain(group.shape, column).presence;
        if (presence == Presence::Definite) {
            definite.merge(group.relations);
        } else if (presence == Presence::Possible) {
            possible.merge(group.relations);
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
    if (!trace_columns_ || path.parts.empty()) {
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
