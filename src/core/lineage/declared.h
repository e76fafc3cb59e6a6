// Declared lineage: a stack output named "lineage" or ending in "Lineage" whose value is a JSON
// document listing the tables the stack produces and consumes and how output columns derive
// from source columns. Its edges are `declared`, which wins over every other resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/template.h"
#include "core/eval/literal_resolve.h"
#include "core/lineage/model.h"

namespace zelkor::core {

struct DeclaredColumn {
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> description;
};

struct DeclaredEntity {
    std::optional<std::string> project;  // absent: the export's default project
    std::string dataset;
    std::string table;
    std::vector<DeclaredColumn> columns;
};

struct DeclaredColumnLineage {
    std::string output;             // "project.dataset.table.column"
    std::vector<std::string> from;  // texts of the same form
};

struct DeclaredLineage {
    std::vector<DeclaredEntity> produces;
    std::vector<DeclaredEntity> consumes;
    std::vector<DeclaredColumnLineage> column_lineage;
};

// Reads the document strictly: every record as an object of its keys (unknown keys ignored,
// duplicates refused) or as an array of its field values in order; nothing but white space
// after it. Gives the reader's error text ("... at line L column C") when it is not valid.
std::variant<DeclaredLineage, std::string> parse_declared_lineage(std::string_view text);

// True for the outputs that hold declared lineage: "lineage", or a name ending in "Lineage".
bool is_declared_lineage_output(std::string_view name);

// Adds the produced and consumed tables, their table edges and the column edges of one output.
void read_declared_lineage(LineageBuilder& builder, const NamedExpr& output,
                           const StaticScope& variables);

}  // namespace zelkor::core
