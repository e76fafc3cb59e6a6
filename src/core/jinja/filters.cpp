/*
 * Adds the project's own filters (JSON, YAML, base64 and indent) to a Jinja environment and
 * answers the dict methods items, keys, values and get. Every filter charges its output text to
 * the call's work budget before handing it back. to_yaml also charges an estimate from walking the
 * value's nodes, and indent charges before it builds anything, so a large output fails on the
 * budget instead of exhausting memory. A failure returns false, mostly after call.fail has
 * recorded an error.
 */
#include "core/jinja/filters.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/jinja/unicode_text.h"
#include "core/jinja/value_text.h"
#include "core/limits.h"
#include "jinja/limits.h"

namespace zelkor::core {

namespace {

using jinja::Call;
using jinja::ErrorKind;
using jinja::Value;

bool is_absent(const Value* value) {
    // None, undefined and a missing keyword all count as not given, so an explicit none keyword
    // falls back to the default.
    return value == nullptr || value->is_none() || value->is_undefined();
}

// Writing text costs from the rendering's work budget like any string the engine builds.
bool give_text(Call& call, std::string text, Value& out) {
    // A failed charge leaves out untouched and returns false, which the filter passes straight
    // back to the engine.
    if (!call.charge(text.size())) return false;
    out = Value::string(std::move(text));
    return true;
}

bool to_json_filter(Call& call, Value& out) {
    // to_json accepts nothing beyond its input, and a value it cannot serialise gives an empty
    // string; tojson turns the same case into an error.
    if (!call.at_most(1, "to_json")) return false;
    std::string text;
    std::string error;
    if (!write_json_value(call.args[0], std::nullopt, text, error)) {
        // What was written before the writer stopped was work all the same.
        if (!call.charge(text.size())) return false;
        text.clear();
    }
    return give_text(call, std::move(text), out);
}

bool tojson_filter(Call& call, Value& out) {
    std::optional<size_t> indent;
    if (call.args.size() >= 2) {
        // A positional indent alone decides; one that is no whole number means compact.
        if (const std::optional<int64_t> width = jinja::to_signed(call.args[1])) {
            // A negative positional width is clamped, so tojson(-2) writes with an indent of 0.
            indent = static_cast<size_t>(*width < 0 ? 0 : *width);
        }
    } else if (const Value* keyword = call.keyword("indent"); !is_absent(keyword)) {
        // A keyword indent must pass call.size, so a keyword indent that is not a number fails the
        // call, while a positional one falls back to compact output.
        size_t width = 0;
        if (!call.size(*keyword, width)) return false;
        indent = width;
    }
    std::string text;
    std::string error;
    if (!write_json_value(call.args[0], indent, text, error)) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "tojson could not serialise value: " + error);
    }
    // Text from the writer that is not valid UTF-8 fails the call instead of reaching the rendered
    // output.
    if (!base::is_valid_utf8(text)) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "tojson produced invalid UTF-8: the text holds a byte sequence that is "
                         "not UTF-8");
    }
    return give_text(call, std::move(text), out);
}

// Spends what writing `value` as YAML takes in events, a part shared many times as often as it
// is written; stops once the meter is dry, or past kMaxValueDepth, deeper than the engine lets
// values nest.
void spend_on_yaml_nodes(const Value& value, size_t depth, jinja::WorkMeter& meter) {
    // Each node costs kYamlNodeUnits, and each map entry costs one more for its key. A list of 3
    // scalars costs 4 times kYamlNodeUnits, and a one-entry map of a scalar costs 3 times.
    if (depth > kMaxValueDepth || !meter.spend(kYamlNodeUnits)) return;
    if (value.is_sequence()) {
        for (const Value& item : value.items()) {
            spend_on_yaml_nodes(item, depth + 1, meter);
            if (meter.dry()) return;
        }
    } else if (value.is_map()) {
        for (const auto& [key, item] : value.as_map().entries()) {
            if (!meter.spend(kYamlNodeUnits)) return;
            spend_on_yaml_nodes(item, depth + 1, meter);
            if (meter.dry()) return;
        }
    }
}

bool to_yaml_filter(Call& call, Value& out) {
    if (!call.at_most(1, "to_yaml")) return false;
    jinja::WorkMeter meter = call.meter();
    spend_on_yaml_nodes(call.args[0], 0, meter);
    // The walk's spending is settled with the call before writing; when settle fails, no YAML text
    // is built.
    if (!call.settle(meter)) return false;
    std::string text;
    std::string error;
    if (!write_yaml_value(call.args[0], text, error)) {
        // What was written before the writer stopped was work all the same.
        if (!call.charge(text.size())) return false;
        text.clear();
    }
    return give_text(call, std::move(text), out);
}

bool base64_encode_filter(Call& call, Value& out) {
    if (!call.at_most(1, "base64_encode")) return false;
    std::string text;
    if (!call.text(call.args[0], text)) return false;
    return give_text(call, base::encode_base64(text), out);
}

bool base64_decode_filter(Call& call, Value& out) {
    if (!call.at_most(1, "base64_decode")) return false;
    std::string text;
    if (!call.text(call.args[0], text)) return false;
    std::string decoded;
    std::string error;
    if (!base::decode_base64(text, decoded, error)) {
        return call.fail(ErrorKind::kInvalidOperation, "base64 decode failed: " + error);
    }
    // Decoded bytes must be UTF-8 because the result becomes a string value, so binary payloads
    // fail the call.
    if (!base::is_valid_utf8(decoded)) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "base64 decode produced invalid UTF-8: the decoded bytes are not UTF-8");
    }
    return give_text(call, std::move(decoded), out);
}

