// Reading the schema store file. Every record may be written as an object of named fields or as
// an array of its field values in declared order; both go through read_record, so the field
// readers below exist once per record.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "core/limits.h"
#include "core/schema/store.h"

namespace zelkor::core {

namespace {

using base::JsonKind;
using base::JsonReader;
using base::JsonString;

// The names and descriptions of one record type, as its error texts show them.
struct RecordShape {
    // Passed to the reader as the expected-value name when the record is read as an object or as
    // an array.
    std::string_view description;  // "struct PackageSchema"
    // Used only in the short-array error: a package array of 2 elements fails with "invalid length
    // 2, expected struct PackageSchema with 4 elements".
    std::string_view positional;   // "struct PackageSchema with 4 elements"
    std::span<const std::string_view> fields;
    // read_record skips the missing-field check for this index only. A value of fields.size()
    // matches no index, so every field is then required. The array form ignores it and always
    // needs every element.
    size_t optional_field;  // index of the one field that may be absent, or fields.size()
};

// Each list gives both the object keys and the array positions, and its order must match the field
// switch of the matching read_* method: index i here is case i there.
constexpr std::array<std::string_view, 1> kStoreFields = {"packages"};
constexpr std::array<std::string_view, 4> kPackageFields = {"name", "version", "resources",
                                                            "functions"};
constexpr std::array<std::string_view, 10> kResourceFields = {"properties",
                                                              "input_properties",
                                                              "output_properties",
                                                              "secret_properties",
                                                              "secret_input_properties",
                                                              "aliases",
                                                              "property_types",
                                                              "is_component",
                                                              "required_inputs",
                                                              "input_property_types"};
constexpr std::array<std::string_view, 3> kFunctionFields = {"inputs", "required_inputs",
                                                             "outputs"};
constexpr std::array<std::string_view, 4> kPropertyFields = {"type_", "secret", "const_value",
                                                             "required"};

// The document itself is a record with the single field "packages", so the whole file may also be
// a one-element array.
constexpr RecordShape kStoreShape = {"struct SchemaStore", "struct SchemaStore with 1 element",
                                     kStoreFields, kStoreFields.size()};
constexpr RecordShape kPackageShape = {"struct PackageSchema",
                                       "struct PackageSchema with 4 elements", kPackageFields,
                                       kPackageFields.size()};
constexpr RecordShape kResourceShape = {"struct ResourceTypeInfo",
                                        "struct ResourceTypeInfo with 10 elements", kResourceFields,
                                        kResourceFields.size()};
constexpr RecordShape kFunctionShape = {"struct FunctionTypeInfo",
                                        "struct FunctionTypeInfo with 3 elements", kFunctionFields,
                                        kFunctionFields.size()};
// Index 2 is "const_value", the one field a property object may leave out; has_const_value then
// stays false.
constexpr RecordShape kPropertyShape = {"struct PropertyInfo",
                                        "struct PropertyInfo with 4 elements", kPropertyFields, 2};

// The variant names in PropertyKind order; matched exactly, case included.
constexpr std::array<std::string_view, 9> kVariantNames = {
    "String", "Number", "Integer", "Boolean", "Array", "Object", "Asset", "Archive", "Unknown"};

// Appended after the offending name and a backtick, giving "unknown variant `Foo`, expected one of
// ...".
constexpr std::string_view kUnknownVariantTail =
    "`, expected one of `String`, `Number`, `Integer`, `Boolean`, `Array`, `Object`, `Asset`, "
    "`Archive`, `Unknown`";

// Turns store text into a SchemaStore through one JsonReader and a depth count. Every read_*
// returns false once the reader has recorded a failure, and each caller passes that false straight
// up, so the first error ends the parse and stays the one reported.
class StoreParser {
public:
    explicit StoreParser(std::string_view text) : reader_(text) {}

    // The top-level record must read completely and the reader's finish must also succeed; either
    // failing fails the document.
    bool read_document(SchemaStore& store) {
        return read_record(kStoreShape, [&](size_t) { return read_packages(store); }) &&
               reader_.finish();
    }

