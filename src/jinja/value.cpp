/*
 * Value is a small tagged value: a kind, an inline int or double, and one shared pointer that
 * holds the string data, list, map, object or undefined hint, so copies share their payload.
 * Strings get a scalar index on first use, published through an atomic pointer so that threads
 * sharing one string share one index. Maps keep insertion order and scan linearly until
 * kIndexThreshold entries, then hash string keys by text and other keys by the token from
 * map_key_token. Printing, equality and ordering recurse no deeper than kMaxValueDepth and charge
 * an optional WorkMeter as they go.
 */
#include "jinja/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "jinja/limits.h"

namespace zelkor::jinja {

// Built for a string at most once. For ASCII text the count is the byte length and no checkpoints
// are kept. Otherwise checkpoints[k] is the byte offset of scalar k * kStride, so finding scalar
// 130 starts at checkpoints[2] (scalar 128) and decodes two more.
struct ScalarIndex {
    // Scalars between two checkpoints; a lookup decodes at most this many.
    static constexpr size_t kStride = 64;
    bool ascii = true;
    // Scalars in the text, where each invalid byte counts as one.
    size_t count = 0;
    std::vector<size_t> checkpoints;  // byte offset of scalar k * kStride, unless ascii
};

// Frees the index that scalar_index published on this string, if any was built.
StringData::~StringData() {
    delete index.load(std::memory_order_acquire);
}

namespace {

// A list is one deeper than its deepest item, and scalars have depth 0, so [] has depth 1 and [1,
// [2]] has depth 2.
uint32_t depth_of_items(const std::vector<Value>& items) {
    uint32_t deepest = 0;
    for (const Value& item : items) deepest = std::max(deepest, item.depth());
    return deepest + 1;
}

// Uses single quotes unless the text holds a single quote and no double quote, so it's prints as
// "it's". Only the chosen quote and the backslash get a backslash. Newline, return and tab get
// their short escapes, other control bytes and 0x7f become \xNN, and bytes from 0x80 up are copied
// as they are.
void append_string_repr(std::string& out, std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    out += quote;
}

}  // namespace

Value Value::undefined(std::string hint) {
    Value v;
    // An empty hint leaves ptr_ null, and undefined_hint then returns an empty view.
    if (!hint.empty()) v.ptr_ = std::make_shared<const std::string>(std::move(hint));
    return v;
}

Value Value::lenient_undefined(std::string hint) {
    Value v = undefined(std::move(hint));
    // The lenient form differs from undefined() only by the safe_ flag.
    v.safe_ = true;
    return v;
}

Value Value::none() {
    Value v;
    v.kind_ = ValueKind::kNone;
    return v;
}

Value Value::boolean(bool value) {
    Value v;
    v.kind_ = ValueKind::kBool;
    // Stored as 0 or 1 in int_, so as_int, truthiness, key tokens and numeric comparison treat a
    // bool as the integer it holds.
    v.int_ = value ? 1 : 0;
    return v;
}

Value Value::integer(int64_t value) {
    Value v;
    v.kind_ = ValueKind::kInt;
    v.int_ = value;
    return v;
}

Value Value::number(double value) {
    Value v;
    v.kind_ = ValueKind::kFloat;
    v.float_ = value;
    return v;
}

Value Value::string(std::string text, bool safe) {
    Value v;
    v.kind_ = ValueKind::kString;
    v.safe_ = safe;
    v.ptr_ = std::make_shared<const StringData>(std::move(text));
    return v;
}

Value Value::list(std::vector<Value> items) {
    Value v;
    v.kind_ = ValueKind::kList;
    auto list = std::make_shared<List>();
    // The depth is taken before the items are moved into the list.
    list->depth = depth_of_items(items);
    list->items = std::move(items);
    v.ptr_ = std::move(list);
    return v;
}

Value Value::tuple(std::vector<Value> items) {
    Value v = list(std::move(items));
    // A tuple has the same layout as a list, and only the kind tells them apart.
    v.kind_ = ValueKind::kTuple;
    return v;
}

Value Value::map(Map entries) {
    Value v;
    v.kind_ = ValueKind::kMap;
    v.ptr_ = std::make_shared<const Map>(std::move(entries));
    return v;
}

Value Value::object(std::shared_ptr<Object> object) {
    Value v;
    v.kind_ = ValueKind::kObject;
    v.ptr_ = std::move(object);
    return v;
}

double Value::as_double() const {
    return kind_ == ValueKind::kFloat ? float_ : static_cast<double>(int_);
}

Object& Value::as_object() const {
    // ptr_ holds a pointer to const, so the constness is cast away to let callers change the
    // object through any copy of the value.
    return *const_cast<Object*>(static_cast<const Object*>(ptr_.get()));
}

std::shared_ptr<Object> Value::object_ptr() const {
    return std::const_pointer_cast<Object>(std::static_pointer_cast<const Object>(ptr_));
}

std::string_view Value::undefined_hint() const {
    // A hintless undefined has a null ptr_, so it also yields an empty view.
    if (kind_ != ValueKind::kUndefined || !ptr_) return {};
    return *static_cast<const std::string*>(ptr_.get());
}

// Only lists, tuples and maps carry depth. Objects and scalars report 0 whatever they hold.
uint32_t Value::depth() const {
    switch (kind_) {
        case ValueKind::kList:
        case ValueKind::kTuple:
            return static_cast<const List*>(ptr_.get())->depth;
        case ValueKind::kMap:
            return as_map().depth();
        default:
            return 0;
    }
}

Value Value::as_safe() const {
    // The copy shares the payload, and only the flag differs.
    Value v = *this;
    v.safe_ = true;
    return v;
}

bool Object::get_attribute(std::string_view, Value&) const {
    // By default an object exposes no attributes.
    return false;
}

// By default only the type name is printed, so depth and meter go unused.
void Object::print(std::string& out, size_t /*depth*/, WorkMeter* /*meter*/) const {
    out += "<";
    out += type_name();
    out += " object>";
}

namespace {

// The byte length of the scalar value at `pos`; an invalid byte is a scalar of one byte, as
// iterating a string counts it.
size_t scalar_length_at(std::string_view text, size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII fast path: no decoding for bytes below 0x80.
    if (byte < 0x80) return 1;
    size_t next = pos;
    char32_t scalar = 0;
    return base::decode_utf8(text, next, scalar) ? next - pos : 1;
}

// Several threads may build an index at once. The compare-exchange keeps exactly one, the losers'
// copies are freed by their unique_ptr, and the winner's lives until ~StringData deletes it.
const ScalarIndex& scalar_index(const Value& value) {
    const auto& data = *static_cast<const StringData*>(value.identity());
    if (const ScalarIndex* built = data.index.load(std::memory_order_acquire)) return *built;
    auto index = std::make_unique<ScalarIndex>();
    const std::string_view text = data.text;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            index->ascii = false;
            break;
        }
    }
    if (index->ascii) {
        index->count = text.size();
    } else {
        for (size_t pos = 0; pos < text.size(); ++index->count) {
            // The checkpoint is recorded before pos advances, so it is the start offset of scalar
            // count.
            if (index->count % ScalarIndex::kStride == 0) index->checkpoints.push_back(pos);
            pos += scalar_length_at(text, pos);
        }
    }
    const ScalarIndex* expected = nullptr;
    if (data.index.compare_exchange_strong(expected, index.get(), std::memory_order_acq_rel)) {
        return *index.release();
    }
    return *expected;  // another thread built it first
}

}  // namespace

