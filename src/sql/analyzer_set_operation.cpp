// Set operations: which column of each operand feeds each column of the result.
//
// By position, the result takes the first operand's names, and each column reads the columns at
// its position. By name (BY NAME, CORRESPONDING), each column reads the column of that name in
// every operand; which names the result keeps depends on the word before the operator: the
// first operand's (plain BY NAME, STRICT, LEFT), those every operand has (INNER, plain
// CORRESPONDING), or those of any operand, in order of first appearance (FULL). An ON or BY list
// gives the result's names and order itself.
//
// An operand with a star may hold any name behind it: the result's names that it does not name
// are followed through the star's origins, and the INNER rule drops a column only when that
// says the name is surely absent.
#include <algorithm>

#include "sql/analyzer.h"
#include "sql/limits.h"

namespace zelkor::sql {

// The result's columns while the operands are matched by name: the sources met so far for
// each, their names, and what the INNER rule needs of each.
struct Analyzer::SetColumns {
    // Of one column: the last operand that had its name, how many INNER operands had it, and
    // how many INNER operands had been matched before it was added.
    struct Match {
        size_t met_by = 0;
        size_t inner_hits = 0;
        size_t inner_before = 0;
    };

    std::vector<ShapeColumn>& columns;
    std::vector<SourceList> sources;
    std::map<std::string, size_t> names;  // lower-cased name to its first column
    std::vector<Match> matches;
    size_t operand = 0;         // the operand being matched
    size_t inner_operands = 0;  // INNER operands matched so far
    size_t star_lookups = 0;
    bool star = false;        // the result has columns whose names are not known
    bool unfollowed = false;  // stars were left unfollowed: no column is surely absent

    void add(ShapeColumn column) {
        if (column.name && !column.star) {
            names.emplace(lower_ascii(*column.name), columns.size());
        }
        star = star || column.star;
        sources.emplace_back().add(column.sources);
        matches.push_back(Match{operand, 0, inner_operands});
        columns.push_back(std::move(column));
    }

    void add_star() {
        if (!star) {
            add(ShapeColumn{std::nullopt, true, std::nullopt, nullptr});
        }
    }

    // The column has the name in the operand being matched.
    void met(size_t i, ColumnMatch match) {
        matches[i].met_by = operand;
        matches[i].inner_hits += match == ColumnMatch::Inner ? 1 : 0;
    }

    bool met_here(size_t i) const { return matches[i].met_by == operand; }

    bool kept(size_t i) const {
        return unfollowed || matches[i].inner_hits == inner_operands - matches[i].inner_before;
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
    // Matching by name looks names up through the operands' stars, which only a column trace
    // needs; a scan for table names pairs the columns by position, at no cost per name.
    bool by_name = trace_columns_ &&
                   std::any_of(operators.begin() + 1, operators.end(), [](const SetOperator* op) {
                       return op->match != ColumnMatch::Position;
                   });
    if (by_name) {
        match_columns(shape.columns, std::move(first), operands, operators);
    } else {
        shape.columns = std::move(first);
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            SourceList sources;
            sources.add(shape.columns[i].sources);
            for (size_t k = 1; k < operands.size(); ++k) {
                if (i < operands[k]->columns.size()) {
                    sources.add(operands[k]->columns[i].sources);
                }
            }
            shape.columns[i].sources = sources.share();
        }
    }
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

// The columns of a set operation that matches some operand by name. An operator by position in
// the same chain pairs the columns built so far with its operand's, position by position.
void Analyzer::match_columns(std::vector<ShapeColumn>& columns, std::vector<ShapeColumn> first,
                             const std::vector<const Shape*>& operands,
                             const std::vector<const SetOperator*>& operators) {
    SetColumns result{columns, {}, {}, {}};
    const SetOperator* head = operators[1];
    bool listed = head->match != ColumnMatch::Position && !head->match_columns.empty();
    if (listed) {
        result.operand = SIZE_MAX;  // met by no operand yet
        for (const Identifier& name : head->match_columns) {
            result.add(ShapeColumn{std::string(name.text), false, std::nullopt, nullptr});
        }
        result.operand = 0;
        match_by_name(result, first, *operands[0], head->match, false);
    } else {
        for (ShapeColumn& column : first) {
            result.add(std::move(column));
        }
    }
    for (size_t k = 1; k < operands.size(); ++k) {
        const Shape& operand = *operands[k];
        const SetOperator& op = *operators[k];
        result.operand = k;
        if (op.match == ColumnMatch::Position) {
            for (size_t i = 0; i < result.columns.size() && i < operand.columns.size(); ++i) {
                result.sources[i].add(operand.columns[i].sources);
            }
        } else {
            bool append = op.match == ColumnMatch::Full && !listed;
            match_by_name(result, operand.columns, operand, op.match, append);
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < result.columns.size(); ++i) {
        if (!result.kept(i)) {
            continue;
        }
        result.columns[i].sources = result.sources[i].share();
        if (kept != i) {
            result.columns[kept] = std::move(result.columns[i]);
        }
        ++kept;
    }
    result.columns.resize(kept);
}

// Adds the sources of one operand's columns (`columns`, those of `operand` unless a pipe's table
// moved them out) to the result columns of the same names; under FULL (`append`) the names the
// result lacks become columns of their own. Each named column costs one lookup; only an operand
// with a star is asked for every result column it did not name.
void Analyzer::match_by_name(SetColumns& result, const std::vector<ShapeColumn>& columns,
                             const Shape& operand, ColumnMatch match, bool append) {
    for (const ShapeColumn& column : columns) {
        if (column.star) {
            if (append) {
                result.add_star();
            }
            continue;
        }
        if (!column.name) {
            continue;
        }
        auto found = result.names.find(lower_ascii(*column.name));
        if (found == result.names.end()) {
            if (append && !result.star) {
                result.add(column);  // a name the result may hold behind a star is not added
            }
            continue;
        }
        if (!result.met_here(found->second)) {
            result.sources[found->second].add(column.sources);
            result.met(found->second, match);
        }
    }
    for (size_t i = 0; !operand.stars.empty() && i < result.columns.size(); ++i) {
        const ShapeColumn& column = result.columns[i];
        if (result.met_here(i) || !column.name || column.star) {
            continue;
        }
        if (result.star_lookups == kMaxSetOperationStarLookups) {
            result.unfollowed = true;
            result.add_star();
            break;
        }
        ++result.star_lookups;
        ChainAnswer answer = follow_chain(&operand, *column.name);
        if (answer.presence != Presence::Absent) {
            result.sources[i].add(answer.sources);
            result.met(i, match);
        }
    }
    result.inner_operands += match == ColumnMatch::Inner ? 1 : 0;
}

}  // namespace zelkor::sql
