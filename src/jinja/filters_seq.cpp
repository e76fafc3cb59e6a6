// Filters over sequences and maps: sorting, grouping, selecting, mapping, aggregating.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "base/utf8.h"
#include "jinja/builtins.h"
#include "jinja/limits.h"

namespace zelkor::jinja {

namespace {

// A (grouper, list) pair from groupby: a tuple that also answers .grouper and .list.
class GroupTuple : public Object {
public:
    // Stores the grouper at index 0 and the list at index 1; get_attribute, print and sequence all
    // rely on that order.
    GroupTuple(Value grouper, Value list) : items_{std::move(grouper), std::move(list)} {}
    std::string_view type_name() const override { return "tuple"; }
    // Only the names grouper and list resolve, to items 0 and 1; any other name returns false and
    // leaves out untouched.
    bool get_attribute(std::string_view name, Value& out) const override {
        if (name == "grouper" || name == "list") {
            out = items_[name == "grouper" ? 0 : 1];
            return true;
        }
        return false;
    }
    // Prints through append_repr as a plain two-item tuple, so a group renders exactly like an
    // ordinary (grouper, list) tuple.
    void print(std::string& out, size_t depth, WorkMeter* meter) const override {
        append_repr(out, Value::tuple(items_), depth, meter);
    }
    // Exposing the two items as a sequence is what lets filter_length's object branch report a
    // length of 2 for a group.
    const std::vector<Value>* sequence() const override { return &items_; }

private:
    std::vector<Value> items_;
};

// The value to iterate is always the first positional argument; with none the call fails before
// any iteration is attempted.
bool items_of(Call& call, std::vector<Value>& items) {
    if (call.args.empty()) return call.fail(ErrorKind::kMissingArgument, "missing value");
    return iterable_items(call, call.args[0], items);
}

// Items for map, select and reject, which treat any false value (none, 0, false) as empty, as
// users of those filters expect from Jinja.
bool items_unless_false(Call& call, std::vector<Value>& items) {
    if (call.args.empty()) return call.fail(ErrorKind::kMissingArgument, "missing value");
    const Value& value = call.args[0];
    // The defined check runs before the truthiness test, so an undefined value goes through
    // check_defined's rule rather than silently counting as false.
    if (!call.check_defined(value)) return false;
    if (!is_truthy(value)) {
        items.clear();
        return true;
    }
    return iterable_items(call, value, items);
}

// The sort key of an item: itself, or its attribute path(s) ("a.b", or "a,b" for several).
bool sort_key(Call& call, const Value& item, const Value* attribute, Value& key) {
    // With no attribute, or an attribute of none, the item is its own key.
    if (attribute == nullptr || attribute->is_none()) {
        key = item;
        return true;
    }
    // A non-string attribute such as the integer 0 is turned into text and used as one path; it is
    // never split at commas.
    if (!attribute->is_string()) {
        return call.attribute_path(item, to_text(*attribute), key);
    }
    std::string_view paths = attribute->as_string();
    // With no comma the key is the bare attribute value, not a one-item tuple, so "a" and "a,b"
    // give keys of different shapes.
    if (paths.find(',') == std::string_view::npos) return call.attribute_path(item, paths, key);
    std::vector<Value> parts;
    // For "a.x,b" the first pass reads "a.x" and drops the prefix through the comma; the second
    // pass finds no comma, substr takes the rest "b", and the loop ends with two parts.
    while (true) {
        const size_t comma = paths.find(',');
        Value part;
        // A failure on any one path fails the whole key, so no partial tuple is ever built.
        if (!call.attribute_path(item, paths.substr(0, comma), part)) return false;
        parts.push_back(std::move(part));
        if (comma == std::string_view::npos) break;
        paths.remove_prefix(comma + 1);
    }
    key = Value::tuple(std::move(parts));
    return true;
}

// Sorts items by their keys (stable); fails when two keys cannot be ordered.
bool sort_by_keys(Call& call, std::vector<std::pair<Value, Value>>& keyed, bool case_sensitive,
                  bool reverse) {
    bool incomparable = false;
    // Each comparison pays for what it reads of the two keys.
    WorkMeter meter = call.meter();
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        // Once the budget is spent the comparator answers false for every pair, which stable_sort
        // takes as equal, so the sort finishes without doing further work.
        if (meter.dry()) return false;
        auto order = compare_values(a.first, b.first, case_sensitive, 0, &meter);
        if (!order) {
            // Only a failure that did not come from the meter running dry counts as incomparable,
            // so an exhausted budget is reported by settle rather than as a type mismatch.
            incomparable = !meter.dry();
            return false;
        }
        // Reversing by flipping the comparison, instead of reversing the sorted result, keeps
        // items with equal keys in their input order in both directions.
        return reverse ? *order > 0 : *order < 0;
    });
    // The budget is settled before the type error is checked, so a limit failure takes precedence
    // over the incomparable message.
    if (!call.settle(meter)) return false;
    if (incomparable) {
        return call.fail(ErrorKind::kInvalidOperation, "cannot sort values of different types");
    }
    // After sorting, one more unit is charged per item.
    return call.charge(keyed.size());
}

