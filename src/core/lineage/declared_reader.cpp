// The strict reader of declared-lineage documents. Every record may be written as an object of
// named fields or as an array of its field values in declared order; both go through
// read_record, so each record's field readers exist once.
#include <array>
#include <span>
#include <utility>

#include "base/json.h"
#include "core/limits.h"
#include "core/lineage/declared.h"

namespace zelkor::core {

namespace {

using base::JsonKind;
using base::JsonReader;
using base::JsonString;

// The names of one record type as its error texts show them, and how many of its leading
// fields an array form must give (the rest have a value when absent).
struct RecordShape {
    std::string_view description;  // "struct DeclaredEntity"
    std::span<const std::string_view> fields;
    uint64_t required_mask;  // bit i set: field i must be present
};

constexpr std::array<std::string_view, 3> kLineageFields = {"produces", "consumes",
                                                            "columnLineage"};
constexpr std::array<std::string_view, 4> kEntityFields = {"project", "dataset", "table",
                                                           "columns"};
constexpr std::array<std::string_view, 3> kColumnFields = {"name", "type", "description"};
constexpr std::array<std::string_view, 2> kColumnLineageFields = {"output", "from"};

// A mask of zero makes every top-level field optional, so both `{}` and `[]` are accepted as a
// document.
constexpr RecordShape kLineageShape = {"struct DeclaredLineage", kLineageFields, 0};
// Mask 0b0110 sets bits 1 and 2, so dataset and table are required while project and columns may
// be absent. In array form the project slot must still be given, as null or a string, because it
// comes first: `["p"]` stops at count 1, bit 1 is set, and the error reads "invalid length 1,
// expected struct DeclaredEntity with 4 elements".
constexpr RecordShape kEntityShape = {"struct DeclaredEntity", kEntityFields, 0b0110};
constexpr RecordShape kColumnShape = {"struct DeclaredColumn", kColumnFields, 0b001};
constexpr RecordShape kColumnLineageShape = {"struct DeclaredColumnLineage", kColumnLineageFields,
                                             0b01};

// Shifts the mask so the field's bit lands at bit 0. For kEntityShape, field 2 gives 0b0110 >> 2 =
// 0b01, which is required; field 3 gives 0, which is optional. Masks and the `seen` set are 64
// bits wide, so shapes need fewer than 64 fields.
bool is_required(const RecordShape& shape, size_t field) {
    return (shape.required_mask >> field) & 1;
}

// Wraps one JsonReader and a nesting counter. Each read_* method returns false at the first
// failure, leaving the message in the reader. An instance is meant for one document, because
// depth_ is never reset.
class DeclaredParser {
public:
    explicit DeclaredParser(std::string_view text) : reader_(text) {}

    bool read_document(DeclaredLineage& out) {
        // The top level is a DeclaredLineage record. finish is reached only when the record has
        // been read, and its result decides the outcome.
        return read_record(kLineageShape,
                           [&](size_t field) {
                               // read_record and read_positional pass only indices below
                               // fields.size(), so the default case handles exactly index 2,
                               // columnLineage.
                               switch (field) {
                                   case 0:
                                       return read_list(out.produces, &DeclaredParser::read_entity);
                                   case 1:
                                       return read_list(out.consumes, &DeclaredParser::read_entity);
                                   default:
                                       return read_list(out.column_lineage,
                                                        &DeclaredParser::read_column_lineage);
                               }
                           }) &&
               reader_.finish();
    }

    // Meaningful only after a read has returned false.
    std::string error_text() const { return reader_.error().text(); }

private:
    // Every array or object opened counts against the nesting limit until it is closed.
    template <typename Read>
    bool nested(Read&& read_container) {
        JsonKind kind;
        if (!reader_.peek(kind)) return false;
        const bool container = kind == JsonKind::kArray || kind == JsonKind::kObject;
        // The count includes the container being opened. With a limit of N, the Nth nested level
        // is read and the (N+1)th fails.
        if (container && ++depth_ > kMaxDeclaredLineageJsonDepth) {
            return reader_.fail("recursion limit exceeded");
        }
        // A non-container value runs the callback uncounted, so a scalar given where a list is
        // expected reports the reader's own type error instead.
        const bool ok = read_container();
        if (container) --depth_;
        return ok;
    }

    // An ignored member's value, still within the nesting limit.
    bool skip_any() {
        JsonKind kind;
        if (!reader_.peek(kind)) return false;
        // Unknown members are walked here instead of being skipped whole, so containers inside
        // them still count toward the nesting limit.
        if (kind == JsonKind::kObject) {
            return nested([&] {
                return reader_.read_object("any value",
                                           [&](std::string_view) { return skip_any(); });
            });
        }
        if (kind == JsonKind::kArray) {
            return nested(
                [&] { return reader_.read_array("any value", [&] { return skip_any(); }); });
        }
        return reader_.skip_value();
    }

