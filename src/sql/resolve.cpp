// Column resolution: which relation a column reference reads, and which base columns that is.
#include <algorithm>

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
    for (const ColumnSource& existing : out) {
        if (existing.table == source.table && existing.column == source.column) {
            return;
        }
    }
    out.push_back(std::move(source));
}

// Follows a name through derived relations (each step a WITH table or subquery whose star
// reads exactly one relation) until a named output or a base table answers. The walk is a
// loop, and its answer is kept for every shape it passed.
ChainAnswer Analyzer::follow_chain(const Shape* start, std::string_view column) {
    std::string key = lower_ascii(column);
    std::vector<const Shape*> visited;
    ChainAnswer answer;
    for (const Shape* shape = start;;) {
        if (!shape) {
            answer = {Presence::Possible, {ColumnSource{std::nullopt, std::string(column)}}};
            break;
        }
        auto cached = chain_answers_.find(shape);
        if (cached != chain_answers_.end()) {
            auto hit = cached->second.find(key);
            if (hit != cached->second.end()) {
                answer = hit->second;
                break;
            }
        }
        visited.push_back(shape);
        const OutputColumn* named = nullptr;
        for (const OutputColumn& output : shape->columns) {
            if (output.name && equals_ignoring_case(*output.name, column)) {
                named = &output;
                break;
            }
        }
        if (named) {
            answer = {Presence::Definite, named->sources};
            break;
        }
        if (shape->stars.size() != 1) {
            Presence presence = shape->stars.empty() ? Presence::Absent : Presence::Possible;
            answer = {presence, {ColumnSource{std::nullopt, std::string(column)}}};
            break;
        }
        const StarOrigin& origin = shape->stars[0];
        if (origin.table) {
            answer = {Presence::Possible, {ColumnSource{origin.table, std::string(column)}}};
            break;
        }
        shape = origin.shape;
    }
    for (const Shape* shape : visited) {
        chain_answers_[shape][key] = answer;
    }
    return answer;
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