    std::string error_text() const { return reader_.error().text(); }

private:
    // Every array or object opened counts against the nesting limit until it is closed.
    bool enter() {
        // depth_ counts the containers open around the one being entered. Once depth_ already
        // equals kMaxSchemaJsonDepth, opening one more fails.
        if (++depth_ > kMaxSchemaJsonDepth) return reader_.fail("recursion limit exceeded");
        return true;
    }
    void leave() { --depth_; }

    // Runs `read_container` (which opens one array or object) inside the depth count, when the
    // next value is a container; otherwise lets it report the wrong type.
    template <typename Read>
    bool nested(Read&& read_container) {
        JsonKind kind;
        // A failed peek has already recorded its error in the reader, so the error is passed on
        // unchanged.
        if (!reader_.peek(kind)) return false;
        const bool container = kind == JsonKind::kArray || kind == JsonKind::kObject;
        // Scalars are not counted. read_container still runs on them so that its own type check
        // reports the error, for example a string where a map was expected.
        if (container && !enter()) return false;
        const bool ok = read_container();
        if (container) leave();
        return ok;
    }

    // Consumes a value nobody reads (an unknown field, a constant), still within the limit.
    bool skip_any() {
        JsonKind kind;
        if (!reader_.peek(kind)) return false;
        // Unread containers are walked element by element through nested rather than skipped
        // whole, so even ignored data deeper than the limit fails the parse.
        if (kind == JsonKind::kObject) {
            return nested([&] {
                return reader_.read_object("any value",
                                           [&](std::string_view) { return skip_any(); });
            });
        }
        if (kind == JsonKind::kArray)
            return nested(
                [&] { return reader_.read_array("any value", [&] { return skip_any(); }); });
        return reader_.skip_value();
    }

    // Reads one record in either form; read_field(i) reads the value of field i.
    template <typename ReadField>
    bool read_record(const RecordShape& shape, ReadField&& read_field) {
        JsonKind kind;
        if (!reader_.peek(kind)) return false;
        if (kind == JsonKind::kArray)
            return nested([&] { return read_positional(shape, read_field); });
        // One bit per field index; the largest shape has 10 fields, far below 64. The mask goes to
        // match_field, and the required-field check below reads the bits left set.
        uint64_t seen = 0;
        const bool ok = nested([&] {
            return reader_.read_object(shape.description, [&](std::string_view key) {
                size_t index = 0;
                if (!reader_.match_field(key, shape.fields, seen, index)) return false;
                // match_field returns fields.size() for a key that names no field; such values are
                // consumed and dropped, not rejected.
                if (index == shape.fields.size()) return skip_any();
                return read_field(index);
            });
        });
        if (!ok) return false;
        // Checks fields in declared order, so the first missing one is named: a package object
        // holding only "name" and "version" fails on "resources".
        for (size_t i = 0; i < shape.fields.size(); ++i) {
            if (i != shape.optional_field && (seen & (uint64_t{1} << i)) == 0)
                return reader_.fail_missing_field(shape.fields[i]);
        }
        return true;
    }

    template <typename ReadField>
    bool read_positional(const RecordShape& shape, ReadField& read_field) {
        // Elements beyond the field count fail at the first extra element; too few fail after the
        // array closes. No field is optional here, so a property array needs all 4 elements.
        size_t count = 0;
        const bool ok = reader_.read_array(shape.description, [&] {
            if (count == shape.fields.size()) return reader_.fail("trailing characters");
            return read_field(count++);
        });
        if (!ok) return false;
        if (count < shape.fields.size()) {
            return reader_.fail("invalid length " + std::to_string(count) + ", expected " +
                                std::string(shape.positional));
        }
        return true;
    }

    // A map keyed by names; a key given twice keeps the later value.
    template <typename Value, typename ReadValue>
    bool read_map(SchemaNameMap<Value>& out, ReadValue&& read_value) {
        // Each entry starts from a default Value, so a record that fails part-way is never merged
        // into an earlier one under the same key.
        return nested([&] {
            return reader_.read_object("a map", [&](std::string_view key) {
                Value value{};
                std::string name(key);  // the key view ends when the value is read
                if (!read_value(value)) return false;
                out.insert_or_assign(std::move(name), std::move(value));
                return true;
            });
        });
    }