// Builds (key, item) pairs in input order; an undefined key is kept unless check_defined rejects
// it.
bool keyed_items(Call& call, const std::vector<Value>& items, const Value* attribute,
                 std::vector<std::pair<Value, Value>>& keyed) {
    keyed.reserve(items.size());
    for (const Value& item : items) {
        Value key;
        if (!sort_key(call, item, attribute, key)) return false;
        if (key.is_undefined() && !call.check_defined(key)) return false;
        keyed.emplace_back(std::move(key), item);
    }
    return true;
}

// The hashable identity of a key for unique and groupby, lower-cased when case does not count.
// Building it copies the key's text, which is paid for first; a string's identity is written
// in one pass into `out`, whose storage a caller can reuse from key to key.
bool identity(Call& call, const Value& key, bool case_sensitive, std::string& out) {
    // The charge comes first, so a key that is too costly fails before its text is copied.
    if (!call.charge(map_key_cost(key))) return false;
    if (key.is_string()) {
        // The token map_key_token gives a string: "s" and the text.
        out.assign("s");
        out += key.as_string();
        if (!case_sensitive) {
            // Lower-cases ASCII letters only, by adding 32 ('A' 65 becomes 'a' 97); other bytes,
            // including UTF-8 multibyte sequences, are left as they are. The "s" prefix is already
            // lower case.
            for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        return true;
    }
    // Keys of any kind other than string take their token from map_key_token; when it gives none,
    // the key is unhashable and the call fails, naming the key's type.
    auto token = map_key_token(key);
    if (!token)
        return call.fail(ErrorKind::kInvalidOperation,
                         std::string("unhashable type: '") + std::string(type_name(key)) + "'");
    out = std::move(*token);
    return true;
}

// Serves select, reject, selectattr and rejectattr. Only by_attribute changes how positionals are
// read, and keep_matching chooses whether passing or failing items are kept.
bool select_or_reject(Call& call, Value& out, bool by_attribute, bool keep_matching) {
    std::vector<Value> items;
    // One unit is charged per item up front, before any test runs.
    if (!items_unless_false(call, items) || !call.charge(items.size())) return false;
    // Tracks the next positional to read. For selectattr("x", "eq", 3), args[1] is the attribute,
    // args[2] is the test and [3] is left as the test's arguments; select("odd") reads the test
    // from args[1].
    size_t next = 1;
    const Value* attribute = nullptr;
    if (by_attribute) {
        attribute = argument(call, next++, "");
        if (attribute == nullptr)
            return call.fail(ErrorKind::kMissingArgument, "missing attribute");
    }
    // The test may be absent, in which case each subject is judged by the renderer's truthiness.
    const Value* test = argument(call, next++, "");
    std::vector<Value> test_args;
    for (size_t i = next; i < call.args.size(); ++i) test_args.push_back(call.args[i]);
    std::vector<Value> kept;
    for (const Value& item : items) {
        // The subject is the value that is tested, but the original item is what gets kept.
        Value subject = item;
        if (attribute != nullptr && !sort_key(call, item, attribute, subject)) return false;
        bool passed = false;
        if (test == nullptr) {
            if (!call.renderer().truth(subject, passed, call.line())) return false;
        } else {
            // The test name is checked inside the loop, so on an empty sequence a non-string test
            // is never reported.
            if (!test->is_string())
                return call.fail(ErrorKind::kInvalidOperation, "test name must be a string");
            if (!call.apply_test(test->as_string(), subject, test_args, passed)) return false;
        }
        // select keeps items that pass and reject keeps items that fail.
        if (passed == keep_matching) kept.push_back(item);
    }
    out = Value::list(std::move(kept));
    return true;
}

bool aggregate(Call& call, Value& out, bool want_max) {
    std::vector<Value> items;
    if (!items_of(call, items)) return false;
    // Positionals for min and max are case_sensitive at 1 and attribute at 2.
    const bool case_sensitive = flag_argument(call, 1, "case_sensitive", false);
    std::vector<std::pair<Value, Value>> keyed;
    if (!keyed_items(call, items, argument(call, 2, "attribute"), keyed)) return false;
    // An empty sequence is not an error; it gives an undefined value that carries the message.
    if (keyed.empty()) {
        out = Value::undefined("No aggregated item, sequence was empty.");
        return true;
    }
    // Only a strictly better key replaces best, so ties keep the earliest item. For max over keys
    // [3, 5, 5] the result is index 1.
    size_t best = 0;
    WorkMeter meter = call.meter();
    for (size_t i = 1; i < keyed.size(); ++i) {
        // Each comparison is settled on its own and the meter is renewed, so the budget is
        // enforced between comparisons rather than once at the end.
        auto order = compare_values(keyed[i].first, keyed[best].first, case_sensitive, 0, &meter);
        if (!call.settle(meter)) return false;
        meter = call.meter();
        if (!order)
            return call.fail(ErrorKind::kInvalidOperation,
                             "cannot compare values of different types");
        if (want_max ? *order > 0 : *order < 0) best = i;
    }
    // Returns the item rather than its key, so max(attribute="age") gives the whole object with
    // the largest age.
    out = keyed[best].second;
    return true;
}

}  // namespace