size_t string_scalar_count(const Value& text) {
    return scalar_index(text).count;
}

// An index at or past the end yields text.size(), so it can serve as the end of a slice. For ASCII
// text the byte offset equals the index. Otherwise at most kStride - 1 scalars are decoded after
// the checkpoint.
size_t string_scalar_offset(const Value& value, size_t index) {
    const ScalarIndex& scalars = scalar_index(value);
    const std::string_view text = value.as_string();
    if (index >= scalars.count) return text.size();
    if (scalars.ascii) return index;
    size_t pos = scalars.checkpoints[index / ScalarIndex::kStride];
    for (size_t skip = index % ScalarIndex::kStride; skip > 0; --skip) {
        pos += scalar_length_at(text, pos);
    }
    return pos;
}

// A negative index counts from the end: in "héllo", -1 becomes 4 and yields "o". The result is a
// new one-scalar string, or a single byte where the text is invalid. Out of range gives false and
// leaves `out` untouched.
bool string_scalar_at(const Value& value, int64_t index, Value& out) {
    const auto count = static_cast<int64_t>(string_scalar_count(value));
    if (index < 0) index += count;
    if (index < 0 || index >= count) return false;
    const std::string_view text = value.as_string();
    const size_t pos = string_scalar_offset(value, static_cast<size_t>(index));
    out = Value::string(std::string(text.substr(pos, scalar_length_at(text, pos))));
    return true;
}

