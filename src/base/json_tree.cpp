/*
 * Builds an owned JSON value tree. Each static factory starts from a default JsonValue, sets its
 * kind and fills the one matching payload field. Object members are kept sorted by key with one
 * entry per key: set maintains this order and find depends on it for binary search.
 */
#include "base/json_tree.h"

#include <algorithm>

namespace zelkor::base {

JsonValue JsonValue::boolean(bool value) {
    JsonValue result;
    result.kind_ = Kind::Bool;
    result.bool_ = value;
    return result;
}

JsonValue JsonValue::unsigned_number(uint64_t value) {
    JsonValue result;
    result.kind_ = Kind::Unsigned;
    result.unsigned_ = value;
    return result;
}

JsonValue JsonValue::signed_number(int64_t value) {
    JsonValue result;
    result.kind_ = Kind::Signed;
    result.signed_ = value;
    return result;
}

JsonValue JsonValue::float_number(double value) {
    JsonValue result;
    result.kind_ = Kind::Float;
    result.float_ = value;
    return result;
}

JsonValue JsonValue::string(std::string text) {
    JsonValue result;
    result.kind_ = Kind::String;
    result.text_ = std::move(text);
    return result;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
    JsonValue result;
    result.kind_ = Kind::Array;
    result.items_ = std::move(items);
    return result;
}

JsonValue JsonValue::object() {
    JsonValue result;
    result.kind_ = Kind::Object;
    return result;
}

void JsonValue::push(JsonValue item) {
    items_.push_back(std::move(item));
}

// Keeps members_ sorted and unique. Setting "b" onto keys a,c fails the append test because "c" is
// not less than "b", so lower_bound lands on "c" and "b" is inserted before it. Setting "c" again
// replaces its value.
void JsonValue::set(std::string key, JsonValue value) {
    // Builders mostly write keys in order, so the common case is an append.
    if (members_.empty() || members_.back().first < key) {
        members_.emplace_back(std::move(key), std::move(value));
        return;
    }
    auto at = std::lower_bound(
        members_.begin(), members_.end(), key,
        [](const Member& member, const std::string& wanted) { return member.first < wanted; });
    if (at != members_.end() && at->first == key) {
        at->second = std::move(value);
        return;
    }
    members_.emplace(at, std::move(key), std::move(value));
}

// Binary search works only because set keeps members_ sorted. An absent key gives nullptr. The
// returned pointer points into members_, so a later set that inserts may move the element it
// points to.
const JsonValue* JsonValue::find(std::string_view key) const {
    auto at = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& member, std::string_view wanted) {
                                   return std::string_view(member.first) < wanted;
                               });
    if (at == members_.end() || at->first != key) return nullptr;
    return &at->second;
}

}  // namespace zelkor::base