// All iteration in these filters goes through the renderer's iterate, with the call's line passed
// along.
bool iterable_items(Call& call, const Value& value, std::vector<Value>& items) {
    return call.renderer().iterate(value, items, call.line());
}

bool filter_length(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "length")) return false;
    const Value& value = call.args[0];
    switch (value.kind()) {
        case ValueKind::kString:
            // Charges one unit per 16 bytes plus one (a 40-byte string costs 3), then reports
            // base::count_scalars of the text instead of its byte size.
            if (!call.charge(value.as_string().size() / 16 + 1)) return false;
            out = Value::integer(static_cast<int64_t>(base::count_scalars(value.as_string())));
            return true;
        case ValueKind::kList:
        case ValueKind::kTuple:
            out = Value::integer(static_cast<int64_t>(value.items().size()));
            return true;
        case ValueKind::kMap:
            out = Value::integer(static_cast<int64_t>(value.as_map().size()));
            return true;
        // An undefined value that check_defined lets through has length 0.
        case ValueKind::kUndefined:
            if (!call.check_defined(value)) return false;
            out = Value::integer(0);
            return true;
        default:
            // Objects that expose a sequence report its size, for example 2 for a groupby group;
            // any other kind fails with a "has no len()" error.
            if (value.is_object() && value.as_object().sequence() != nullptr) {
                out = Value::integer(static_cast<int64_t>(value.as_object().sequence()->size()));
                return true;
            }
            return call.fail(
                ErrorKind::kInvalidOperation,
                std::string("object of type '") + std::string(type_name(value)) + "' has no len()");
    }
}

bool filter_first(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(1, "first") || !items_of(call, items)) return false;
    // An empty sequence gives an undefined value carrying a message, not an error; filter_last
    // below does the same.
    out = items.empty() ? Value::undefined("No first item, sequence was empty.") : items.front();
    return true;
}

bool filter_last(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(1, "last") || !items_of(call, items)) return false;
    out = items.empty() ? Value::undefined("No last item, sequence was empty.") : items.back();
    return true;
}

bool filter_list(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(1, "list") || !items_of(call, items)) return false;
    out = Value::list(std::move(items));
    return true;
}