// Once the index exists a lookup costs 1. Before that it costs one unit per 16 bytes plus one, so
// a 160-byte string costs 11.
uint64_t string_index_cost(const Value& value) {
    const auto& data = *static_cast<const StringData*>(value.identity());
    if (data.index.load(std::memory_order_acquire) != nullptr) return 1;
    return data.text.size() / 16 + 1;
}

namespace {

// Writes the hashable form of a key that sits inside a tuple into `out`, or only measures it when
// `out` is null, adding its length to `size` and its parts to `parts`. Every piece delimits
// itself (a string carries its length), so the whole form is written in one pass however deep the
// tuple nests; false when the key cannot be a key or the form outgrows kMaxKeyTokenBytes.
bool nested_key_token(const Value& key, size_t& size, size_t& parts, std::string* out) {
    ++parts;
    auto put = [&](std::string_view piece) {
        size += piece.size();
        // Past the limit put keeps counting but stops writing, so measuring and building give the
        // same size.
        if (out != nullptr && size <= kMaxKeyTokenBytes) *out += piece;
    };
    switch (key.kind()) {
        case ValueKind::kString: {
            const std::string_view text = key.as_string();
            // Reject an oversized string before formatting its length.
            if (text.size() > kMaxKeyTokenBytes) return false;
            // Each string is length-prefixed, so the tuple ("a", "b") becomes t(s1:as1:b) and no
            // string content can pass for a boundary.
            put("s");
            put(std::to_string(text.size()));
            put(":");
            put(text);
            break;
        }
        case ValueKind::kTuple:
            put("t(");
            for (const Value& item : key.items()) {
                if (!nested_key_token(item, size, parts, out)) return false;
            }
            put(")");
            break;
        default: {
            auto scalar = map_key_token(key);
            if (!scalar) return false;
            // Scalars end with ';', so the integer 5 inside a tuple becomes n5;.
            put(*scalar);
            put(";");
        }
    }
    return size <= kMaxKeyTokenBytes;
}

}  // namespace

// Each token starts with a one-letter kind, so the string "1" (s1) never meets the integer 1 (n1).
// Bools, ints and integral floats share the n form, so True, 1 and 1.0 are one key, matching
// values_equal. A top-level string needs no length because nothing follows it. Lists, maps,
// objects and undefined give nullopt and cannot be keys.
std::optional<std::string> map_key_token(const Value& key) {
    std::string token;
    switch (key.kind()) {
        case ValueKind::kString:
            token = "s";
            token += key.as_string();
            return token;
        case ValueKind::kBool:
        case ValueKind::kInt:
            return std::string("n") + std::to_string(key.as_int());
        case ValueKind::kFloat: {
            const double d = key.as_float();
            // Integral floats below 9.2e18 fit in int64, so 2.0 gives n2 and 2.5 falls through to
            // f2.5.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
                return std::string("n") + std::to_string(static_cast<int64_t>(d));
            }
            token = "f";
            append_float(token, d);
            return token;
        }
        case ValueKind::kNone:
            return std::string("z");
        case ValueKind::kTuple: {
            size_t size = 0;
            size_t parts = 0;
            if (!nested_key_token(key, size, parts, &token)) return std::nullopt;
            return token;
        }
        default:
            return std::nullopt;
    }
}