    // Copies the text out of the JsonString, so the result does not depend on the reader's buffer.
    bool read_text(std::string& out) {
        JsonString text;
        if (!reader_.read_string("a string", text)) return false;
        out.assign(text.text());
        return true;
    }

    // Repeated names collapse to one entry, unlike read_name_list.
    bool read_name_set(SchemaNameSet& out) {
        return nested([&] {
            return reader_.read_array("a sequence", [&] {
                std::string name;
                if (!read_text(name)) return false;
                out.insert(std::move(name));
                return true;
            });
        });
    }

    // The slot is appended before its text is read; this keeps the order and duplicates of the
    // file.
    bool read_name_list(std::vector<std::string>& out) {
        return nested([&] {
            return reader_.read_array("a sequence", [&] {
                out.emplace_back();
                return read_text(out.back());
            });
        });
    }

    // Packages are keyed by the map key; the record's own "name" field is stored separately and
    // never compared with it.
    bool read_packages(SchemaStore& store) {
        return read_map(store.packages,
                        [&](PackageSchema& package) { return read_package(package); });
    }

    // Case 3, the default, is "functions"; the cases follow kPackageFields.
    bool read_package(PackageSchema& package) {
        return read_record(kPackageShape, [&](size_t field) {
            switch (field) {
                case 0:
                    return read_text(package.name);
                case 1:
                    return read_text(package.version);
                case 2:
                    return read_map(package.resources,
                                    [&](ResourceTypeInfo& type) { return read_resource(type); });
                default:
                    return read_map(package.functions,
                                    [&](FunctionTypeInfo& type) { return read_function(type); });
            }
        });
    }

    // The cases follow kResourceFields; the default is index 9, "input_property_types".
    bool read_resource(ResourceTypeInfo& type) {
        return read_record(kResourceShape, [&](size_t field) {
            switch (field) {
                case 0:
                    return read_name_set(type.properties);
                case 1:
                    return read_name_set(type.input_properties);
                case 2:
                    return read_name_set(type.output_properties);
                case 3:
                    return read_name_set(type.secret_properties);
                case 4:
                    return read_name_set(type.secret_input_properties);
                case 5:
                    return read_name_list(type.aliases);
                case 6:
                    return read_property_map(type.property_types);
                case 7:
                    return reader_.read_bool(type.is_component);
                case 8:
                    return read_name_set(type.required_inputs);
                default:
                    return read_property_map(type.input_property_types);
            }
        });
    }

    // The cases follow kFunctionFields; the default is index 2, "outputs".
    bool read_function(FunctionTypeInfo& function) {
        return read_record(kFunctionShape, [&](size_t field) {
            switch (field) {
                case 0:
                    return read_property_map(function.inputs);
                case 1:
                    return read_name_set(function.required_inputs);
                default:
                    return read_property_map(function.outputs);
            }
        });
    }

    bool read_property_map(PropertyInfoMap& out) {
        return read_map(out, [&](PropertyInfo& info) { return read_property(info); });
    }

    // The cases follow kPropertyFields; the default is index 3, "required".
    bool read_property(PropertyInfo& info) {
        return read_record(kPropertyShape, [&](size_t field) {
            switch (field) {
                case 0:
                    return read_property_type(info.type_);
                case 1:
                    return reader_.read_bool(info.secret);
                case 2:
                    return read_const_value(info.has_const_value);
                default:
                    return reader_.read_bool(info.required);
            }
        });
    }

    // take_null returning false means either "not null" or a reader error; failed() tells them
    // apart. Any non-null constant, a container included, is skipped within the depth limit and
    // only its presence is kept.
    bool read_const_value(bool& present) {
        if (reader_.take_null()) {
            present = false;
            return true;
        }
        if (reader_.failed()) return false;
        present = true;
        return skip_any();
    }

    // The index of a variant name in kVariantNames, or kVariantNames.size().
    static size_t variant_index(std::string_view name) {
        // A linear scan over 9 names; a miss leaves index at kVariantNames.size().
        size_t index = 0;
        while (index < kVariantNames.size() && kVariantNames[index] != name) ++index;
        return index;
    }

