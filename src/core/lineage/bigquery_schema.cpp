// Reading a BigQuery JSON table schema into columns. Only the members lineage needs are kept,
// but the whole document is checked, so a broken schema never yields half of its columns.
#include <utility>

#include "base/json.h"
#include "core/limits.h"
#include "core/lineage/bigquery.h"

namespace zelkor::core {

namespace {

using base::JsonKind;
using base::JsonReader;

// Nesting counts every array and object on the way down; the top-level array is depth 1.
bool check_depth(JsonReader& reader, size_t depth) {
    return depth <= kMaxSchemaTextDepth || reader.fail("recursion limit exceeded");
}

bool skip_bounded(JsonReader& reader, size_t depth);

bool skip_container_items(JsonReader& reader, JsonKind kind, size_t depth) {
    if (!check_depth(reader, depth)) return false;
    if (kind == JsonKind::kArray)
        return reader.read_array("an array", [&] { return skip_bounded(reader, depth + 1); });
    return reader.read_object("an object",
                              [&](std::string_view) { return skip_bounded(reader, depth + 1); });
}

bool skip_bounded(JsonReader& reader, size_t depth) {
    JsonKind kind;
    if (!reader.peek(kind)) return false;
    if (kind == JsonKind::kArray || kind == JsonKind::kObject)
        return skip_container_items(reader, kind, depth);
    return reader.skip_value();
}

// A member that holds a JSON string gives its text; any other value is read and gives none.
bool read_optional_text(JsonReader& reader, size_t depth, std::optional<std::string>& out) {
    JsonKind kind;
    if (!reader.peek(kind)) return false;
    if (kind != JsonKind::kString) {
        out.reset();
        return skip_bounded(reader, depth);
    }
    base::JsonString text;
    if (!reader.read_string("a string", text)) return false;
    out = std::string(text.text());
    return true;
}

bool read_field(JsonReader& reader, size_t depth, SchemaField& out);

bool read_field_list(JsonReader& reader, size_t depth, std::vector<SchemaField>& out) {
    if (!check_depth(reader, depth)) return false;
    return reader.read_array("an array", [&] {
        SchemaField field;
        if (!read_field(reader, depth + 1, field)) return false;
        out.push_back(std::move(field));
        return true;
    });
}

bool read_field(JsonReader& reader, size_t depth, SchemaField& out) {
    JsonKind kind;
    if (!reader.peek(kind)) return false;
    if (kind != JsonKind::kObject) return skip_bounded(reader, depth);
    if (!check_depth(reader, depth)) return false;
    out.is_object = true;
    // A member given twice counts with its last value.
    return reader.read_object("an object", [&](std::string_view key) {
        if (key == "name") return read_optional_text(reader, depth + 1, out.name);
        if (key == "type") return read_optional_text(reader, depth + 1, out.type);
        if (key == "mode") return read_optional_text(reader, depth + 1, out.mode);
        if (key == "description") return read_optional_text(reader, depth + 1, out.description);
        if (key != "fields") return skip_bounded(reader, depth + 1);
        JsonKind member;
        if (!reader.peek(member)) return false;
        if (member != JsonKind::kArray) {
            out.fields.reset();
            return skip_bounded(reader, depth + 1);
        }
        out.fields.emplace();
        return read_field_list(reader, depth + 1, *out.fields);
    });
}

}  // namespace

std::variant<std::vector<SchemaField>, std::string> read_schema_fields(std::string_view json) {
    JsonReader reader(json);
    JsonKind kind;
    std::vector<SchemaField> fields;
    bool ok = reader.peek(kind);
    if (ok && kind != JsonKind::kArray) {
        // Still read the whole value: the text must at least be JSON.
        ok = skip_bounded(reader, 1) && reader.finish();
        if (ok) return std::string("not a JSON array");
    }
    ok = ok && read_field_list(reader, 1, fields) && reader.finish();
    if (!ok) return reader.error().text();
    return fields;
}

bool parse_schema_fields(const SchemaField& field, const std::optional<std::string>& prefix,
                         std::vector<ColumnSpec>& columns, size_t& name_bytes_left) {
    if (!field.is_object || !field.name) return true;
    const size_t name_bytes = (prefix ? prefix->size() + 1 : 0) + field.name->size();
    if (name_bytes > name_bytes_left) return false;
    name_bytes_left -= name_bytes;
    ColumnSpec column;
    column.name = prefix ? *prefix + "." + *field.name : *field.name;
    column.type = field.type;
    column.mode = field.mode;
    column.description = field.description;
    const std::string name = column.name;
    columns.push_back(std::move(column));
    if (!field.fields) return true;
    for (const SchemaField& nested : *field.fields) {
        if (!parse_schema_fields(nested, name, columns, name_bytes_left)) return false;
    }
    return true;
}

}  // namespace zelkor::core