// Strings cost one unit plus their length per kScanBytesPerUnit. Tuples add kKeyPartUnits for
// every nested part. A tuple that fails to measure is charged as if its token were
// kMaxKeyTokenBytes long.
uint64_t map_key_cost(const Value& key) {
    if (key.is_string()) return 1 + key.as_string().size() / kScanBytesPerUnit;
    if (key.kind() != ValueKind::kTuple) return 1;
    // Measured without being built: a tuple's parts may be shared many times over.
    size_t size = 0;
    size_t parts = 0;
    if (!nested_key_token(key, size, parts, nullptr)) size = kMaxKeyTokenBytes;
    return 1 + size / kScanBytesPerUnit + parts * kKeyPartUnits;
}

// String keys go to string_index_ and other keys to other_index_ under their token. A key without
// a token is left out of both.
void Map::index_entry(size_t position) {
    const Value& key = entries_[position].first;
    if (key.is_string()) {
        string_index_.emplace(key.as_string(), position);
    } else if (auto token = map_key_token(key)) {
        other_index_.emplace(std::move(*token), position);
    }
}

// Returns the entry's position, or nullopt for a key that cannot be hashed. A key already present
// keeps its position and only its value is replaced, so order follows each key's first insertion.
// Depth only grows, so replacing a deep value with a shallow one leaves it raised.
std::optional<size_t> Map::place(Value key, Value value) {
    // A key is hashed once: its token (for keys other than strings) is made once, and an
    // indexed map finds or places it in one step.
    std::optional<std::string> token;
    if (!key.is_string() && !(token = map_key_token(key))) return std::nullopt;
    depth_ = std::max<uint32_t>(depth_, value.depth() + 1);
    if (!indexed_) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (same_key(entries_[i].first, key)) {
                entries_[i].second = std::move(value);
                return i;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
        // When the map first grows past kIndexThreshold, both indexes are built over all entries
        // at once, and every later call takes the hashed path.
        if (entries_.size() > kIndexThreshold) {
            indexed_ = true;
            for (size_t i = 0; i < entries_.size(); ++i) index_entry(i);
        }
        return entries_.size() - 1;
    }
    // Room first, so that once the index holds the key the entry is placed without failing.
    if (entries_.size() == entries_.capacity()) entries_.reserve(2 * entries_.size());
    const size_t position = entries_.size();
    const size_t found = key.is_string()
                             ? string_index_.try_emplace(key.as_string(), position).first->second
                             : other_index_.try_emplace(std::move(*token), position).first->second;
    // try_emplace returned an existing position, so the key was already there and its value is
    // replaced.
    if (found != position) {
        entries_[found].second = std::move(value);
        return found;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return position;
}

// A string equals only a string with the same bytes. Any other pair is compared with values_equal,
// so 1, 1.0 and True are one key.
bool Map::same_key(const Value& a, const Value& b) {
    if (a.is_string() || b.is_string()) {
        return a.is_string() && b.is_string() && a.as_string() == b.as_string();
    }
    return values_equal(a, b);
}

const Value* Map::find(std::string_view key) const {
    // When indexed, a string lookup needs only string_index_, since string keys are never put in
    // other_index_.
    if (indexed_) {
        auto it = string_index_.find(key);
        return it == string_index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& entry : entries_) {
        if (entry.first.is_string() && entry.first.as_string() == key) return &entry.second;
    }
    return nullptr;
}

const Value* Map::find(const Value& key) const {
    if (key.is_string()) return find(key.as_string());
    // A key without a token cannot be in the map, so it is simply not found.
    if (indexed_) {
        auto token = map_key_token(key);
        if (!token) return nullptr;
        auto it = other_index_.find(*token);
        return it == other_index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& entry : entries_) {
        if (same_key(entry.first, key)) return &entry.second;
    }
    return nullptr;
}

// Names follow Python's type names. Objects supply their own.
std::string_view type_name(const Value& value) {
    switch (value.kind()) {
        case ValueKind::kUndefined:
            return "Undefined";
        case ValueKind::kNone:
            return "NoneType";
        case ValueKind::kBool:
            return "bool";
        case ValueKind::kInt:
            return "int";
        case ValueKind::kFloat:
            return "float";
        case ValueKind::kString:
            return "str";
        case ValueKind::kList:
            return "list";
        case ValueKind::kTuple:
            return "tuple";
        case ValueKind::kMap:
            return "dict";
        case ValueKind::kObject:
            return value.as_object().type_name();
    }
    return "object";
}

// Python's rules: undefined, None, zero and empty containers are false. Every object is true.
bool is_truthy(const Value& value) {
    switch (value.kind()) {
        case ValueKind::kUndefined:
        case ValueKind::kNone:
            return false;
        case ValueKind::kBool:
        case ValueKind::kInt:
            return value.as_int() != 0;
        case ValueKind::kFloat:
            return value.as_float() != 0.0;
        case ValueKind::kString:
            return !value.as_string().empty();
        case ValueKind::kList:
        case ValueKind::kTuple:
            return !value.items().empty();
        case ValueKind::kMap:
            return !value.as_map().empty();
        case ValueKind::kObject:
            return true;
    }
    return false;
}

// Traces: 123.0 gives "1.23e+02", so digits are 123 with exponent 2, and the output is 123.0.
// 0.0001 gives exponent -4, so the output is 0. followed by three zeros and 1. 1e16 and 1.5e-05
// stay scientific.
void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits in scientific form, then laid out the way Python's repr
    // does: positional for decimal exponents -4..15, scientific with two exponent digits else.
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    if (negative) out += '-';
    // Positional only for exponents -4 through 15.
    if (exponent >= -5 + 1 && exponent < 16) {
        if (exponent >= 0) {
            const size_t int_len = static_cast<size_t>(exponent) + 1;
            // When there are fewer digits than the integer part needs, the rest is padded with
            // zeros: 1e15 becomes 1000000000000000.0.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    // Scientific: one leading digit, the rest after the point, and an exponent with a sign and at
    // least two digits, such as 1e+16.
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

namespace {

// Writes printed forms into `out`, spending from the meter (when there is one) each byte it
// writes. Every step returns false once the meter is dry; the text is then cut short.
class Printer {
public:
    // paid_ starts at the existing length, so text already in `out` is never charged.
    Printer(std::string& out, WorkMeter* meter) : out_(out), meter_(meter), paid_(out.size()) {}

    std::string& out() { return out_; }

    // Pays for what was written since the last payment.
    bool pay() {
        if (meter_ == nullptr) return true;
        const size_t written = out_.size() - paid_;
        paid_ = out_.size();
        return meter_->spend(written);
    }
    // Whether `bytes` more can be paid for, checked before copying a long text.
    bool affords(size_t bytes) {
        return meter_ == nullptr || meter_->affords(out_.size() - paid_ + bytes);
    }

    bool text(const Value& value, size_t depth);
    bool repr(const Value& value, size_t depth);
    bool map_repr(const Map& map, size_t depth);

private:
    // Pays for pending output first. The object's print charges the meter itself, so paid_ skips
    // over its output to avoid charging it twice.
    bool object(const Value& value, size_t depth) {
        if (!pay()) return false;
        value.as_object().print(out_, depth, meter_);  // pays for itself
        paid_ = out_.size();
        return meter_ == nullptr || !meter_->dry();
    }
    bool scalar(const Value& value);

    std::string& out_;
    WorkMeter* meter_;
    size_t paid_;
};

// Undefined prints nothing. 24 bytes hold any int64 in decimal.
bool Printer::scalar(const Value& value) {
    switch (value.kind()) {
        case ValueKind::kUndefined:
            return true;
        case ValueKind::kNone:
            out_ += "None";
            break;
        case ValueKind::kBool:
            out_ += value.as_bool() ? "True" : "False";
            break;
        case ValueKind::kInt: {
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, value.as_int());
            out_.append(buffer, result.ptr);
            break;
        }
        case ValueKind::kFloat:
            append_float(out_, value.as_float());
            break;
        default:
            break;
    }
    return pay();
}

// Strings are written raw, and containers by their repr, so a list of 'a' prints as ['a'].
bool Printer::text(const Value& value, size_t depth) {
    switch (value.kind()) {
        case ValueKind::kString:
            // Checked before copying, so a long string is not appended when the meter cannot pay
            // for it.
            if (!affords(value.as_string().size())) return false;
            out_ += value.as_string();
            return pay();
        case ValueKind::kObject:
            return object(value, depth);
        case ValueKind::kList:
        case ValueKind::kTuple:
        case ValueKind::kMap:
            return repr(value, depth);
        default:
            return scalar(value);
    }
}

// Past kMaxValueDepth "..." is written in place of the value. Items pay as they print, and the
// closing pay covers brackets and separators. A one-item tuple gets a trailing comma: (1,).
bool Printer::repr(const Value& value, size_t depth) {
    if (depth > kMaxValueDepth) {
        out_ += "...";
        return pay();
    }
    switch (value.kind()) {
        case ValueKind::kString:
            if (!affords(value.as_string().size() + 2)) return false;
            append_string_repr(out_, value.as_string());
            return pay();
        case ValueKind::kList:
        case ValueKind::kTuple: {
            const bool tuple = value.kind() == ValueKind::kTuple;
            out_ += tuple ? '(' : '[';
            const auto& items = value.items();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i != 0) out_ += ", ";
                if (!repr(items[i], depth + 1)) return false;
            }
            if (tuple && items.size() == 1) out_ += ',';
            out_ += tuple ? ')' : ']';
            return pay();
        }
        case ValueKind::kMap:
            return map_repr(value.as_map(), depth);
        case ValueKind::kObject:
            return object(value, depth);
        default:
            return scalar(value);
    }
}

// Keys and values both print as repr, in insertion order, separated by ": ".
bool Printer::map_repr(const Map& map, size_t depth) {
    if (depth > kMaxValueDepth) {
        out_ += "...";
        return pay();
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : map.entries()) {
        if (!first) out_ += ", ";
        first = false;
        if (!repr(key, depth + 1)) return false;
        out_ += ": ";
        if (!repr(item, depth + 1)) return false;
    }
    out_ += '}';
    return pay();
}

}  // namespace

