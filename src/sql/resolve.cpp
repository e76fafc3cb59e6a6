// Column resolution: which relation a column reference reads, and which base columns that is.
#include <algorithm>
#include <unordered_set>

#include "sql/analyzer.h"

namespace zelkor::sql {
namespace {

const Relation* find_alias(const Scope* scope, std::string_view alias) {
    for (; scope; scope = scope->parent) {
        for (const Relation& relation : scope->relations) {
            if (!relation.alias.empty() && equals_ignoring_case(relation.alias, alias)) {
                return &relation;
            }
        }
    }
    return nullptr;
}

bool is_using_column(const Scope& scope, std::string_view column) {
    return std::any_of(scope.using_columns.begin(), scope.using_columns.end(),
                       [&](std::string_view name) { return equals_ignoring_case(name, column); });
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

void append_source(std::vector<ColumnSource>& out, ColumnSource source) {
    out.push_back(std::move(source));
}

// Keeps the first of each (table, column) pair, in one pass, so that an expression reading
// thousands of columns costs no quadratic search.
void remove_repeated_sources(std::vector<ColumnSource>& sources) {
    if (sources.size() < 2) {
        return;
    }
    std::unordered_set<std::string> seen;
    size_t kept = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string key = sources[i].table ? "t" + *sources[i].table : std::string("n");
        key.append(1, '\0').append(sources[i].column);
        if (seen.insert(std::move(key)).second) {
            if (kept != i) {
                sources[kept] = std::move(sources[i]);
            }
            ++kept;
        }
    }
    sources.resize(kept);
}

// Combines what the star origins of a shape answer for a name, each origin's answer being
// known already: every operand of a set operation may supply it; of relations side by side,
// the one that surely has it, or else the only one that may.
ChainAnswer Analyzer::combine_origins(const Shape& shape, std::string_view column,
                                      const std::string& key) {
    std::vector<ChainAnswer> answers;
    for (const StarOrigin& origin : shape.stars) {
        if (origin.table) {
            answers.push_back(
                {Presence::Possible, {ColumnSource{origin.table, std::string(column)}}});
        } else if (origin.shape) {
            answers.push_back(chain_answers_[origin.shape][key]);
        } else {
            answers.push_back(
                {Presence::Possible, {ColumnSource{std::nullopt, std::string(column)}}});
        }
    }
    ChainAnswer combined{Presence::Absent, {}};
    if (shape.alternatives) {
        for (const ChainAnswer& answer : answers) {
            if (answer.presence == Presence::Absent) {
                continue;
            }
            combined.presence = std::max(combined.presence, answer.presence);
            for (const ColumnSource& source : answer.sources) {
                append_source(combined.sources, source);
            }
        }
        remove_repeated_sources(combined.sources);
        return combined;
    }
    for (Presence wanted : {Presence::Definite, Presence::Possible}) {
        const ChainAnswer* chosen = nullptr;
        size_t count = 0;
        for (const ChainAnswer& answer : answers) {
            if (answer.presence == wanted && count++ == 0) {
                chosen = &answer;
            }
        }
        if (count == 1) {
            return *chosen;
        }
        if (count > 1) {
            return {wanted, {ColumnSource{std::nullopt, std::string(column)}}};
        }
    }
    return {Presence::Absent, {ColumnSource{std::nullopt, std::string(column)}}};
}

// Follows a name through derived relations (WITH tables and subqueries, through their stars)
// until named outputs or base tables answer. Shapes form a graph without cycles; it is walked
// with an explicit stack, and each shape's answer is kept, so long WITH chains cost neither
// stack nor repeated walks.
ChainAnswer Analyzer::follow_chain(const Shape* start, std::string_view column) {
    if (!start) {
        return {Presence::Possible, {ColumnSource{std::nullopt, std::string(column)}}};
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
        const OutputColumn* named = nullptr;
        for (const OutputColumn& output : shape->columns) {
            if (output.name && equals_ignoring_case(*output.name, column)) {
                named = &output;
                break;
            }
        }
        if (named) {
            pending.pop_back();
            chain_answers_[shape][key] = {Presence::Definite, named->sources};
            continue;
        }
        pending.back().second = true;
        for (const StarOrigin& origin : shape->stars) {
            if (origin.shape && !known(origin.shape)) {
                pending.push_back({origin.shape, false});
            }
        }
    }
    return chain_answers_[start][key];
}

// Whether a relation has a column of that name, as far as the SQL tells without a schema.
Presence Analyzer::presence_in(const Relation& relation, std::string_view column) {
    if (relation.element || relation.offset) {
        return equals_ignoring_case(relation.alias, column) ? Presence::Definite : Presence::Absent;
    }
    if (relation.table || !relation.shape) {
        return Presence::Possible;
    }
    return follow_chain(relation.shape, column).presence;
}

void Analyzer::resolve_in_relation(const Relation& relation, std::string_view column,
                                   std::vector<ColumnSource>& out) {
    if (relation.offset) {
        return;
    }
    if (relation.element) {
        for (const ColumnSource& source : relation.element_sources) {
            append_source(out, source);
        }
        return;
    }
    if (relation.table) {
        append_source(out, ColumnSource{relation.table, std::string(column)});
        return;
    }
    for (ColumnSource& source : follow_chain(relation.shape, column).sources) {
        append_source(out, std::move(source));
    }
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

// a.b.c reads column b of relation a when a is an alias in scope; otherwise column a (and
// b.c are fields of it) of whichever relation has it. The nearest scope that has the name
// answers; two relations that both may have it leave the table open, unless USING joined
// them on it.
void Analyzer::resolve_column(const PathName& path, const Scope* scope,
                              std::vector<ColumnSource>& out) {
    if (path.parts.empty()) {
        return;
    }
    std::string_view first = path.parts[0].text;
    if (path.parts.size() >= 2) {
        if (const Relation* relation = find_alias(scope, first)) {
            resolve_in_relation(*relation, path.parts[1].text, out);
            return;
        }
    }
    if (path.parts.size() == 1) {
        const Relation* relation = find_alias(scope, first);
        if (relation && relation->explicit_alias && !relation->element && !relation->offset) {
            return;  // the whole row of an aliased FROM item, no one column of it
        }
    }
    bool any_relation = false;
    for (const Scope* level = scope; level; level = level->parent) {
        const Relation* definite = nullptr;
        const Relation* possible = nullptr;
        size_t definite_count = 0;
        size_t possible_count = 0;
        for (const Relation& relation : level->relations) {
            any_relation = true;
            Presence presence = presence_in(relation, first);
            if (presence == Presence::Definite && definite_count++ == 0) {
                definite = &relation;
            } else if (presence == Presence::Possible && possible_count++ == 0) {
                possible = &relation;
            }
        }
        const Relation* chosen = nullptr;
        size_t count = 0;
        if (definite_count > 0) {
            chosen = definite;
            count = definite_count;
        } else if (possible_count > 0) {
            chosen = possible;
            count = possible_count;
        } else {
            continue;
        }
        if (count == 1 || is_using_column(*level, first)) {
            resolve_in_relation(*chosen, first, out);
        } else {
            append_source(out, ColumnSource{std::nullopt, std::string(first)});
        }
        return;
    }
    // With no FROM item anywhere the name is a script variable or a query parameter.
    if (any_relation) {
        append_source(out, ColumnSource{std::nullopt, std::string(first)});
    }
}

}  // namespace zelkor::sql