    bool fail_unknown_variant(std::string_view name) {
        std::string message = "unknown variant `";
        message.append(name).append(kUnknownVariantTail);
        return reader_.fail(std::move(message));
    }

    // A variant name alone ("String"), or an object of one key: a variant name with null, or
    // "Array" with the element type. Each "Array" level is one object, so the recursion is
    // bounded by the nesting limit.
    bool read_property_type(PropertyType& out) {
        // Each Array level goes through nested here, so the recursion between read_property_type
        // and read_tagged_variant stops at kMaxSchemaJsonDepth.
        JsonKind kind;
        if (!reader_.peek(kind)) return false;
        if (kind == JsonKind::kString) return read_unit_variant(out);
        if (kind != JsonKind::kObject) return reader_.fail("expected value");
        size_t members = 0;
        const bool ok = nested([&] {
            return reader_.read_object("variant identifier", [&](std::string_view key) {
                // A second key fails, so {"String": null, "Number": null} is rejected rather than
                // keeping either entry.
                if (members++ > 0) return reader_.fail("expected value");
                return read_tagged_variant(key, out);
            });
        });
        // An empty object names no variant and is rejected the same way.
        if (ok && members == 0) return reader_.fail("expected value");
        return ok;
    }

    bool read_unit_variant(PropertyType& out) {
        JsonString name;
        if (!reader_.read_string("variant identifier", name)) return false;
        const size_t index = variant_index(name.text());
        if (index == kVariantNames.size()) return fail_unknown_variant(name.text());
        // "Array" needs an element type, so as a bare string it is refused.
        if (static_cast<PropertyKind>(index) == PropertyKind::Array)
            return reader_.fail("invalid type: unit variant, expected newtype variant");
        out = {static_cast<PropertyKind>(index), 0};
        return true;
    }

    bool read_tagged_variant(std::string_view key, PropertyType& out) {
        const size_t index = variant_index(key);
        if (index == kVariantNames.size()) return fail_unknown_variant(key);
        const auto variant = static_cast<PropertyKind>(index);
        if (variant == PropertyKind::Array) {
            PropertyType element;
            if (!read_property_type(element)) return false;
            // Each level adds one to the depth of its element: {"Array": {"Array": "String"}}
            // reads the inner "String" as {String, 0}, then {String, 1}, and finally {String, 2}.
            out = {element.leaf, element.array_depth + 1};
            return true;
        }
        // A variant other than Array must carry null: {"String": null} gives {String, 0}, while
        // {"String": 5} fails as an invalid type where a unit was expected. A reader error takes
        // precedence over that message.
        if (!reader_.take_null()) return !reader_.failed() && reader_.fail_invalid_type("unit");
        out = {variant, 0};
        return true;
    }

    JsonReader reader_;
    size_t depth_ = 0;
};

}  // namespace

std::string_view property_kind_word(PropertyKind kind) {
    // Indexed by the enum value, so this order must stay the PropertyKind order.
    static constexpr std::array<std::string_view, 9> kWords = {
        "string", "number", "integer", "boolean", "array", "object", "asset", "archive", "unknown"};
    return kWords[static_cast<size_t>(kind)];
}

SchemaStoreResult parse_schema_store(std::string_view text) {
    SchemaStoreResult result;
    StoreParser parser(text);
    // On failure the partly filled store is replaced by an empty one, so a result that is not ok
    // never carries partial data.
    if (!parser.read_document(result.store)) {
        result.store = SchemaStore{};
        result.error = parser.error_text();
        return result;
    }
    // Alias maps are derived only from a fully read store, after parsing succeeds.
    index_aliases(result.store);
    result.ok = true;
    return result;
}

SchemaStoreResult load_schema_store(const std::string& path) {
    base::FileResult file = base::read_file_utf8(path);
    // The file's error text is passed on unchanged, and ok stays at its default false.
    if (!file.ok) {
        SchemaStoreResult result;
        result.error = std::move(file.error);
        return result;
    }
    return parse_schema_store(file.value);
}

}  // namespace zelkor::core