// The Printer's result is dropped: when the meter runs dry the text just stops where it was cut.
void append_repr(std::string& out, const Value& value, size_t depth, WorkMeter* meter) {
    Printer(out, meter).repr(value, depth);
}

void append_map_repr(std::string& out, const Map& map, size_t depth, WorkMeter* meter) {
    Printer(out, meter).map_repr(map, depth);
}

void append_text(std::string& out, const Value& value, WorkMeter* meter) {
    Printer(out, meter).text(value, 0);
}

// Strings skip the Printer. No meter is charged.
std::string to_text(const Value& value) {
    if (value.is_string()) return std::string(value.as_string());
    std::string out;
    append_text(out, value);
    return out;
}

// Containers cost their element count and strings one unit per kScanBytesPerUnit bytes. Scalars
// cost nothing beyond the 1 each pair pays.
uint64_t comparison_cost(const Value& value) {
    if (value.is_sequence()) return value.items().size();
    if (value.is_map()) return value.as_map().size();
    if (value.is_string()) return value.as_string().size() / kScanBytesPerUnit;
    return 0;
}

namespace {

// What a comparison with a meter spends for a pair of values at one level.
bool spend_on_pair(WorkMeter* meter, const Value& a, const Value& b) {
    return meter == nullptr || meter->spend(1 + comparison_cost(a) + comparison_cost(b));
}

}  // namespace

