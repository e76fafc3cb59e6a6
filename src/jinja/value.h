// Values of the template language: none, undefined, booleans, 64-bit integers, floats, strings
// (with a safe flag for escaping), lists, tuples, insertion-ordered maps and objects (callables,
// namespaces, the loop object). Values are small and cheap to copy: containers and strings are
// shared and never change once built; only namespaces are mutable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"

namespace zelkor::jinja {

class Value;
class Object;
class Map;

// The hash of the engine's lookup tables keyed by text, which templates choose: keyed per
// process, so that no set of names can be made to collide. It also looks up by string_view.
using TextHash = base::KeyedTextHash;

enum class ValueKind : uint8_t {
    kUndefined,
    kNone,
    kBool,
    kInt,
    kFloat,
    kString,
    kList,
    kTuple,
    kMap,
    kObject,
};

// Where the scalar values of a string start, built the first time the string is indexed, so
// that `s[i]` in a loop over a long string reads a few bytes instead of the whole string.
struct ScalarIndex;

// The storage of a string value: the text, and its scalar index once one was asked for.
struct StringData {
    explicit StringData(std::string value) : text(std::move(value)) {}
    ~StringData();
    StringData(const StringData&) = delete;
    StringData& operator=(const StringData&) = delete;

    std::string text;
    mutable std::atomic<const ScalarIndex*> index{nullptr};
};

struct List {
    std::vector<Value> items;
    uint32_t depth = 1;  // nesting of containers, counting this one
};

class Value {
public:
    Value() : int_(0) {}

    static Value undefined(std::string hint = {});
    // An undefined value that stays quiet even in strict mode, as the missing else branch of
    // an inline if: users write `{{ x if cond }}` to print nothing.
    static Value lenient_undefined(std::string hint);
    static Value none();
    static Value boolean(bool value);
    static Value integer(int64_t value);
    static Value number(double value);
    static Value string(std::string text, bool safe = false);
    static Value list(std::vector<Value> items);
    static Value tuple(std::vector<Value> items);
    static Value map(Map entries);
    static Value object(std::shared_ptr<Object> object);

    ValueKind kind() const { return kind_; }
    bool is_undefined() const { return kind_ == ValueKind::kUndefined; }
    bool is_none() const { return kind_ == ValueKind::kNone; }
    bool is_string() const { return kind_ == ValueKind::kString; }
    bool is_number() const {
        return kind_ == ValueKind::kInt || kind_ == ValueKind::kFloat || kind_ == ValueKind::kBool;
    }
    bool is_sequence() const { return kind_ == ValueKind::kList || kind_ == ValueKind::kTuple; }
    bool is_map() const { return kind_ == ValueKind::kMap; }
    bool is_object() const { return kind_ == ValueKind::kObject; }
    bool is_safe() const { return safe_; }
    bool is_lenient_undefined() const { return kind_ == ValueKind::kUndefined && safe_; }

    bool as_bool() const { return bool_; }
    int64_t as_int() const { return int_; }
    double as_float() const { return float_; }
    // Integers and booleans widened; the float itself otherwise.
    double as_double() const;
    std::string_view as_string() const { return static_cast<const StringData*>(ptr_.get())->text; }
    const std::vector<Value>& items() const { return static_cast<const List*>(ptr_.get())->items; }
    const Map& as_map() const { return *static_cast<const Map*>(ptr_.get()); }
    Object& as_object() const;
    std::shared_ptr<Object> object_ptr() const;
    // The text an undefined value carries for error messages, such as "'x' is undefined".
    std::string_view undefined_hint() const;

    // Nesting of containers inside this value (0 for scalars).
    uint32_t depth() const;

    // What `is sameas` compares for strings, containers and objects: the shared storage.
    const void* identity() const { return ptr_.get(); }
    // How many values share this value's storage (0 for scalars).
    long share_count() const { return ptr_.use_count(); }

    // The same string value, marked safe for escaping.
    Value as_safe() const;

private:
    ValueKind kind_ = ValueKind::kUndefined;
    bool safe_ = false;
    union {
        bool bool_;
        int64_t int_;
        double float_;
    };
    std::shared_ptr<const void> ptr_;
};

// An insertion-ordered map. Keys are hashable values (strings, numbers, booleans, none,
// tuples of those); a key equal to an existing one replaces its value in place.
class Map {
public:
    // Returns false when the key cannot be a map key (a list, a map, an object).
    bool set(Value key, Value value) { return place(std::move(key), std::move(value)).has_value(); }
    // Sets as set() does, giving the position of the entry; nothing when the key cannot be one.
    std::optional<size_t> place(Value key, Value value);
    const Value* find(const Value& key) const;
    const Value* find(std::string_view key) const;
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<Value, Value>>& entries() const { return entries_; }
    uint32_t depth() const { return depth_; }

private:
    // Small maps are searched in order; larger ones get an index so that building and reading
    // them stays linear.
    static constexpr size_t kIndexThreshold = 8;
    void index_entry(size_t position);
    // Key equality for the small maps searched in order; a string equals only a string.
    static bool same_key(const Value& a, const Value& b);