    template <typename ReadField>
    bool read_record(const RecordShape& shape, ReadField&& read_field) {
        JsonKind kind;
        if (!reader_.peek(kind)) return false;
        if (kind == JsonKind::kArray) {
            return nested([&] { return read_positional(shape, read_field); });
        }
        // Collects one bit per known field found. It is handed to match_field and then compared
        // against the required mask.
        uint64_t seen = 0;
        const bool ok = nested([&] {
            return reader_.read_object(shape.description, [&](std::string_view key) {
                size_t index = 0;
                if (!reader_.match_field(key, shape.fields, seen, index)) return false;
                // match_field sets index to fields.size() for a key the shape does not name; such
                // a member is read and dropped.
                if (index == shape.fields.size()) return skip_any();
                return read_field(index);
            });
        });
        if (!ok) return false;
        // Fields are checked in declared order, so only the first missing required one is
        // reported. For example, an entity written as `{"table":"t"}` leaves bit 1 clear and fails
        // on "dataset".
        for (size_t i = 0; i < shape.fields.size(); ++i) {
            if (is_required(shape, i) && (seen & (uint64_t{1} << i)) == 0) {
                return reader_.fail_missing_field(shape.fields[i]);
            }
        }
        return true;
    }

    // The array form may end early only where every field left out has a value when absent.
    template <typename ReadField>
    bool read_positional(const RecordShape& shape, ReadField& read_field) {
        size_t count = 0;
        const bool ok = reader_.read_array(shape.description, [&] {
            // An element beyond the last field fails with the length it would have. A fifth entity
            // element reports "invalid length 5".
            if (count == shape.fields.size()) return fail_length(shape, count + 1);
            return read_field(count++);
        });
        if (!ok) return false;
        // Fields past the elements given must all be optional; the first required one fails with
        // the count actually read.
        for (size_t i = count; i < shape.fields.size(); ++i) {
            if (is_required(shape, i)) return fail_length(shape, count);
        }
        return true;
    }

    bool fail_length(const RecordShape& shape, size_t count) {
        return reader_.fail("invalid length " + std::to_string(count) + ", expected " +
                            std::string(shape.description) + " with " +
                            std::to_string(shape.fields.size()) + " elements");
    }

    template <typename Item>
    bool read_list(std::vector<Item>& out, bool (DeclaredParser::*read_item)(Item&)) {
        return nested([&] {
            return reader_.read_array("a sequence", [&] {
                // Each element is default-constructed in place at the end of the list and then
                // filled. A failed element is left behind, but only the error text leaves the
                // parser.
                out.emplace_back();
                return (this->*read_item)(out.back());
            });
        });
    }

    bool read_text(std::string& out) {
        JsonString text;
        if (!reader_.read_string("a string", text)) return false;
        out.assign(text.text());
        return true;
    }

    bool read_optional_text(std::optional<std::string>& out) {
        // A null clears the field; any other value must be a string.
        if (reader_.take_null()) {
            out.reset();
            return true;
        }
        std::string text;
        if (!read_text(text)) return false;
        out = std::move(text);
        return true;
    }

    bool read_entity(DeclaredEntity& entity) {
        return read_record(kEntityShape, [&](size_t field) {
            switch (field) {
                case 0:
                    return read_optional_text(entity.project);
                case 1:
                    return read_text(entity.dataset);
                case 2:
                    return read_text(entity.table);
                default:
                    return read_list(entity.columns, &DeclaredParser::read_column);
            }
        });
    }

    bool read_column(DeclaredColumn& column) {
        return read_record(kColumnShape, [&](size_t field) {
            switch (field) {
                case 0:
                    return read_text(column.name);
                case 1:
                    return read_optional_text(column.type);
                default:
                    return read_optional_text(column.description);
            }
        });
    }

    bool read_column_lineage(DeclaredColumnLineage& entry) {
        return read_record(kColumnLineageShape, [&](size_t field) {
            if (field == 0) return read_text(entry.output);
            // read_text has the signature bool(std::string&) that read_list expects, so "from"
            // reads as a plain list of strings.
            return read_list(entry.from, &DeclaredParser::read_text);
        });
    }

    JsonReader reader_;
    size_t depth_ = 0;
};

}  // namespace

// Each call builds a fresh parser, so the nesting count starts at zero, and a failed parse returns
// only the error text.
std::variant<DeclaredLineage, std::string> parse_declared_lineage(std::string_view text) {
    DeclaredParser parser(text);
    DeclaredLineage lineage;
    if (!parser.read_document(lineage)) return parser.error_text();
    return lineage;
}

}  // namespace zelkor::core
