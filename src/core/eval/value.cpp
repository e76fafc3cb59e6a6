/*
 * Builds each Value variant through static factories that set only the fields that variant reads,
 * and gives the deep copy, the equality, the type names and the search for Unknown. Object and
 * archive entries and a secret's wrapped value sit behind unique_ptr, so the copy constructor
 * clones them, and copy assignment reuses it. Every unused field keeps its default, which lets
 * equality compare all fields without looking at the kind first.
 */
#include "core/eval/value.h"

#include <array>

namespace zelkor::core {

namespace {

// Indexed by the ValueKind number, so this order must match the enum's; 11 names for the 11
// variants.
constexpr std::array<std::string_view, 11> kTypeNames = {
    "null",   "bool",     "number", "string",  "list",    "object",
    "secret", "resource", "asset",  "archive", "unknown",
};

// Returned by as_entries when no entry vector exists, so a reference can be given for any variant
// without allocating one.
const std::vector<ValueEntry> kNoEntries;

}  // namespace

Value Value::boolean(bool value) {
    Value out(ValueKind::Bool);
    out.bool_ = value;
    return out;
}

Value Value::number(double value) {
    Value out(ValueKind::Number);
    out.number_ = value;
    return out;
}

Value Value::string(std::string text) {
    Value out(ValueKind::String);
    out.text_ = std::move(text);
    return out;
}

Value Value::list(std::vector<Value> items) {
    Value out(ValueKind::List);
    out.items_ = std::move(items);
    return out;
}

Value Value::object(std::vector<ValueEntry> entries) {
    Value out(ValueKind::Object);
    out.entries_ = std::make_unique<std::vector<ValueEntry>>(std::move(entries));
    return out;
}

Value Value::secret(Value wrapped) {
    Value out(ValueKind::Secret);
    out.wrapped_ = std::make_unique<Value>(std::move(wrapped));
    return out;
}

Value Value::resource() {
    return Value(ValueKind::Resource);
}

Value Value::asset(uint8_t kind, std::string text) {
    Value out(ValueKind::Asset);
    out.payload_kind_ = kind;
    out.text_ = std::move(text);
    return out;
}

Value Value::archive(uint8_t kind, std::string text) {
    Value out(ValueKind::Archive);
    out.payload_kind_ = kind;
    out.text_ = std::move(text);
    return out;
}

Value Value::archive(std::vector<ValueEntry> entries) {
    Value out(ValueKind::Archive);
    // Kind 2 marks the entry form; the text form takes its kind from the caller.
    out.payload_kind_ = 2;
    out.entries_ = std::make_unique<std::vector<ValueEntry>>(std::move(entries));
    return out;
}

Value Value::unknown() {
    return Value(ValueKind::Unknown);
}

// The entry vector and the wrapped value are cloned, so the copy shares nothing with `other`.
Value::Value(const Value& other)
    : kind_(other.kind_),
      bool_(other.bool_),
      payload_kind_(other.payload_kind_),
      number_(other.number_),
      text_(other.text_),
      items_(other.items_) {
    if (other.entries_) entries_ = std::make_unique<std::vector<ValueEntry>>(*other.entries_);
    if (other.wrapped_) wrapped_ = std::make_unique<Value>(*other.wrapped_);
}

Value& Value::operator=(const Value& other) {
    // Builds the full copy first and then move-assigns it, so if copying throws, this value is
    // left as it was.
    if (this != &other) *this = Value(other);
    return *this;
}

Value::~Value() = default;

const std::vector<ValueEntry>& Value::as_entries() const {
    return entries_ ? *entries_ : kNoEntries;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_ || bool_ != other.bool_ || payload_kind_ != other.payload_kind_ ||
        number_ != other.number_ || text_ != other.text_ || items_ != other.items_) {
        return false;
    }
    // Going through as_entries makes a missing vector equal to an empty one.
    if (as_entries() != other.as_entries()) return false;
    if (static_cast<bool>(wrapped_) != static_cast<bool>(other.wrapped_)) return false;
    // Both pointers are known to be set or both unset here, so only the set case needs the deep
    // compare.
    return !wrapped_ || *wrapped_ == *other.wrapped_;
}

std::string_view value_type_name(const Value& value) {
    return kTypeNames[static_cast<size_t>(value.kind())];
}

bool value_contains_unknown(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Unknown:
            return true;
        case ValueKind::List:
            for (const Value& item : value.as_list()) {
                if (value_contains_unknown(item)) return true;
            }
            return false;
        case ValueKind::Object:
            for (const ValueEntry& entry : value.as_entries()) {
                if (value_contains_unknown(entry.value)) return true;
            }
            return false;
        case ValueKind::Secret:
            return value_contains_unknown(value.secret_value());
        // Archives of kind 2 land here too.
        default:
            return false;
    }
}

}  // namespace zelkor::core
