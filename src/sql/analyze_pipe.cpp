// The analysis of pipe queries: each operator turns the table it receives into the next one,
// and its expressions read the columns and table names (range variables) in reach at that point.
//
// The table between two operators is held in one of two forms:
// - relations: the FROM items (and joined items) as a FROM clause holds them; the table's
//   columns are those of SELECT * over them, and every item's alias is in reach;
// - a working shape: the named and star columns built so far, owned by this chain alone, so
//   that EXTEND, SET, DROP and RENAME change it in place and a long chain copies nothing. The
//   names of the relations it came from stay in reach one scope further out, where only a
//   qualified name finds them, as range variables that an operator did not end.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "sql/analyzer.h"

namespace zelkor::sql {

class PipeAnalyzer {
public:
    PipeAnalyzer(Analyzer& analyzer, const Scope* outer) : a_(analyzer), outer_(outer) {}

    const Shape& run(const Query& query);

private:
    void apply(const PipeOperator& op);
    void select(const std::vector<SelectItem>& items);
    void extend(const std::vector<SelectItem>& items);
    void set_columns(const std::vector<SelectItem>& items);
    void drop(const std::vector<Identifier>& names);
    void rename(const std::vector<Identifier>& pairs);
    void aggregate(const PipeOperator& op);
    void join(const JoinElement& join);
    void call(const FromItem& function);
    void set_operation(const PipeOperator& op);
    void pivot(const PipeOperator& op);

    Scope& new_scope(const Scope* parent);
    void adopt(Shape& shape, const Scope* parent, const Identifier& alias);
    Shape& working_shape();
    void changed(Shape& shape);
    void retire_work();
    Shape columns_of(const std::vector<SelectItem>& items);

    Analyzer& a_;
    const Scope* outer_;
    std::deque<Scope> scopes_;  // a deque keeps every scope where it is while more are added
    Scope* view_ = nullptr;     // where the next operator's expressions resolve
    Shape* work_ = nullptr;     // the working shape, when the table is held as one
};

namespace {

// The working shape's named columns by lower-cased name, with the positions of each name in
// order, built once per operator so that an operator naming n columns costs no walk over the
// table per name.
class ColumnIndex {
public:
    explicit ColumnIndex(const Shape& shape) {
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            add(shape.columns[i], i);
        }
    }

    void add(const ShapeColumn& column, size_t position) {
        if (!column.star && column.name) {
            positions_[lower_ascii(*column.name)].insert(position);
        }
    }

    // The first column named `name`, or none.
    std::optional<size_t> find(std::string_view name) const {
        auto found = positions_.find(lower_ascii(name));
        if (found == positions_.end() || found->second.empty()) {
            return std::nullopt;
        }
        return *found->second.begin();
    }

    void rename(std::string_view from, std::string_view to, size_t position) {
        positions_[lower_ascii(from)].erase(position);
        positions_[lower_ascii(to)].insert(position);
    }

private:
    std::map<std::string, std::set<size_t>> positions_;
};

PathName path_of(const Identifier& name) {
    PathName path;
    path.parts.push_back(name);
    path.position = name.position;
    path.offset = name.offset;
    return path;
}

}  // namespace

const Shape& Analyzer::analyze_pipe(const Query& query, const Scope* outer) {
    return PipeAnalyzer(*this, outer).run(query);
}

const Shape& PipeAnalyzer::run(const Query& query) {
    if (query.nested) {
        adopt(a_.shapes_.emplace_back(a_.analyze(*query.nested, outer_)), outer_, {});
    } else {
        view_ = &new_scope(outer_);
        a_.analyze_joins(query.pipe_from, *view_);
    }
    for (const PipeOperator& op : query.pipe) {
        apply(op);
    }
    Shape& result = working_shape();
    retire_work();
    return result;
}