bool filter_reverse(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "reverse")) return false;
    std::vector<Value> items;
    if (!items_of(call, items)) return false;
    std::reverse(items.begin(), items.end());
    // For string input, the reversed pieces are joined back into a string that keeps the input's
    // safe flag; this relies on iterating a string yielding string items.
    if (call.args[0].is_string()) {
        std::string text;
        for (const Value& c : items) text += c.as_string();
        out = Value::string(std::move(text), call.args[0].is_safe());
        return true;
    }
    out = Value::list(std::move(items));
    return true;
}

bool filter_items(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "items")) return false;
    const Value& value = call.args[0];
    // An undefined map has no items even in strict mode, so that optional maps iterate empty.
    if (value.is_undefined()) {
        out = Value::list({});
        return true;
    }
    if (!value.is_map()) {
        return call.fail(ErrorKind::kInvalidOperation,
                         std::string("can only get item pairs from a mapping, not ") +
                             std::string(type_name(value)));
    }
    // Charges kPairUnits per entry before map_items builds the pairs.
    if (!call.charge(kPairUnits * value.as_map().size())) return false;
    out = map_items(value.as_map());
    return true;
}

bool filter_dictsort(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(4, "dictsort")) return false;
    const Value& value = call.args[0];
    if (!call.check_defined(value)) return false;
    if (!value.is_map()) return call.fail(ErrorKind::kInvalidOperation, "dictsort needs a mapping");
    // Positionals for dictsort are case_sensitive at 1, by at 2 and reverse at 3.
    const bool case_sensitive = flag_argument(call, 1, "case_sensitive", false);
    const Value* by = argument(call, 2, "by");
    const bool reverse = flag_argument(call, 3, "reverse", false);
    bool by_value = false;
    if (by != nullptr) {
        // Only the exact strings "key" or "value" are accepted; any other value, including a
        // non-string, fails.
        if (!by->is_string() || (by->as_string() != "key" && by->as_string() != "value")) {
            return call.fail(ErrorKind::kInvalidOperation,
                             "You can only sort by either 'key' or 'value'");
        }
        by_value = by->as_string() == "value";
    }
    if (!call.charge(kPairUnits * value.as_map().size())) return false;
    std::vector<std::pair<Value, Value>> keyed;
    for (const auto& [key, item] : value.as_map().entries()) {
        // The sort key is either the map key or its value, while the payload is always the (key,
        // value) tuple. The stable sort keeps the map's entry order among equal keys.
        keyed.emplace_back(by_value ? item : key, Value::tuple({key, item}));
    }
    if (!sort_by_keys(call, keyed, case_sensitive, reverse)) return false;
    std::vector<Value> sorted;
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    out = Value::list(std::move(sorted));
    return true;
}

bool filter_sort(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(4, "sort") || !items_of(call, items)) return false;
    // The positional order differs from dictsort: reverse is at 1, case_sensitive at 2 and
    // attribute at 3.
    const bool reverse = flag_argument(call, 1, "reverse", false);
    const bool case_sensitive = flag_argument(call, 2, "case_sensitive", false);
    std::vector<std::pair<Value, Value>> keyed;
    if (!keyed_items(call, items, argument(call, 3, "attribute"), keyed) ||
        !sort_by_keys(call, keyed, case_sensitive, reverse)) {
        return false;
    }
    std::vector<Value> sorted;
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    out = Value::list(std::move(sorted));
    return true;
}

bool filter_unique(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(3, "unique") || !items_of(call, items)) return false;
    const bool case_sensitive = flag_argument(call, 1, "case_sensitive", false);
    std::vector<std::pair<Value, Value>> keyed;
    if (!keyed_items(call, items, argument(call, 2, "attribute"), keyed)) return false;
    // Holds the identity tokens already met; the transparent hash and equal_to<> let lookups
    // compare text directly.
    std::unordered_set<std::string, TextHash, std::equal_to<>> seen;
    std::vector<Value> kept;
    std::string token;
    for (auto& [key, item] : keyed) {
        if (!identity(call, key, case_sensitive, token)) return false;
        // The first occurrence wins. Case-insensitively, ["A", "a"] keeps only "A", since both
        // give the token "sa".
        if (seen.find(token) == seen.end()) {
            seen.insert(token);
            kept.push_back(std::move(item));
        }
    }
    out = Value::list(std::move(kept));
    // The final per-item charge is made after the result is built, so its failure still returns
    // false.
    return call.charge(items.size());
}