    std::vector<std::pair<Value, Value>> entries_;
    std::unordered_map<std::string_view, size_t, TextHash, std::equal_to<>> string_index_;
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> other_index_;
    bool indexed_ = false;
    uint32_t depth_ = 1;
};

// Work units a walk over a value may spend. Values share their parts, so a list that holds one
// long string a thousand times is small in memory and yet large to print, compare or copy:
// such walks pay as they go, before each part they touch, and stop once the meter is dry. The
// caller then reports the rendering's work budget as spent.
class WorkMeter {
public:
    explicit WorkMeter(uint64_t units) : start_(units), left_(units) {}
    // Spends `units`; false, and dry from then on, when fewer are left.
    bool spend(uint64_t units) {
        if (units > left_) {
            dry_up();
            return false;
        }
        left_ -= units;
        return true;
    }
    // Whether `units` could still be spent; dries the meter up when not, so that a walk stops
    // before touching what it cannot pay for.
    bool affords(uint64_t units) {
        if (units <= left_) return true;
        dry_up();
        return false;
    }
    bool dry() const { return dry_; }
    uint64_t total() const { return start_; }
    uint64_t left() const { return left_; }
    uint64_t spent() const { return start_ - left_; }

private:
    void dry_up() {
        left_ = 0;
        dry_ = true;
    }
    uint64_t start_;
    uint64_t left_;
    bool dry_ = false;
};

// What the engine asks of a value that is neither a scalar nor a container.
class Object {
public:
    virtual ~Object() = default;
    // The name shown in messages, such as "namespace" or "macro".
    virtual std::string_view type_name() const = 0;
    virtual bool get_attribute(std::string_view name, Value& out) const;
    virtual bool is_callable() const { return false; }
    // The string form used when the object is printed, nested `depth` levels deep in what is
    // printed; an object holding values prints them through append_repr with depth + 1 and the
    // meter, so that a value holding itself ends and printing pays for what it writes.
    virtual void print(std::string& out, size_t depth, WorkMeter* meter) const;
    // The items of an object that behaves as a tuple (unpacking, indexing, iteration).
    virtual const std::vector<Value>* sequence() const { return nullptr; }
};

// Indexing a string by scalar value, as `s[i]` does (a negative index counts from the end).
// The scalar at `index` as a string of its own, an invalid byte counting as one scalar; false
// when the index is out of range. The string must be a string value.
bool string_scalar_at(const Value& text, int64_t index, Value& out);
// The number of scalar values of a string value, an invalid byte counting as one.
size_t string_scalar_count(const Value& text);
// The byte offset where scalar number `index` of a string value starts (its size past the end).
size_t string_scalar_offset(const Value& text, size_t index);
// What reading a string value through the three functions above costs next, in work units: its
// length / 16 while its index is still to be built, then 1.
uint64_t string_index_cost(const Value& text);

// A hashable token for a map key; nothing when the value cannot be a key, or when it is a tuple
// whose token would pass kMaxKeyTokenBytes.
std::optional<std::string> map_key_token(const Value& key);
// What hashing a key costs in work units: one, and one more per kScanBytesPerUnit bytes of its
// text, or of a tuple's token (measured in full: its parts may be shared many times).
uint64_t map_key_cost(const Value& key);

// Python's name for the value's type ("str", "int", "dict", ...).
std::string_view type_name(const Value& value);

// The truth test: empty strings and containers, zero, none, false and undefined are false.
bool is_truthy(const Value& value);

// The string form of the value, as printing shows it (True, None, ['a', 1]). Undefined values
// print as nothing. With a meter, every byte written is spent from it as it is written (a
// string is checked against what is left before it is copied), and printing stops, the text
// cut short, once the meter is dry.
void append_text(std::string& out, const Value& value, WorkMeter* meter = nullptr);
std::string to_text(const Value& value);
// The representation form (strings quoted), as inside printed containers.
void append_repr(std::string& out, const Value& value, size_t depth = 0,
                 WorkMeter* meter = nullptr);
// The representation form of a map's entries, {'k': v}.
void append_map_repr(std::string& out, const Map& map, size_t depth, WorkMeter* meter);
// Python's shortest round-trip form of a float: 1.0, 0.1, 1e+16, inf, nan.
void append_float(std::string& out, double value);

// What comparing a value costs at its own level, in work units: one per item of a container,
// one per kScanBytesPerUnit bytes of a string. Comparisons with a meter spend it for both values
// and one unit more, for every pair of values they compare at every level they reach.
uint64_t comparison_cost(const Value& value);

// Equality across kinds the way the language compares: 1 == 1.0 == true, lists by items,
// maps by entries regardless of order. With a meter, false once it is dry.
bool values_equal(const Value& a, const Value& b, size_t depth = 0, WorkMeter* meter = nullptr);

// Ordering for <, sort, min and max. Returns nothing when the two cannot be ordered, or when
// the meter is dry.
std::optional<int> compare_values(const Value& a, const Value& b, bool case_sensitive = true,
                                  size_t depth = 0, WorkMeter* meter = nullptr);

// Signed conversion: booleans, integers and floats without a fractional part.
std::optional<int64_t> to_signed(const Value& value);

// The (key, value) pairs of a map as a list of tuples.
Value map_items(const Map& map);

}  // namespace zelkor::jinja