void PipeAnalyzer::apply(const PipeOperator& op) {
    switch (op.kind) {
        case PipeKind::Select:
            select(op.items);
            return;
        case PipeKind::Extend:
            extend(op.items);
            return;
        case PipeKind::Set:
            set_columns(op.items);
            return;
        case PipeKind::Drop:
            drop(op.names);
            return;
        case PipeKind::Rename:
            rename(op.names);
            return;
        case PipeKind::As:
            // The alias names the whole table and ends every earlier range variable.
            adopt(working_shape(), outer_, op.alias);
            return;
        case PipeKind::Where:
        case PipeKind::OrderBy:
        case PipeKind::Limit:
            for (const Expr* expr : op.exprs) {
                a_.walk_expr(expr, view_, nullptr);
            }
            return;
        case PipeKind::Aggregate:
            aggregate(op);
            return;
        case PipeKind::Join:
            join(op.join);
            return;
        case PipeKind::Call:
            call(*op.join.item);
            return;
        case PipeKind::SetOperation:
            set_operation(op);
            return;
        case PipeKind::TableSample:
            return;
        case PipeKind::Pivot:
            pivot(op);
            return;
    }
}

Scope& PipeAnalyzer::new_scope(const Scope* parent) {
    Scope& scope = scopes_.emplace_back();
    scope.parent = parent;
    return scope;
}

// Makes `shape` the working shape, seen through one relation named `alias` (or unnamed).
void PipeAnalyzer::adopt(Shape& shape, const Scope* parent, const Identifier& alias) {
    if (work_ != &shape) {
        retire_work();
    }
    shape.changing = true;
    view_ = &new_scope(parent);
    Relation relation;
    relation.shape = &shape;
    relation.alias = alias.text;
    relation.explicit_alias = !alias.empty();
    view_->add_relation(std::move(relation));
    work_ = &shape;
}

// The table as a working shape; a table held as relations becomes SELECT * over them, whose
// names stay in reach behind it.
Shape& PipeAnalyzer::working_shape() {
    if (work_) {
        return *work_;
    }
    Shape& shape = a_.shapes_.emplace_back();
    SelectItem star;
    star.star = true;
    a_.add_select_item(star, *view_, shape);
    adopt(shape, view_, {});
    return shape;
}

// Answers kept for the working shape's names are stale once its columns change. No other shape
// draws on it while it is being changed: every operator that builds on it as a whole (SELECT
// *, JOIN, set operations, PIVOT) ends its time as the working shape.
void PipeAnalyzer::changed(Shape& shape) {
    a_.forget_answers(shape);
}

// A working shape changes no more once an operator builds the next table from it, or the chain
// ends: from then on it is a shape like any other, which shapes built on it may read through.
void PipeAnalyzer::retire_work() {
    if (work_) {
        work_->changing = false;
        a_.forget_answers(*work_);
        work_ = nullptr;
    }
}

// The columns that items make in the current table, resolved before the table changes.
Shape PipeAnalyzer::columns_of(const std::vector<SelectItem>& items) {
    Shape added;
    for (const SelectItem& item : items) {
        a_.add_select_item(item, *view_, added);
    }
    return added;
}

void PipeAnalyzer::select(const std::vector<SelectItem>& items) {
    Shape& shape = a_.shapes_.emplace_back(columns_of(items));
    adopt(shape, outer_, {});
}

void PipeAnalyzer::extend(const std::vector<SelectItem>& items) {
    Shape added = columns_of(items);
    Shape& shape = working_shape();
    for (ShapeColumn& column : added.columns) {
        shape.columns.push_back(std::move(column));
    }
    changed(shape);
}

// A column that a star hides keeps no known position, so its new value is added at the end.
void PipeAnalyzer::set_columns(const std::vector<SelectItem>& items) {
    Shape values = columns_of(items);
    Shape& shape = working_shape();
    ColumnIndex index(shape);
    for (ShapeColumn& value : values.columns) {
        if (std::optional<size_t> position = index.find(*value.name)) {
            shape.columns[*position].sources = std::move(value.sources);
        } else {
            index.add(value, shape.columns.size());
            shape.columns.push_back(std::move(value));
        }
    }
    changed(shape);
}