bool filter_groupby(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(4, "groupby") || !items_of(call, items)) return false;
    const Value* attribute = argument(call, 1, "attribute");
    if (attribute == nullptr)
        return call.fail(ErrorKind::kMissingArgument, "groupby needs an attribute");
    const Value* fallback = argument(call, 2, "default");
    const bool case_sensitive = flag_argument(call, 3, "case_sensitive", false);
    std::vector<std::pair<Value, Value>> keyed;
    for (const Value& item : items) {
        Value key;
        if (!sort_key(call, item, attribute, key)) return false;
        // The default replaces an undefined key before the defined check, so items that lack the
        // attribute group under the default.
        if (key.is_undefined() && fallback != nullptr) key = *fallback;
        if (!call.check_defined(key)) return false;
        keyed.emplace_back(std::move(key), item);
    }
    // Sorting ascending by key makes equal keys adjacent; the loop below then splits the sorted
    // pairs into runs of equal identity tokens.
    if (!sort_by_keys(call, keyed, case_sensitive, false)) return false;
    std::vector<Value> groups;
    std::string current;
    std::vector<Value> members;
    Value grouper;
    for (size_t i = 0; i < keyed.size(); ++i) {
        std::string token;
        if (!identity(call, keyed[i].first, case_sensitive, token)) return false;
        // A change of token closes the previous run as a group. Case-insensitively, "A" and "a"
        // share a token and so share one group.
        if (i != 0 && token != current) {
            groups.push_back(Value::object(
                std::make_shared<GroupTuple>(grouper, Value::list(std::move(members)))));
            members.clear();
        }
        // Each group's grouper is the first key of its run in sorted order, so when case is
        // ignored the group shows that key's casing.
        if (i == 0 || token != current) grouper = keyed[i].first;
        current = std::move(token);
        members.push_back(keyed[i].second);
    }
    // The last open run is flushed here; empty input never enters the loop and gives an empty
    // list.
    if (!keyed.empty()) {
        groups.push_back(
            Value::object(std::make_shared<GroupTuple>(grouper, Value::list(std::move(members)))));
    }
    out = Value::list(std::move(groups));
    return true;
}

bool filter_join(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(3, "join") || !items_of(call, items)) return false;
    // The separator is positional 1 (keyword d); when it is absent the separator is empty.
    const Value* separator = argument(call, 1, "d");
    const Value* attribute = argument(call, 2, "attribute");
    std::string sep;
    if (separator != nullptr && !call.text(*separator, sep)) return false;
    const bool escape = call.autoescape();
    std::string result;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            // The separator is escaped on each use under autoescape unless it is itself marked
            // safe.
            if (escape && !(separator != nullptr && separator->is_safe())) {
                append_html_escaped(result, sep);
            } else {
                result += sep;
            }
        }
        Value item = items[i];
        if (attribute != nullptr && !sort_key(call, items[i], attribute, item)) return false;
        std::string text;
        if (!call.text(item, text)) return false;
        // Only safe strings skip escaping; any other value, numbers included, is escaped after
        // being turned into text.
        if (escape && !(item.is_string() && item.is_safe())) {
            append_html_escaped(result, text);
        } else {
            result += text;
        }
        // Charges each item's text plus the separator plus one.
        if (!call.charge(text.size() + sep.size() + 1)) return false;
    }
    // The result is marked safe only under autoescape, where each of its parts has been escaped or
    // was already safe.
    out = Value::string(std::move(result), escape);
    return true;
}

