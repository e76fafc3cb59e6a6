// PIVOT and UNPIVOT: the columns they make, traced to the columns of their input.
//
// PIVOT makes one column per IN value and aggregate, read from the aggregate's columns and the
// pivot column; UNPIVOT makes the value columns, each read from the IN columns at its
// position, and the name column, which holds column names and reads no column. The input's
// other columns pass through: named ones as they are, and those that no schema-free reading
// knows (behind a table or a star) by name only, less the names the clause consumed, so that a
// consumed column is never traced to a column of the same name that the output does not have.
#include <algorithm>

#include "sql/analyzer.h"

namespace zelkor::sql {
namespace {

// The column an expression path names in the input: a.b is column b when a is the input's
// alias, and column a otherwise.
std::string_view column_named(const PathName& path, const Relation& input) {
    if (path.parts.size() >= 2 && !input.alias.empty() &&
        equals_ignoring_case(path.parts[0].text, input.alias)) {
        return path.parts[1].text;
    }
    return path.parts[0].text;
}

// Lower-cased names of the input columns an expression reads (subqueries aside).
void add_read_names(const Expr* root, const Relation& input, std::set<std::string>& names) {
    std::vector<const Expr*> pending;
    if (root) {
        pending.push_back(root);
    }
    while (!pending.empty()) {
        const Expr* expr = pending.back();
        pending.pop_back();
        if (expr->kind == ExprKind::Column && !expr->path.parts.empty()) {
            names.insert(lower_ascii(column_named(expr->path, input)));
        }
        for (const Expr* arg : expr->args) {
            pending.push_back(arg);
        }
    }
}

std::set<std::string> consumed_names(const PivotClause& clause, const Relation& input) {
    std::set<std::string> names;
    for (const SelectItem& aggregate : clause.aggregates) {
        add_read_names(aggregate.expr, input, names);
    }
    add_read_names(clause.pivot_column, input, names);
    for (const std::vector<Identifier>& group : clause.column_groups) {
        for (const Identifier& column : group) {
            names.insert(lower_ascii(column.text));
        }
    }
    return names;
}

// The name an IN value gives its column without an alias: the text of a plain quoted string.
// Other values (numbers, dates, expressions) make names this reading does not predict.
std::optional<std::string> value_name(const Expr* value) {
    if (value->kind != ExprKind::Literal || value->text.size() < 2) {
        return std::nullopt;
    }
    std::string_view text = value->text;
    char quote = text.front();
    if ((quote == '\'' || quote == '"') && text.back() == quote &&
        text.find(quote, 1) == text.size() - 1 && text.find('\\') == std::string_view::npos) {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::nullopt;
}

// A pivoted column's name: the value's alias or its own name, after the aggregate's alias and
// "_" when the aggregate has one.
std::optional<std::string> pivoted_name(const SelectItem& aggregate, const SelectItem& value) {
    std::optional<std::string> name =
        value.alias.empty() ? value_name(value.expr) : std::string(value.alias.text);
    if (name && !aggregate.alias.empty()) {
        name = std::string(aggregate.alias.text) + "_" + *name;
    }
    return name;
}

}  // namespace

// The clause's expressions read `input`, and names it lacks from `parent` on. The input's named
// columns that pass through are listed as columns of their own when `list_passed` is set (a
// pipe's table is its columns), and are otherwise found by name through the input, so that
// clauses in a row after one FROM item copy no column list each.
Shape& Analyzer::pivot_shape(const PivotClause& clause, const Relation& input, const Scope* parent,
                             bool list_passed) {
    Shape& shape = shapes_.emplace_back();
    std::set<std::string> consumed = consumed_names(clause, input);
    if (input.shape && list_passed) {
        add_passed_columns(*input.shape, consumed, shape);
    } else if (input.shape) {
        shape.stars.push_back(StarOrigin{std::nullopt, input.shape, consumed});
    } else if (input.element || input.offset) {
        if (!input.alias.empty() && consumed.count(lower_ascii(input.alias)) == 0) {
            shape.columns.push_back(
                ShapeColumn{std::string(input.alias), false, std::nullopt, input.element_sources});
        }
    } else {
        shape.stars.push_back(StarOrigin{input.table, nullptr, consumed});
    }
    Scope scope;
    scope.parent = parent;
    scope.add_relation(input);
    if (clause.unpivot) {
        add_unpivoted_columns(clause, scope, shape);
    } else {
        add_pivoted_columns(clause, scope, shape);
    }
    return shape;
}

// The columns of a pipe's table that a clause passes on, in order: the named ones, and those
// behind a star when the star reads subqueries whose columns are all named (SELECT * over
// them), each once. Any other star stays in the output as a star, whose names no schema-free
// reading can list, and is followed by name through the input.
void Analyzer::add_passed_columns(const Shape& input, const std::set<std::string>& consumed,
                                  Shape& shape) {
    bool listed = listable_star(input);
    // A column behind the star that the star gives with sources of its own (REPLACE) passes
    // as the star gives it.
    std::map<std::string, const ShapeColumn*> given;
    for (const ShapeColumn& column : input.star_columns) {
        given.emplace(lower_ascii(*column.name), &column);
    }
    std::set<std::string> passed;
    auto pass = [&](const ShapeColumn& column, const std::set<std::string>* held_back) {
        if (!column.name || column.star) {
            return;
        }
        std::string key = lower_ascii(*column.name);
        if (consumed.count(key) > 0 || (held_back && held_back->count(key) > 0) ||
            !passed.insert(key).second) {
            return;
        }
        auto replaced = held_back ? given.find(key) : given.end();
        shape.columns.push_back(replaced == given.end() ? column : *replaced->second);
    };
    for (const ShapeColumn& column : input.columns) {
        if (!column.star) {
            pass(column, nullptr);
        } else if (listed) {
            for (const StarOrigin& origin : input.stars) {
                for (const ShapeColumn& behind : origin.shape->columns) {
                    pass(behind, &origin.except);
                }
            }
        } else {
            shape.columns.push_back(ShapeColumn{std::nullopt, true, std::nullopt, nullptr});
        }
    }
    if (!listed && !input.stars.empty()) {
        shape.stars.push_back(StarOrigin{std::nullopt, &input, consumed});
    }
}

// A shape with one star, over shapes that have no star of their own.
bool Analyzer::listable_star(const Shape& shape) {
    size_t star_columns = 0;
    for (const ShapeColumn& column : shape.columns) {
        star_columns += column.star ? 1 : 0;
    }
    if (star_columns != 1 || shape.alternatives || shape.stars.empty()) {
        return false;
    }
    return std::all_of(shape.stars.begin(), shape.stars.end(), [](const StarOrigin& origin) {
        return origin.shape && origin.shape->stars.empty();
    });
}

// One column per IN value and aggregate, value by value.
void Analyzer::add_pivoted_columns(const PivotClause& clause, const Scope& input, Shape& shape) {
    SourceList pivot_column;
    walk_expr(clause.pivot_column, &input, &pivot_column);
    SharedSources pivot_sources = pivot_column.share();
    std::vector<SharedSources> aggregate_sources;
    for (const SelectItem& aggregate : clause.aggregates) {
        SourceList sources;
        walk_expr(aggregate.expr, &input, &sources);
        sources.add(pivot_sources);
        aggregate_sources.push_back(sources.share());
    }
    bool unnamed = false;
    for (const SelectItem& value : clause.values) {
        walk_expr(value.expr, &input, nullptr);
        for (size_t i = 0; i < clause.aggregates.size(); ++i) {
            ShapeColumn column;
            column.name = pivoted_name(clause.aggregates[i], value);
            column.sources = aggregate_sources[i];
            unnamed = unnamed || !column.name;
            shape.columns.push_back(std::move(column));
        }
    }
    // A name read from the result may be one of the columns whose names are not known; then
    // no input column can be said to be the one read.
    if (unnamed) {
        shape.stars.push_back(StarOrigin{});
    }
}

// The value columns, each from the IN columns at its position, then the name column.
void Analyzer::add_unpivoted_columns(const PivotClause& clause, const Scope& input, Shape& shape) {
    for (size_t i = 0; i < clause.value_columns.size(); ++i) {
        SourceList sources;
        for (const std::vector<Identifier>& group : clause.column_groups) {
            if (i < group.size()) {
                PathName path;
                path.parts.push_back(group[i]);
                resolve_column(path, &input, sources);
            }
        }
        ShapeColumn column;
        column.name = std::string(clause.value_columns[i].text);
        column.sources = sources.share();
        shape.columns.push_back(std::move(column));
    }
    ShapeColumn names;
    names.name = std::string(clause.name_column.text);
    shape.columns.push_back(std::move(names));
}

}  // namespace zelkor::sql
