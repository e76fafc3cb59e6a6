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
    for (const Expr* replacement : item.replace_exprs) {
        walk_expr(replacement, &scope, nullptr);
    }
    if (!item.star) {
        ShapeColumn column;
        SourceList sources;
        walk_expr(item.expr, &scope, &sources);
        column.sources = sources.share();
        column.name = item.alias.empty() ? implied_name(item.expr) : std::string(item.alias.text);
        shape.columns.push_back(std::move(column));
        return;
    }
    ShapeColumn column;
    column.star = true;
    if (item.star_qualifier.empty() && item.expr) {
        SourceList sources;
        walk_expr(item.expr, &scope, &sources);  // (expr).*: the fields of a value
        column.sources = sources.share();
        shape.columns.push_back(std::move(column));
        shape.stars.push_back(StarOrigin{});
        return;
    }
    if (item.star_qualifier.empty()) {
        // A select list reads one scope, so a second * adds the same origins again.
        if (shape.star_copies++ == 0) {
            for (const Relation& relation : scope.relations) {
                if (!relation.offset) {
                    shape.stars.push_back(StarOrigin{relation.table, relation.shape, {}, true});
                }
            }
        }
        if (scope.relations.size() == 1) {
            column.star_relation = relation_label(scope.relations[0]);
        }
    } else {
        const Relation* found = scope.find_alias(item.star_qualifier.parts[0].text);
        if (found && !found->element) {
            shape.stars.push_back(StarOrigin{found->table, found->shape, {}});
            column.star_relation = relation_label(*found);
        } else {
            // A struct column or an array element: its fields come from what it reads.
            SourceList sources;
            resolve_column(item.star_qualifier, &scope, sources);
            column.sources = sources.share();
            shape.stars.push_back(StarOrigin{});
        }
    }
    shape.columns.push_back(std::move(column));
}

void Analyzer::analyze_joins(const std::vector<JoinElement>& joins, Scope& scope) {
    for (const JoinElement& join : joins) {
        analyze_from_item(*join.item, scope);
        walk_expr(join.on, &scope, nullptr);
        for (const Identifier& column : join.using_columns) {
            scope.add_using_column(column.text);
        }
    }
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
            break;
        case FromKind::Joins:
            analyze_joins(item.joins, scope);
            return;
    }
    add_from_relation(item, std::move(relation), scope);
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