bool filter_map(Call& call, Value& out) {
    std::vector<Value> items;
    if (!items_unless_false(call, items) || !call.charge(items.size())) return false;
    // The attribute form is read only by keyword, so a positional string is always taken as a
    // filter name.
    const Value* attribute = call.keyword("attribute");
    std::vector<Value> mapped;
    mapped.reserve(items.size());
    if (attribute != nullptr) {
        const Value* fallback = call.keyword("default");
        for (const Value& item : items) {
            Value value;
            if (!sort_key(call, item, attribute, value)) return false;
            // A default keyword replaces undefined attribute values; without one, undefined values
            // stay in the list.
            if (value.is_undefined() && fallback != nullptr) value = *fallback;
            mapped.push_back(std::move(value));
        }
    } else {
        if (call.args.size() < 2 || !call.args[1].is_string()) {
            return call.fail(ErrorKind::kMissingArgument,
                             "map needs a filter name or an attribute");
        }
        const std::string name(call.args[1].as_string());
        // Positionals after the filter name are passed on after the item, so map("replace", "a",
        // "b") calls replace(item, "a", "b").
        std::vector<Value> extra(call.args.begin() + 2, call.args.end());
        // The keywords go on to the filter: marked read here once, then copied for each call,
        // which pays for them, their names by their bytes, like for its other arguments.
        uint64_t keyword_units = 0;
        for (const auto& keyword : call.keywords) {
            call.keyword(keyword.first);
            keyword_units += 1 + scan_units(keyword.first.size());
        }
        for (const Value& item : items) {
            // Each call is charged for its copied positionals and keywords before the inner call
            // is built.
            if (!call.charge(extra.size() + keyword_units)) return false;
            // A fresh Call is built per item, so no argument state carries over from one item to
            // the next.
            Call inner(call.renderer(), call.line());
            inner.args.push_back(item);
            inner.args.insert(inner.args.end(), extra.begin(), extra.end());
            inner.keywords = call.keywords;
            Value value;
            if (!call.renderer().apply_filter(name, inner, value)) return false;
            mapped.push_back(std::move(value));
        }
    }
    out = Value::list(std::move(mapped));
    return true;
}

// The four wrappers differ only in whether positional 1 is an attribute and whether items that
// pass the test are kept.
bool filter_select(Call& call, Value& out) {
    return select_or_reject(call, out, false, true);
}
bool filter_reject(Call& call, Value& out) {
    return select_or_reject(call, out, false, false);
}
bool filter_selectattr(Call& call, Value& out) {
    return select_or_reject(call, out, true, true);
}
bool filter_rejectattr(Call& call, Value& out) {
    return select_or_reject(call, out, true, false);
}

// min and max share aggregate and differ only in the direction of the strict comparison.
bool filter_max(Call& call, Value& out) {
    return aggregate(call, out, true);
}
bool filter_min(Call& call, Value& out) {
    return aggregate(call, out, false);
}

// A running float sum that carries the rounding error of each addition along (Neumaier), so
// that sums of floats come out as Python's sum gives them: [0.1] * 10 sums to exactly 1.0.
struct CompensatedSum {
    double total = 0;
    double compensation = 0;

    // The error is taken from the operand with the larger magnitude. With total 1e16 and x 1, next
    // rounds to 1e16 and the compensation gains (1e16 - 1e16) + 1 = 1.
    void add(double x) {
        const double next = total + x;
        if (std::fabs(total) >= std::fabs(x)) {
            compensation += (total - next) + x;
        } else {
            compensation += (x - next) + total;
        }
        total = next;
    }
    // The compensation is left out when it is not finite, so an overflowed sum stays infinite.
    double result() const {
        return compensation != 0 && std::isfinite(compensation) ? total + compensation : total;
    }
};

bool filter_sum(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(3, "sum") || !items_of(call, items)) return false;
    const Value* attribute = argument(call, 1, "attribute");
    const Value* start = argument(call, 2, "start");
    // Without a start argument the sum begins at the integer 0.
    Value total = start != nullptr ? *start : Value::integer(0);
    std::optional<CompensatedSum> float_sum;
    for (const Value& item : items) {
        Value value = item;
        if (attribute != nullptr && !sort_key(call, item, attribute, value)) return false;
        // Compensated mode starts only once the running total is a float, whether from a float
        // start or from an earlier addition that left a float.
        if (!float_sum && total.kind() == ValueKind::kFloat) {
            float_sum.emplace();
            float_sum->total = total.as_float();
        }
        // Any number, integer or float, is added as a double while in compensated mode.
        if (float_sum && value.is_number()) {
            float_sum->add(value.as_double());
            continue;
        }
        // A non-number leaves compensated mode: the float total is folded back into a Value and
        // apply_binary decides what adding it means or fails.
        if (float_sum) {
            total = Value::number(float_sum->result());
            float_sum.reset();
        }
        Value next;
        if (!apply_binary(call.renderer(), Op::kAdd, total, value, next, call.line())) return false;
        total = std::move(next);
    }
    // A run still in compensated mode at the end gives its compensated result.
    out = float_sum ? Value::number(float_sum->result()) : std::move(total);
    return true;
}

