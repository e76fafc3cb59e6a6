// Set operations: which column of each operand feeds each column of the result.
//
// By position, the result takes the first operand's names, and each column reads the columns at
// its position. By name (BY NAME, CORRESPONDING), each column reads the column of that name in
// every operand; which names the result keeps depends on the word before the operator: the
// first operand's (plain BY NAME, STRICT, LEFT), those every operand has (INNER, plain
// CORRESPONDING), or those of any operand, in order of first appearance (FULL). An ON or BY list
// gives the result's names and order itself.
//
// An operand with a star may hold any name behind it: such a name is followed through the
// star's origins, and the INNER rule drops a column only when that says the name is surely
// absent.
#include "sql/analyzer.h"

namespace zelkor::sql {
namespace {

// Lower-cased name to the first column of that name.
std::map<std::string, size_t> index_names(const std::vector<ShapeColumn>& columns) {
    std::map<std::string, size_t> names;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name && !columns[i].star) {
            names.emplace(lower_ascii(*columns[i].name), i);
        }
    }
    return names;
}

}  // namespace

// The result's columns while the operands are matched: their sources so far, and their names.
struct Analyzer::SetColumns {
    std::vector<ShapeColumn>& columns;
    std::vector<SourceList> sources;
    std::vector<bool> dropped;
    std::map<std::string, size_t> names;
    bool star = false;  // the result has columns whose names are not known

    void add(ShapeColumn column) {
        if (column.name && !column.star) {
            names.emplace(lower_ascii(*column.name), columns.size());
        }
        star = star || column.star;
        sources.emplace_back().add(column.sources);
        dropped.push_back(false);
        columns.push_back(std::move(column));
    }
};

const Shape& Analyzer::combine_set_operation(const std::vector<const Shape*>& operands,
                                             const std::vector<SetOperator>& operators) {
    std::vector<const SetOperator*> before{nullptr};
    for (const SetOperator& op : operators) {
        before.push_back(&op);
    }
    return set_operation_shape(operands[0]->columns, operands, before);
}

// The result of operands[0] op[1] operands[1] op[2] ...; `first` holds the first operand's
// columns, handed over so that a pipe's table moves into the result rather than being copied
// (the first operand's own column list may then be empty; only its stars are read).
Shape& Analyzer::set_operation_shape(std::vector<ShapeColumn> first,
                                     const std::vector<const Shape*>& operands,
                                     const std::vector<const SetOperator*>& operators) {
    Shape& shape = shapes_.emplace_back();
    SetColumns result{shape.columns, {}, {}, {}, false};
    const SetOperator* head = operators.size() > 1 ? operators[1] : nullptr;
    bool listed = head && head->match != ColumnMatch::Position && !head->match_columns.empty();
    if (listed) {
        for (const Identifier& name : head->match_columns) {
            result.add(ShapeColumn{std::string(name.text), false, std::nullopt, nullptr});
        }
        std::map<std::string, size_t> first_names = index_names(first);
        match_by_name(result, *operands[0], [&](const std::string& key) -> const ShapeColumn* {
            auto found = first_names.find(key);
            return found == first_names.end() ? nullptr : &first[found->second];
        }, head->match, false);
    } else {
        for (ShapeColumn& column : first) {
            result.add(std::move(column));
        }
    }
    for (size_t k = 1; k < operands.size(); ++k) {
        const Shape& operand = *operands[k];
        const SetOperator* op = operators[k];
        if (op->match == ColumnMatch::Position) {
            for (size_t i = 0; i < result.columns.size() && i < operand.columns.size(); ++i) {
                result.sources[i].add(operand.columns[i].sources);
            }
            continue;
        }
        match_by_name(result, operand, [&](const std::string& key) {
            return find_column(operand, key);
        }, op->match, op->match == ColumnMatch::Full && !listed);
    }
    size_t kept = 0;
    for (size_t i = 0; i < result.columns.size(); ++i) {
        if (result.dropped[i]) {
            continue;
        }
        result.columns[i].sources = result.sources[i].share();
        if (kept != i) {
            result.columns[kept] = std::move(result.columns[i]);
        }
        ++kept;
    }
    result.columns.resize(kept);
    // A name behind a star may come from any operand.
    bool any_star = false;
    for (const Shape* operand : operands) {
        any_star = any_star || !operand->stars.empty();
    }
    if (any_star) {
        shape.alternatives = true;
        for (const Shape* operand : operands) {
            shape.stars.push_back(StarOrigin{std::nullopt, operand, {}});
        }
    }
    return shape;
}

// Adds to each named result column the column of that name in `operand`, as `find` gives it by
// lower-cased name; under FULL (`append`) the operand's names the result lacks become columns
// of their own.
void Analyzer::match_by_name(SetColumns& result, const Shape& operand, const NamedColumn& find,
                             ColumnMatch match, bool append) {
    bool behind_star = !operand.stars.empty();
    for (size_t i = 0; i < result.columns.size(); ++i) {
        if (!result.columns[i].name || result.columns[i].star) {
            continue;
        }
        std::string key = lower_ascii(*result.columns[i].name);
        if (const ShapeColumn* named = find(key)) {
            result.sources[i].add(named->sources);
            continue;
        }
        ChainAnswer answer{Presence::Absent, nullptr};
        if (behind_star) {
            answer = follow_chain(&operand, *result.columns[i].name);
        }
        if (answer.presence != Presence::Absent) {
            result.sources[i].add(answer.sources);
        } else if (match == ColumnMatch::Inner) {
            result.dropped[i] = true;
        }
    }
    if (!append) {
        return;
    }
    // Names the result may hold behind a star of its own are not added a second time.
    for (const ShapeColumn& column : operand.columns) {
        bool known = column.name && !column.star;
        if (known && !result.star && result.names.count(lower_ascii(*column.name)) == 0) {
            result.add(column);
        } else if (column.star && !result.star) {
            result.add(ShapeColumn{std::nullopt, true, std::nullopt, nullptr});
        }
    }
}

}  // namespace zelkor::sql