// Numbers compare across int, float and bool, so 1 == 1.0 == True. A list never equals a tuple.
// Maps match regardless of order, looking each key up in the other map. Objects are equal only
// when they are the same object. A depth limit or an empty meter also yields false, which callers
// cannot tell from unequal.
bool values_equal(const Value& a, const Value& b, size_t depth, WorkMeter* meter) {
    if (depth > kMaxValueDepth) return false;
    if (!spend_on_pair(meter, a, b)) return false;
    if (a.is_number() && b.is_number()) {
        if (a.kind() == ValueKind::kFloat || b.kind() == ValueKind::kFloat) {
            return a.as_double() == b.as_double();
        }
        return a.as_int() == b.as_int();
    }
    const bool a_seq = a.is_sequence();
    if (a_seq && b.is_sequence()) {
        if (a.kind() != b.kind()) return false;
        const auto& x = a.items();
        const auto& y = b.items();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!values_equal(x[i], y[i], depth + 1, meter)) return false;
        }
        return true;
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::kUndefined:
        case ValueKind::kNone:
            return true;
        case ValueKind::kString:
            return a.as_string() == b.as_string();
        case ValueKind::kMap: {
            const Map& x = a.as_map();
            const Map& y = b.as_map();
            if (x.size() != y.size()) return false;
            for (const auto& [key, item] : x.entries()) {
                if (meter != nullptr && !meter->spend(map_key_cost(key))) return false;
                const Value* other = y.find(key);
                if (other == nullptr || !values_equal(item, *other, depth + 1, meter)) return false;
            }
            return true;
        }
        case ValueKind::kObject:
            return &a.as_object() == &b.as_object();
        default:
            return false;
    }
}