bool filter_batch(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(3, "batch") || !items_of(call, items)) return false;
    const Value* count_arg = argument(call, 1, "linecount");
    size_t count = 0;
    if (count_arg == nullptr)
        return call.fail(ErrorKind::kMissingArgument, "batch needs a line count");
    if (!call.size(*count_arg, count)) return false;
    if (count == 0)
        return call.fail(ErrorKind::kInvalidOperation, "batch line count must be positive");
    const Value* fill = argument(call, 2, "fill_with");
    // The size limit applies only when filling, since only then can a batch hold more items than
    // the input has.
    if (fill != nullptr && !fill->is_none() && count > kMaxRepeatedItems) {
        return call.fail(ErrorKind::kLimitExceeded,
                         "batch of more than " + std::to_string(kMaxRepeatedItems) + " items");
    }
    // Filling is charged one unit per slot of count, paid once up front.
    if (fill != nullptr && !fill->is_none() && !call.charge(count)) return false;
    std::vector<Value> batches;
    // Five items in batches of 2 give [a, b], [c, d], [e]; with a fill of x the last batch becomes
    // [e, x].
    for (size_t i = 0; i < items.size(); i += count) {
        std::vector<Value> batch(
            items.begin() + static_cast<ptrdiff_t>(i),
            items.begin() + static_cast<ptrdiff_t>(std::min(items.size(), i + count)));
        if (fill != nullptr && !fill->is_none()) {
            while (batch.size() < count) batch.push_back(*fill);
        }
        batches.push_back(Value::list(std::move(batch)));
    }
    out = Value::list(std::move(batches));
    // Charges one unit per item plus one per batch after the batches are built.
    return call.charge(items.size() + batches.size());
}

bool filter_slice(Call& call, Value& out) {
    std::vector<Value> items;
    if (!call.at_most(3, "slice") || !items_of(call, items)) return false;
    const Value* count_arg = argument(call, 1, "slices");
    size_t slices = 0;
    if (count_arg == nullptr) return call.fail(ErrorKind::kMissingArgument, "slice needs a count");
    if (!call.size(*count_arg, slices)) return false;
    if (slices == 0) return call.fail(ErrorKind::kInvalidOperation, "slice count must be positive");
    if (!call.charge(slices)) return false;
    const Value* fill = argument(call, 2, "fill_with");
    // The first items.size() % slices slices each get one extra item.
    const size_t per_slice = items.size() / slices;
    const size_t with_extra = items.size() % slices;
    size_t offset = 0;
    std::vector<Value> result;
    for (size_t n = 0; n < slices; ++n) {
        // For 7 items in 3 slices, per_slice is 2 and with_extra is 1, giving ranges [0, 3), [3,
        // 5) and [5, 7), that is sizes 3, 2 and 2.
        const size_t start = offset + n * per_slice;
        if (n < with_extra) ++offset;
        const size_t end = offset + (n + 1) * per_slice;
        std::vector<Value> part(items.begin() + static_cast<ptrdiff_t>(start),
                                items.begin() + static_cast<ptrdiff_t>(end));
        // The fill goes only to slices without an extra item, which evens 3, 2, 2 to 3, 3, 3. When
        // the count divides evenly, with_extra is 0 and every slice receives a fill; empty input
        // gives slices that hold only the fill, or nothing.
        if (fill != nullptr && !fill->is_none() && n >= with_extra) part.push_back(*fill);
        result.push_back(Value::list(std::move(part)));
    }
    out = Value::list(std::move(result));
    return true;
}

}  // namespace zelkor::jinja
