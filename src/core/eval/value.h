// Evaluated values: what the builtins and the str functions take and give, and what crosses
// between Python and the evaluation code. A value owns its whole tree; copying copies it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// The variants, in their fixed order: the position is the variant's number.
enum class ValueKind : uint8_t {
    Null,
    Bool,
    Number,
    String,
    List,
    Object,
    Secret,
    Resource,
    Asset,
    Archive,
    Unknown,
};

struct ValueEntry;

class Value {
public:
    // Null.
    Value() = default;

    static Value null() { return Value(); }
    static Value boolean(bool value);
    static Value number(double value);
    static Value string(std::string text);
    static Value list(std::vector<Value> items);
    // Entries keep their insertion order; keys may repeat.
    static Value object(std::vector<ValueEntry> entries);
    static Value secret(Value wrapped);
    static Value resource();
    static Value asset(uint8_t kind, std::string text);
    // An archive of kind 0 or 1, given by a text.
    static Value archive(uint8_t kind, std::string text);
    // An archive of kind 2: named entries.
    static Value archive(std::vector<ValueEntry> entries);
    static Value unknown();

    Value(const Value& other);
    Value& operator=(const Value& other);
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    ValueKind kind() const { return kind_; }
    bool is(ValueKind kind) const { return kind_ == kind; }

    // Payload access; each is valid only for the variants named.
    bool as_bool() const { return bool_; }                        // Bool
    double as_number() const { return number_; }                  // Number
    const std::string& as_string() const { return text_; }        // String, Asset, Archive 0/1
    const std::vector<Value>& as_list() const { return items_; }  // List
    const std::vector<ValueEntry>& as_entries() const;            // Object, Archive 2
    const Value& secret_value() const { return *wrapped_; }       // Secret
    uint8_t payload_kind() const { return payload_kind_; }        // Asset, Archive

    bool operator==(const Value& other) const;

private:
    explicit Value(ValueKind kind) : kind_(kind) {}

    ValueKind kind_ = ValueKind::Null;
    bool bool_ = false;
    uint8_t payload_kind_ = 0;
    double number_ = 0.0;
    std::string text_;
    std::vector<Value> items_;
    std::unique_ptr<std::vector<ValueEntry>> entries_;
    std::unique_ptr<Value> wrapped_;
};

struct ValueEntry {
    std::string key;
    Value value;

    bool operator==(const ValueEntry&) const = default;
};

// The word that names a variant in messages ("null", "bool", "number", ...).
std::string_view value_type_name(const Value& value);

// Whether the value is, or holds inside a list, an object's values or a secret, an Unknown.
// The entries of an archive are not searched.
bool value_contains_unknown(const Value& value);

}  // namespace zelkor::core