// A flag of indent: positional by truth, else the keyword, which must be a boolean.
bool read_indent_flag(Call& call, size_t position, std::string_view name, bool& flag) {
    if (call.args.size() > position) {
        flag = jinja::is_truthy(call.args[position]);
        return true;
    }
    const Value* keyword = call.keyword(name);
    if (is_absent(keyword)) {
        flag = false;
        return true;
    }
    if (keyword->kind() != jinja::ValueKind::kBool) {
        return call.fail(ErrorKind::kInvalidOperation, "indent: '" + std::string(name) +
                                                           "' must be a boolean, got " +
                                                           std::string(jinja::type_name(*keyword)));
    }
    flag = keyword->as_bool();
    return true;
}

bool read_indent_width(Call& call, size_t& width) {
    if (call.args.size() >= 2) {
        const std::optional<int64_t> number = jinja::to_signed(call.args[1]);
        // A positional width that is not a whole number falls back to 4, and a negative one to 0,
        // so indent(-3) adds no spaces.
        width = !number ? 4 : static_cast<size_t>(*number < 0 ? 0 : *number);
        return true;
    }
    const Value* keyword = call.keyword("width");
    if (is_absent(keyword)) {
        width = 4;
        return true;
    }
    return call.size(*keyword, width);
}

bool indent_filter(Call& call, Value& out) {
    std::string text;
    size_t width = 4;
    bool first = false;
    bool blank = false;
    if (!call.text(call.args[0], text) || !read_indent_width(call, width) ||
        !read_indent_flag(call, 2, "first", first) || !read_indent_flag(call, 3, "blank", blank)) {
        return false;
    }
    // Pay for the text and its indentation before writing them, so a huge width fails on the
    // budget instead of exhausting memory.
    const uint64_t pieces = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // limit is the largest width for which width * pieces + text.size() fits in 64 bits, and a
    // wider width charges UINT64_MAX. For example, "a\nb" has 2 pieces, so width 4 charges 4 * 2 +
    // 3 = 11.
    const uint64_t limit = (UINT64_MAX - text.size()) / pieces;
    if (!call.charge(width > limit ? UINT64_MAX : width * pieces + text.size())) return false;

    std::string result;
    std::string_view rest = text;
    for (size_t index = 0;; ++index) {
        const size_t newline = rest.find('\n');
        const std::string_view piece = rest.substr(0, newline);
        // Spaces go on every piece after the first, on the first piece only with first set, and on
        // blank pieces only with blank set. For example, "a\n\nb" with width 2 gives "a\n\n  b".
        if ((!is_blank(piece) || blank) && (index > 0 || first)) result.append(width, ' ');
        result.append(piece);
        // A trailing newline leaves a final empty piece, which gets spaces only when blank is set.
        if (newline == std::string_view::npos) break;
        result.push_back('\n');
        rest.remove_prefix(newline + 1);
    }
    out = Value::string(std::move(result));
    return true;
}

bool no_arguments(Call& call, std::string_view method) {
    if (call.args.empty()) return true;
    return call.fail(ErrorKind::kTooManyArguments, std::string(method) + " takes no arguments");
}

bool map_pairs(Call& call, const Value& receiver, Value& pairs) {
    if (!call.check_defined(receiver)) return false;
    if (!receiver.is_map()) {
        return call.fail(ErrorKind::kInvalidOperation, "cannot convert value of type " +
                                                           std::string(jinja::type_name(receiver)) +
                                                           " to a sequence of pairs");
    }
    // The charge scales with the entry count, since map_items builds one pair per entry.
    if (!call.charge(jinja::kPairUnits * receiver.as_map().size())) return false;
    pairs = jinja::map_items(receiver.as_map());
    return true;
}

// The first (keys) or second (values) element of each pair.
bool pair_elements(Call& call, const Value& receiver, size_t element, Value& out) {
    Value pairs;
    if (!map_pairs(call, receiver, pairs)) return false;
    std::vector<Value> items;
    items.reserve(pairs.items().size());
    // Each pair is indexed as a key at 0 and a value at 1, so element 0 gives the keys and element
    // 1 gives the values.
    for (const Value& pair : pairs.items()) items.push_back(pair.items()[element]);
    out = Value::list(std::move(items));
    return true;
}

bool get_method(Call& call, const Value& receiver, Value& out) {
    if (call.args.empty()) return call.fail(ErrorKind::kMissingArgument, "get requires a key");
    Value found;
    // An undefined receiver, a failed lookup or an undefined found value all fall through to the
    // second argument, or to none when there is none.
    if (!receiver.is_undefined() && call.lookup_item(receiver, call.args[0], found) &&
        !found.is_undefined()) {
        out = found;
    } else {
        out = call.args.size() >= 2 ? call.args[1] : Value::none();
    }
    return true;
}

}  // namespace

void register_filters(jinja::Environment& env) {
    env.add_filter("to_json", to_json_filter);
    env.add_filter("tojson", tojson_filter);
    env.add_filter("to_yaml", to_yaml_filter);
    env.add_filter("base64_encode", base64_encode_filter);
    env.add_filter("base64_decode", base64_decode_filter);
    env.add_filter("indent", indent_filter);
}

bool dict_method_callback(Call& call, const Value& receiver, std::string_view method, Value& out) {
    // items, keys and values first reject any argument; map_pairs then rejects a receiver that is
    // undefined or not a map.
    if (method == "items") return no_arguments(call, method) && map_pairs(call, receiver, out);
    if (method == "keys")
        return no_arguments(call, method) && pair_elements(call, receiver, 0, out);
    if (method == "values") {
        return no_arguments(call, method) && pair_elements(call, receiver, 1, out);
    }
    if (method == "get") return get_method(call, receiver, out);
    return call.fail_unknown_method(receiver, method);
}

}  // namespace zelkor::core
