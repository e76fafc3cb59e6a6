// The declared-lineage reader: any bytes as the JSON document a lineage output holds.
//
// A document that reads is written again twice, once with every record as an object of named
// fields and once with every record as an array of its fields in order, and both must read back
// to the same lineage: the two forms of a record share their field readers, and no text changes
// with the way its escapes were written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/lineage/declared.h"

namespace {

using zelkor::core::DeclaredColumn;
using zelkor::core::DeclaredColumnLineage;
using zelkor::core::DeclaredEntity;
using zelkor::core::DeclaredLineage;

enum class Form { kObjects, kArrays };

void write_text(std::string_view text, std::string& out) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// An absent value is written as null, while a present empty string is written as "".
void write_optional(const std::optional<std::string>& text, std::string& out) {
    if (text) {
        write_text(*text, out);
    } else {
        out += "null";
    }
}

// Writes one record: its fields as "name": value members, or as array elements in order.
class RecordWriter {
public:
    // The constructor opens the record and the destructor closes it. All of a record's fields must
    // therefore be written while it is in scope, and nothing else may be appended to `out` until
    // it ends.
    RecordWriter(Form form, std::string& out) : form_(form), out_(out) {
        out_ += form_ == Form::kObjects ? '{' : '[';
    }
    ~RecordWriter() { out_ += form_ == Form::kObjects ? '}' : ']'; }

    // Puts a comma before every field but the first, and in object form the quoted name and a
    // colon. The caller then appends the value to the returned string. In array form only the
    // order of these calls tells one field from another.
    std::string& field(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        if (form_ == Form::kObjects) {
            write_text(name, out_);
            out_ += ':';
        }
        return out_;
    }

private:
    Form form_;
    std::string& out_;
    bool first_ = true;
};

// The item writer appends straight to `out`. Commas go only between items, so an empty list is
// written as [].
template <typename Item, typename WriteItem>
void write_list(const std::vector<Item>& items, std::string& out, WriteItem write_item) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write_item(items[i]);
    }
    out += ']';
}

void write_column(const DeclaredColumn& column, Form form, std::string& out) {
    RecordWriter record(form, out);
    write_text(column.name, record.field("name"));
    write_optional(column.type, record.field("type"));
    write_optional(column.description, record.field("description"));
}

void write_entity(const DeclaredEntity& entity, Form form, std::string& out) {
    RecordWriter record(form, out);
    write_optional(entity.project, record.field("project"));
    write_text(entity.dataset, record.field("dataset"));
    write_text(entity.table, record.field("table"));
    // The lambda writes into `out`, the same string that `record.field` returned, so each column
    // lands inside the list that was just opened.
    write_list(entity.columns, record.field("columns"),
               [&](const DeclaredColumn& column) { write_column(column, form, out); });
}

std::string write_lineage(const DeclaredLineage& lineage, Form form) {
    std::string out;
    {
        RecordWriter record(form, out);
        const auto entity = [&](const DeclaredEntity& item) { write_entity(item, form, out); };
        write_list(lineage.produces, record.field("produces"), entity);
        write_list(lineage.consumes, record.field("consumes"), entity);
        write_list(lineage.column_lineage, record.field("columnLineage"),
                   [&](const DeclaredColumnLineage& item) {
                       // Each lineage edge is a record of its own, written in the same form as the
                       // document.
                       RecordWriter edge(form, out);
                       write_text(item.output, edge.field("output"));
                       write_list(item.from, edge.field("from"),
                                  [&](const std::string& from) { write_text(from, out); });
                   });
    }
    return out;
}

// Columns are compared in order, so the same columns in another order count as different. An
// optional field matches only when both are absent or both hold equal text.
bool same_columns(const std::vector<DeclaredColumn>& a, const std::vector<DeclaredColumn>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].type != b[i].type ||
            a[i].description != b[i].description) {
            return false;
        }
    }
    return true;
}

bool same_entities(const std::vector<DeclaredEntity>& a, const std::vector<DeclaredEntity>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].project != b[i].project || a[i].dataset != b[i].dataset ||
            a[i].table != b[i].table || !same_columns(a[i].columns, b[i].columns)) {
            return false;
        }
    }
    return true;
}

// Produced and consumed entities are compared first. Then each column lineage edge must match its
// counterpart in its output and in its `from` list, in order.
bool same_lineage(const DeclaredLineage& a, const DeclaredLineage& b) {
    if (!same_entities(a.produces, b.produces) || !same_entities(a.consumes, b.consumes) ||
        a.column_lineage.size() != b.column_lineage.size()) {
        return false;
    }
    for (size_t i = 0; i < a.column_lineage.size(); ++i) {
        if (a.column_lineage[i].output != b.column_lineage[i].output ||
            a.column_lineage[i].from != b.column_lineage[i].from) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zelkor::core::parse_declared_lineage(text);
    const DeclaredLineage* lineage = std::get_if<DeclaredLineage>(&parsed);
    // Input that does not read as lineage has nothing to check.
    if (lineage == nullptr) return 0;
    // Each form is written from the first reading and must read back equal to it. If either form
    // fails to read or differs, the target traps.
    for (const Form form : {Form::kObjects, Form::kArrays}) {
        const auto again = zelkor::core::parse_declared_lineage(write_lineage(*lineage, form));
        const DeclaredLineage* reread = std::get_if<DeclaredLineage>(&again);
        if (reread == nullptr || !same_lineage(*lineage, *reread)) __builtin_trap();
    }
    return 0;
}
