// What one resource of a template body contributes to the lineage graph, decided by its type
// token: datasets, tables (with their columns and view queries), table schemas, routines, and
// the resources that the SQL-source registry names. Every value is read statically; what
// cannot be read is a warning, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/template.h"
#include "core/eval/literal_resolve.h"
#include "core/lineage/dbt.h"
#include "core/lineage/model.h"

namespace zelkor::core {

void resolve_bigquery_resource(LineageBuilder& builder, const TemplateResource& resource,
                               std::string_view logical_name, const StaticScope& variables,
                               const DbtCollection& dbt);

// The parts of one BigQuery JSON schema field that lineage reads. A member that is not a JSON
// string counts as absent; `fields` is kept only when it is a JSON array.
struct SchemaField {
    bool is_object = false;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> mode;
    std::optional<std::string> description;
    std::optional<std::vector<SchemaField>> fields;
};

// Reads a table's JSON schema text: the fields of the top-level array, or an error text when the
// text is not valid JSON (nesting at most kMaxSchemaTextDepth), has trailing characters, or is
// not an array.
std::variant<std::vector<SchemaField>, std::string> read_schema_fields(std::string_view json);

// Appends the column of one field, then its nested fields under "{name}.{nested}"; a field
// that is no object or has no name adds nothing, nested fields included. Every column's name
// is paid for from `name_bytes_left`; gives false, with the columns incomplete, when the names
// would exceed it (a long record name repeats in front of each of its nested fields).
bool parse_schema_fields(const SchemaField& field, const std::optional<std::string>& prefix,
                         std::vector<ColumnSpec>& columns, size_t& name_bytes_left);

}  // namespace zelkor::core
