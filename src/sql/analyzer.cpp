// The analysis walk over queries and statements.
#include <algorithm>

#include "sql/analyzer.h"

namespace zelkor::sql {
namespace {

std::optional<std::string> implied_name(const Expr* expr) {
    if (expr->kind == ExprKind::Column && !expr->path.parts.empty()) {
        return std::string(expr->path.parts.back().text);
    }
    if (expr->kind == ExprKind::FieldAccess) {
        return std::string(expr->text);
    }
    return std::nullopt;
}

std::string relation_label(const Relation& relation) {
    return relation.table ? *relation.table : std::string(relation.alias);
}

// A relation whose columns the SQL does not tell: a name read from it has no known source,
// so no column edge is made up for it.
void forget_columns(Relation& relation) {
    relation.table.reset();
    relation.shape = nullptr;
    relation.element = false;
    relation.element_sources = nullptr;
}

}  // namespace

std::vector<TableRef> Analyzer::take_tables() {
    std::stable_sort(tables_.begin(), tables_.end(), [](const TableRef& a, const TableRef& b) {
        return a.name.offset < b.name.offset;
    });
    return std::move(tables_);
}

void Analyzer::analyze(const Statement& statement, std::vector<const Statement*>& nested) {
    for (const Statement::Item& item : statement.items) {
        if (!item.table.empty()) {
            tables_.push_back(TableRef{item.table, TableRefKind::Table});
        }
        if (item.query) {
            analyze(*item.query, nullptr);
        }
        if (item.expr) {
            walk_expr(item.expr, nullptr, nullptr);
        }
        if (item.statement) {
            nested.push_back(item.statement);
        }
    }
}

const Shape& Analyzer::analyze(const Query& query, const Scope* outer) {
    size_t visible = common_tables_.size();
    for (const CommonTable& cte : query.with) {
        if (query.recursive) {
            push_common_table(cte.name.text, nullptr);
        }
        const Shape* shape = &analyze(*cte.query, outer);
        if (!cte.columns.empty()) {
            Shape& renamed = shapes_.emplace_back(*shape);
            for (size_t i = 0; i < cte.columns.size() && i < renamed.columns.size(); ++i) {
                renamed.columns[i].name = std::string(cte.columns[i].text);
            }
            shape = &renamed;
        }
        if (query.recursive) {
            common_tables_.back().shape = shape;
        } else {
            push_common_table(cte.name.text, shape);
        }
    }
    const Shape* result = nullptr;
    switch (query.kind) {
        case QueryKind::Select:
            result = &analyze_select(*query.select, outer);
            break;
        case QueryKind::Nested:
            result = &analyze(*query.nested, outer);
            break;
        case QueryKind::Pipe:
            result = &analyze_pipe(query, outer);
            break;
        case QueryKind::SetOperation: {
            std::vector<const Shape*> operands;
            for (const Query* operand : query.operands) {
                operands.push_back(&analyze(*operand, outer));
            }
            result = &combine_set_operation(operands, query.operators);
            break;
        }
    }
    for (const Expr* expr : query.order_by) {
        walk_expr(expr, outer, nullptr);
    }
    walk_expr(query.limit, outer, nullptr);
    walk_expr(query.offset, outer, nullptr);
    pop_common_tables(visible);
    return *result;
}

const Shape& Analyzer::analyze_select(const Select& select, const Scope* outer) {
    Scope scope;
    scope.parent = outer;
    analyze_joins(select.from, scope);
    Shape& shape = shapes_.emplace_back();
    for (const SelectItem& item : select.items) {
        add_select_item(item, scope, shape);
    }
    walk_expr(select.where, &scope, nullptr);
    for (const Expr* expr : select.group_by) {
        walk_expr(expr, &scope, nullptr);
    }
    walk_expr(select.having, &scope, nullptr);
    walk_expr(select.qualify, &scope, nullptr);
    for (const Expr* expr : select.window_exprs) {
        walk_expr(expr, &scope, nullptr);
    }
    return shape;
}

void Analyzer::add_select_item(const SelectItem& item, const Scope& scope, Shape& shape) {
    if (!item.star) {
        ShapeColumn column;
        SourceList sources;
        walk_expr(item.expr, &scope, &sources);
        column.sources = sources.share();
        column.name = item.alias.empty() ? implied_name(item.expr) : std::string(item.alias.text);
        shape.columns.push_back(std::move(column));
        return;
    }
    std::set<std::string> dropped;
    for (const Identifier& name : item.except_names) {
        dropped.insert(lower_ascii(name.text));
    }
    add_star_changes(item, dropped, scope, shape);
    ShapeColumn column;
    column.star = true;
    if (item.star_qualifier.empty() && item.expr) {
        SourceList sources;
        walk_expr(item.expr, &scope, &sources);  // (expr).*: the fields of a value
        column.sources = sources.share();
        shape.columns.push_back(std::move(column));
        shape.stars.push_back(StarOrigin{std::nullopt, nullptr, std::move(dropped)});
        return;
    }
    if (item.star_qualifier.empty()) {
        add_lone_star(scope, std::move(dropped), shape);
        if (scope.relations.size() == 1) {
            column.star_relation = relation_label(scope.relations[0]);
        }
    } else {
        const Relation* found = scope.find_alias(item.star_qualifier.parts[0].text);
        if (found && !found->element) {
            shape.stars.push_back(StarOrigin{found->table, found->shape, std::move(dropped)});
            column.star_relation = relation_label(*found);
        } else {
            // A struct column or an array element: its fields come from what it reads.
            SourceList sources;
            resolve_column(item.star_qualifier, &scope, sources);
            column.sources = sources.share();
            shape.stars.push_back(StarOrigin{std::nullopt, nullptr, std::move(dropped)});
        }
    }
    shape.columns.push_back(std::move(column));
}

// The columns a star gives whose sources differ from those of the same name behind it: its
// REPLACE list's, and the USING columns that joins make one column of. Those whose sources are
// those of neither side's column alone (FULL and RIGHT JOIN) are listed ahead of the star; the
// others, and the REPLACE list, stay part of the star, where lookups through it find them.
void Analyzer::add_star_changes(const SelectItem& star, const std::set<std::string>& dropped,
                                const Scope& scope, Shape& shape) {
    for (const StarReplacement& replacement : star.replacements) {
        SourceList sources;
        walk_expr(replacement.expr, &scope, &sources);
        shape.star_columns.push_back(
            ShapeColumn{std::string(replacement.name.text), false, std::nullopt, sources.share()});
    }
    // A select list reads one scope, so a second * would give the same keys again.
    if (!star.star_qualifier.empty() || star.expr || shape.star_copies > 0 || !scope.merged) {
        return;
    }
    for (const Scope::MergedKey& key : scope.merged->keys) {
        if (dropped.count(lower_ascii(key.name)) == 0) {
            std::vector<ShapeColumn>& place = key.listed ? shape.columns : shape.star_columns;
            place.push_back(ShapeColumn{std::string(key.name), false, std::nullopt, key.sources});
        }
    }
}

// A select list reads one scope, so a second * adds the same origins again: they are kept once
// and counted. What a first * EXCEPT drops, a second * gives back.
void Analyzer::add_lone_star(const Scope& scope, std::set<std::string> dropped, Shape& shape) {
    if (shape.star_copies++ == 0) {
        shape.lone_star_from = shape.stars.size();
        for (const Relation& relation : scope.relations) {
            if (!relation.offset) {
                shape.stars.push_back(StarOrigin{relation.table, relation.shape, dropped, true});
            }
        }
        return;
    }
    const size_t from = shape.lone_star_from;
    if (from == shape.stars.size() || !shape.stars[from].every_star ||
        shape.stars[from].except.empty()) {
        return;  // nothing dropped, or given back already: each origin is cleared once
    }
    for (size_t i = from; i < shape.stars.size() && shape.stars[i].every_star; ++i) {
        shape.stars[i].except.clear();
    }
}

void Analyzer::analyze_joins(const std::vector<JoinElement>& joins, Scope& scope) {
    for (const JoinElement& join : joins) {
        analyze_join(join, scope);
    }
}

// One item joined to those before it. A USING column is one column of the result: the left
// side's, except under RIGHT JOIN (the right side's) and FULL JOIN (the COALESCE of both), whose
// sides are read as the join is met: the left one before the item joins the scope, so that a
// right side that surely has the name never outranks a left one that only may. A join list in
// parentheses on the right may have merged a key of its own, which the left side's then
// replaces.
void Analyzer::analyze_join(const JoinElement& join, Scope& scope) {
    const std::vector<Identifier>& keys = join.using_columns;
    bool group = keeps_own_scope(join);
    if (keys.empty() && !group) {
        analyze_from_item(*join.item, scope);
        walk_expr(join.on, &scope, nullptr);
        return;
    }
    // Only a column trace reads the keys; a scan for table names would pay for every lookup.
    bool reads_right =
        trace_columns_ && (join.kind == JoinKind::Full || join.kind == JoinKind::Right);
    bool reads_left = trace_columns_ && join.kind != JoinKind::Right;
    std::vector<SourceList> merged(keys.size());
    std::vector<bool> found_left(keys.size(), false);
    for (size_t i = 0; reads_left && i < keys.size(); ++i) {
        found_left[i] = resolve_in_scope(scope, keys[i].text, merged[i], true);
    }
    if (group) {
        Scope items = join_group(*join.item, scope);
        for (size_t i = 0; reads_right && i < keys.size(); ++i) {
            resolve_in_scope(items, keys[i].text, merged[i], true);
        }
        scope.adopt(std::move(items));
    } else {
        size_t item = scope.relations.size();
        analyze_from_item(*join.item, scope);
        for (size_t i = 0; reads_right && i < keys.size(); ++i) {
            resolve_in_relation(scope.relations[item], keys[i].text, merged[i]);
        }
    }
    walk_expr(join.on, &scope, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
        scope.add_using_column(keys[i].text);
        // A key no item on the left has is left to the items that may have it. One merged by
        // a FULL or RIGHT JOIN before stays listed ahead of a star.
        const Scope::MergedKey* known = scope.find_merged_key(keys[i].text);
        if (reads_right || found_left[i] || known) {
            scope.merge_key(keys[i].text, merged[i].share(),
                            reads_right || (known && known->listed));
        }
    }
}

// A parenthesised join list whose USING columns are merged in it, or read from it by the join
// around it, is a FROM clause of its own, so that its keys merge its own items. Any other is
// read into the enclosing scope, so that nesting costs nothing per level. (A group that joins
// the enclosing scope after other items moves its relations there: such groups nested on the
// right move each relation once per level, which the parser's depth limit bounds.)
bool Analyzer::keeps_own_scope(const JoinElement& join) {
    if (join.item->kind != FromKind::Joins) {
        return false;
    }
    bool outer_join = join.kind == JoinKind::Full || join.kind == JoinKind::Right;
    if (outer_join && !join.using_columns.empty()) {
        return true;
    }
    const std::vector<JoinElement>& inner = join.item->joins;
    return std::any_of(inner.begin(), inner.end(),
                       [](const JoinElement& element) { return !element.using_columns.empty(); });
}

// The scope of a parenthesised join list of its own; the items before it stay in reach one
// scope out.
Scope Analyzer::join_group(const FromItem& item, Scope& scope) {
    Scope group;
    group.parent = &scope;
    analyze_joins(item.joins, group);
    return group;
}

void Analyzer::analyze_from_item(const FromItem& item, Scope& scope) {
    Relation relation;
    relation.alias = item.alias.text;
    relation.explicit_alias = !item.alias.empty();
    switch (item.kind) {
        case FromKind::Table:
            analyze_table_path(item, scope);
            return;
        case FromKind::Subquery:
            relation.shape = &analyze(*item.query, &scope);
            break;
        case FromKind::Unnest:
            relation.element = true;
            relation.element_sources = read_sources(item.args, scope);
            break;
        case FromKind::TableFunction:
            for (const PathName& table : item.tables) {
                // TABLE c names a WITH table when one is in reach, as a FROM path does.
                TableRefKind kind =
                    find_common_table(table) ? TableRefKind::CommonTable : TableRefKind::Table;
                tables_.push_back(TableRef{table, kind});
            }
            for (const Query* query : item.queries) {
                analyze(*query, &scope);
            }
            for (const Expr* arg : item.args) {
                walk_expr(arg, &scope, nullptr);
            }
            if (relation.alias.empty()) {
                relation.alias = implicit_alias(item.path);
            }
            relation.shape = change_history(item);
            break;
        case FromKind::Joins:
            analyze_joins(item.joins, scope);
            return;
    }
    add_from_relation(item, std::move(relation), scope);
}

// APPENDS(TABLE t, ...) and CHANGES(TABLE t, ...) return rows of t with t's columns, and the
// change type and time, which no column holds. Other table-valued functions have columns no
// schema-free reading knows.
const Shape* Analyzer::change_history(const FromItem& function) {
    std::string_view name = function.path.parts.size() == 1 ? function.path.parts[0].text : "";
    if (function.tables.size() != 1 ||
        !(equals_ignoring_case(name, "APPENDS") || equals_ignoring_case(name, "CHANGES"))) {
        return nullptr;
    }
    Shape& shape = shapes_.emplace_back();
    for (std::string_view column : {"_CHANGE_TYPE", "_CHANGE_TIMESTAMP"}) {
        shape.columns.push_back(ShapeColumn{std::string(column), false, std::nullopt, nullptr});
    }
    const PathName& table = function.tables[0];
    if (const CommonTableFrame* cte = find_common_table(table)) {
        shape.stars.push_back(StarOrigin{std::nullopt, cte->shape, {}});
    } else {
        shape.stars.push_back(StarOrigin{dotted_name(table), nullptr, {}});
    }
    return &shape;
}

// A path in FROM names a WITH table, an array reached through an earlier FROM item, or a
// table, in that order of preference.
void Analyzer::analyze_table_path(const FromItem& item, Scope& scope) {
    for (const Expr* arg : item.args) {
        walk_expr(arg, &scope, nullptr);  // FOR SYSTEM_TIME AS OF
    }
    Relation relation;
    relation.alias = item.alias.empty() ? implicit_alias(item.path) : item.alias.text;
    relation.explicit_alias = !item.alias.empty();
    const CommonTableFrame* cte = find_common_table(item.path);
    bool array_path = false;
    if (!cte && item.path.parts.size() >= 2) {
        for (const Scope* level = &scope; level && !array_path; level = level->parent) {
            array_path = level->find_alias(item.path.parts[0].text) != nullptr;
        }
    }
    if (cte) {
        tables_.push_back(TableRef{item.path, TableRefKind::CommonTable});
        relation.shape = cte->shape;
    } else if (array_path) {
        tables_.push_back(TableRef{item.path, TableRefKind::ArrayPath});
        relation.element = true;
        SourceList sources;
        resolve_column(item.path, &scope, sources);
        relation.element_sources = sources.share();
    } else {
        tables_.push_back(TableRef{item.path, TableRefKind::Table});
        relation.table = dotted_name(item.path);
    }
    add_from_relation(item, std::move(relation), scope);
}

// What the suffixes of a FROM item (PIVOT, UNPIVOT, MATCH_RECOGNIZE, WITH OFFSET) make of the
// relation it names, added to the scope.
void Analyzer::add_from_relation(const FromItem& item, Relation relation, Scope& scope) {
    for (const PivotClause* pivot : item.pivots) {
        Relation pivoted;
        pivoted.shape = &pivot_shape(*pivot, relation, nullptr, false);
        pivoted.alias = relation.alias;
        pivoted.explicit_alias = relation.explicit_alias;
        relation = std::move(pivoted);
    }
    if (item.pivoted && !item.pivot_alias.empty()) {
        relation.alias = item.pivot_alias.text;
    }
    if (item.match_recognize) {
        for (const Query* query : item.pattern_queries) {
            analyze(*query, &scope);
        }
        forget_columns(relation);
    }
    scope.add_relation(std::move(relation));
    if (item.has_offset) {
        Relation offset;
        offset.offset = true;
        offset.alias =
            item.offset_alias.empty() ? std::string_view("offset") : item.offset_alias.text;
        scope.add_relation(std::move(offset));
    }
}

// The sources that a list of expressions reads.
SharedSources Analyzer::read_sources(const std::vector<Expr*>& exprs, const Scope& scope) {
    SourceList sources;
    for (const Expr* expr : exprs) {
        walk_expr(expr, &scope, &sources);
    }
    return sources.share();
}

const Analyzer::CommonTableFrame* Analyzer::find_common_table(const PathName& name) const {
    if (name.parts.size() != 1) {
        return nullptr;
    }
    auto found = common_table_index_.find(lower_ascii(name.parts[0].text));
    if (found == common_table_index_.end() || found->second.empty()) {
        return nullptr;
    }
    return &common_tables_[found->second.back()];
}

// Visits an expression tree with an explicit stack. Column references add their sources to
// `sources` when it is given; subqueries are analysed in the expression's scope, and the
// columns they produce count as sources of the expression.
void Analyzer::walk_expr(const Expr* root, const Scope* scope, SourceList* sources) {
    if (!root) {
        return;
    }
    std::vector<const Expr*> pending{root};
    while (!pending.empty()) {
        const Expr* expr = pending.back();
        pending.pop_back();
        if (expr->kind == ExprKind::Column) {
            if (sources) {
                resolve_column(expr->path, scope, *sources);
            }
            continue;
        }
        if (expr->query) {
            const Shape& shape = analyze(*expr->query, scope);
            if (sources) {
                for (const ShapeColumn& column : shape.columns) {
                    sources->add(column.sources);
                }
            }
        }
        // Children in reverse, so that they are visited left to right.
        for (auto it = expr->args.rbegin(); it != expr->args.rend(); ++it) {
            pending.push_back(*it);
        }
    }
}

}  // namespace zelkor::sql