namespace {

// The case-insensitive path folds only ASCII A-Z and compares every other byte as it is. A prefix
// sorts first, so "ab" < "abc".
int compare_text(std::string_view a, std::string_view b, bool case_sensitive) {
    if (case_sensitive) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// nullopt means no order: mixed kinds other than numbers, maps, objects, none, list against tuple,
// exceeding the depth limit or an empty meter. Sequences compare item by item, then by length, so
// [1, 2] < [1, 2, 0].
std::optional<int> compare_values(const Value& a, const Value& b, bool case_sensitive, size_t depth,
                                  WorkMeter* meter) {
    if (depth > kMaxValueDepth) return std::nullopt;
    if (!spend_on_pair(meter, a, b)) return std::nullopt;
    if (a.is_number() && b.is_number()) {
        if (a.kind() == ValueKind::kFloat || b.kind() == ValueKind::kFloat) {
            const double x = a.as_double();
            const double y = b.as_double();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
    }
    if (a.is_string() && b.is_string()) {
        return compare_text(a.as_string(), b.as_string(), case_sensitive);
    }
    if (a.is_sequence() && b.is_sequence() && a.kind() == b.kind()) {
        const auto& x = a.items();
        const auto& y = b.items();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            auto order = compare_values(x[i], y[i], case_sensitive, depth + 1, meter);
            if (!order) return std::nullopt;
            if (*order != 0) return order;
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    return std::nullopt;
}

// Floats are accepted only when whole and within int64, so 3.0 gives 3 while 3.5, NaN and 2^63
// give nullopt. Strings and containers are never converted.
std::optional<int64_t> to_signed(const Value& value) {
    switch (value.kind()) {
        case ValueKind::kBool:
        case ValueKind::kInt:
            return value.as_int();
        case ValueKind::kFloat: {
            const double d = value.as_float();
            // Compare before casting: 2^63 and NaN do not fit.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
            // A fractional float is rejected rather than truncated.
            if (d != std::trunc(d)) return std::nullopt;
            return static_cast<int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

// Builds a list of (key, value) tuples in the map's insertion order.
Value map_items(const Map& map) {
    std::vector<Value> pairs;
    pairs.reserve(map.size());
    for (const auto& [key, item] : map.entries()) pairs.push_back(Value::tuple({key, item}));
    return Value::list(std::move(pairs));
}

}  // namespace zelkor::jinja
