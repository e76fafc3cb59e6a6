// A JSON value tree for results that are built in memory and handed on whole (the graph
// exports build one and convert it to Python). Objects keep their members in byte order of the
// keys, whatever order they were set in, so every consumer sees one canonical order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor::base {

class JsonValue {
public:
    // Numbers keep the representation they were built with: an unsigned or signed 64-bit
    // integer is exact, a float is a 64-bit double.
    enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;  // null

    static JsonValue boolean(bool value);
    static JsonValue unsigned_number(uint64_t value);
    static JsonValue signed_number(int64_t value);
    static JsonValue float_number(double value);
    static JsonValue string(std::string text);
    static JsonValue array(std::vector<JsonValue> items = {});
    static JsonValue object();

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }

    // Payload access; each is meaningful only for the kinds named.
    bool as_bool() const { return bool_; }                          // Bool
    uint64_t as_unsigned() const { return unsigned_; }              // Unsigned
    int64_t as_signed() const { return signed_; }                   // Signed
    double as_float() const { return float_; }                      // Float
    const std::string& as_string() const { return text_; }          // String
    const std::vector<JsonValue>& items() const { return items_; }  // Array
    // Object: the members in byte order of their keys, each key once.
    const std::vector<Member>& members() const { return members_; }

    // Array: appends an element.
    void push(JsonValue item);
    // Object: sets the member `key`, replacing an earlier value of the same key. Keys set in
    // ascending order are appended in constant time.
    void set(std::string key, JsonValue value);
    // Object: the member's value, or null when the key is absent.
    const JsonValue* find(std::string_view key) const;

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    uint64_t unsigned_ = 0;
    int64_t signed_ = 0;
    double float_ = 0.0;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<Member> members_;
};

}  // namespace zelkor::base