// A column that a star hides cannot be taken out of it; range variables still reach the
// dropped columns, as they do in the language.
void PipeAnalyzer::drop(const std::vector<Identifier>& names) {
    Shape& shape = working_shape();
    std::set<std::string> dropped_names;
    for (const Identifier& name : names) {
        dropped_names.insert(lower_ascii(name.text));
    }
    auto dropped = [&](const ShapeColumn& column) {
        return !column.star && column.name && dropped_names.count(lower_ascii(*column.name)) > 0;
    };
    shape.columns.erase(std::remove_if(shape.columns.begin(), shape.columns.end(), dropped),
                        shape.columns.end());
    changed(shape);
}

// A renamed column that a star hides is added under its new name at the end, read from the
// column behind the star.
void PipeAnalyzer::rename(const std::vector<Identifier>& pairs) {
    std::vector<SharedSources> sources(pairs.size() / 2);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        SourceList read;
        a_.resolve_column(path_of(pairs[i]), view_, read);
        sources[i / 2] = read.share();
    }
    Shape& shape = working_shape();
    ColumnIndex index(shape);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        std::string_view old_name = pairs[i].text;
        std::string_view new_name = pairs[i + 1].text;
        if (std::optional<size_t> position = index.find(old_name)) {
            shape.columns[*position].name = std::string(new_name);
            index.rename(old_name, new_name, *position);
        } else {
            ShapeColumn added;
            added.name = std::string(new_name);
            added.sources = std::move(sources[i / 2]);
            index.add(added, shape.columns.size());
            shape.columns.push_back(std::move(added));
        }
    }
    changed(shape);
}

// The grouping keys come first in the output, then the aggregates.
void PipeAnalyzer::aggregate(const PipeOperator& op) {
    Shape& shape = a_.shapes_.emplace_back(columns_of(op.group_items));
    Shape aggregates = columns_of(op.items);
    for (ShapeColumn& column : aggregates.columns) {
        shape.columns.push_back(std::move(column));
    }
    adopt(shape, outer_, {});
}

// The joined item's columns follow the table's; both keep their names in reach.
void PipeAnalyzer::join(const JoinElement& join) {
    if (work_) {
        Scope& relations = new_scope(view_->parent);
        for (const Relation& relation : view_->relations) {
            relations.add_relation(relation);
        }
        view_ = &relations;
        retire_work();
    }
    a_.analyze_join(join, *view_);
}

// The function's arguments read the table; its result has columns no schema-free reading
// knows.
void PipeAnalyzer::call(const FromItem& function) {
    Scope& result = new_scope(view_);
    a_.analyze_from_item(function, result);
    result.parent = outer_;
    view_ = &result;
    retire_work();
}

// The table is the first operand. Its columns move into the result rather than being copied;
// the table itself stays behind as one of the operands that a star's names may come from.
void PipeAnalyzer::set_operation(const PipeOperator& op) {
    Shape& left = working_shape();
    std::vector<const Shape*> operands{&left};
    for (const Query* query : op.queries) {
        operands.push_back(&a_.analyze(*query, outer_));
    }
    std::vector<ShapeColumn> first = std::move(left.columns);
    left.columns.clear();
    changed(left);
    std::vector<const SetOperator*> operators(operands.size(), &op.set_operator);
    adopt(a_.set_operation_shape(std::move(first), operands, operators), outer_, {});
}

// As after a table in FROM; the result is the new table, and the alias its only range variable.
void PipeAnalyzer::pivot(const PipeOperator& op) {
    Relation input;
    input.shape = &working_shape();
    Shape& shape = a_.pivot_shape(*op.pivot, input, view_, true);
    adopt(shape, outer_, op.alias);
}

}  // namespace zelkor::sql
