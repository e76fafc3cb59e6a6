// The name tables of built-in filters, tests, globals and string methods, and the tests and
// globals themselves.
#include <cmath>
#include <unordered_map>

#include "jinja/builtins.h"
#include "jinja/limits.h"
#include "jinja/objects.h"

namespace zelkor::jinja {

namespace {

using Table = std::unordered_map<std::string_view, BuiltinFunction>;

BuiltinFunction find_in(const Table& table, std::string_view name) {
    auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

// count includes args[0], the tested value, which the template does not write as an argument, so
// the message reports count - 1. For example, "x is sameas" with only the subject gives "sameas
// needs 1 argument(s)". at_most then rejects anything beyond count.
bool require_args(Call& call, size_t count, std::string_view what) {
    if (call.args.size() < count) {
        return call.fail(ErrorKind::kMissingArgument, std::string(what) + std::string(" needs ") +
                                                          std::to_string(count - 1) +
                                                          " argument(s)");
    }
    return call.at_most(count, what);
}

// Undefined values reach the predicate without a check_defined step, which is what lets defined
// and undefined see them.
bool kind_test(Call& call, Value& out, bool (*predicate)(const Value&)) {
    if (!require_args(call, 1, "test")) return false;
    out = Value::boolean(predicate(call.args[0]));
    return true;
}

// The named test runs the same apply_binary operator as the infix form, so "x is lt 3" behaves
// like "x < 3", errors included. out receives whatever apply_binary produces.
bool compare_test(Call& call, Value& out, Op op) {
    if (!require_args(call, 2, "comparison test")) return false;
    return apply_binary(call.renderer(), op, call.args[0], call.args[1], out, call.line());
}

bool test_defined(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return !v.is_undefined(); });
}
bool test_undefined(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.is_undefined(); });
}
bool test_none(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.is_none(); });
}
bool test_boolean(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.kind() == ValueKind::kBool; });
}
bool test_true(Call& call, Value& out) {
    return kind_test(call, out,
                     [](const Value& v) { return v.kind() == ValueKind::kBool && v.as_bool(); });
}
bool test_false(Call& call, Value& out) {
    return kind_test(call, out,
                     [](const Value& v) { return v.kind() == ValueKind::kBool && !v.as_bool(); });
}
bool test_number(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.is_number(); });
}
bool test_integer(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.kind() == ValueKind::kInt; });
}
bool test_float(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.kind() == ValueKind::kFloat; });
}
bool test_string(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.is_string(); });
}
bool test_mapping(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.is_map(); });
}
// Strings and mappings count as sequences. An object counts only when it exposes a sequence()
// view.
bool test_sequence(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) {
        return v.is_string() || v.is_sequence() || v.is_map() ||
               (v.is_object() && v.as_object().sequence() != nullptr);
    });
}
// check_defined runs first. When it lets an undefined value through, that value counts as
// iterable.
bool test_iterable(Call& call, Value& out) {
    if (!require_args(call, 1, "iterable") || !call.check_defined(call.args[0])) return false;
    const Value& v = call.args[0];
    out = Value::boolean(v.is_undefined() || v.is_string() || v.is_sequence() || v.is_map() ||
                         (v.is_object() && v.as_object().sequence() != nullptr));
    return true;
}
// Only strings carrying the safe mark pass. Any other type is false, whatever its content.
bool test_safe(Call& call, Value& out) {
    return kind_test(call, out, [](const Value& v) { return v.is_string() && v.is_safe(); });
}

bool case_test(Call& call, Value& out, bool want_lower) {
    if (!require_args(call, 1, "case test")) return false;
    std::string text;
    // The text is paid for by its decoded size before has_only_case scans it, so a long string is
    // charged up front.
    if (!call.text(call.args[0], text) || !call.charge(decode_units(text.size()))) return false;
    out = Value::boolean(has_only_case(text, want_lower));
    return true;
}
bool test_lower(Call& call, Value& out) {
    return case_test(call, out, true);
}
bool test_upper(Call& call, Value& out) {
    return case_test(call, out, false);
}

// Precondition: args[0] exists, since both callers run require_args first. The result follows
// floor modulo rather than C++ truncation. For a float, -3.0 with divisor 2 gives fmod = -1.0,
// which is moved up by 2 to 1.0, so -3.0 is odd.
bool parity_test(Call& call, Value& out, int64_t divisor, int64_t remainder) {
    const Value& v = call.args[0];
    if (!call.check_defined(v)) return false;
    if (v.kind() == ValueKind::kFloat) {
        double r = std::fmod(v.as_float(), static_cast<double>(divisor));
        if (r < 0) r += static_cast<double>(std::llabs(divisor));
        out = Value::boolean(r == static_cast<double>(remainder));
        return true;
    }
    if (!v.is_number()) {
        return call.fail(
            ErrorKind::kInvalidOperation,
            std::string("unsupported operand type for %: '") + std::string(type_name(v)) + "'");
    }
    // C++ % truncates toward zero, so a nonzero remainder whose sign differs from the divisor's is
    // moved by one divisor. For example, -7 % 3 = -1 becomes 2, and 7 % -3 = 1 becomes -2.
    int64_t r = v.as_int() % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) r += divisor;
    out = Value::boolean(r == remainder);
    return true;
}
bool test_odd(Call& call, Value& out) {
    return require_args(call, 1, "odd") && parity_test(call, out, 2, 1);
}
bool test_even(Call& call, Value& out) {
    return require_args(call, 1, "even") && parity_test(call, out, 2, 0);
}
bool test_divisibleby(Call& call, Value& out) {
    if (!require_args(call, 2, "divisibleby")) return false;
    const Value& divisor = call.args[1];
    // A float or non-numeric divisor goes through the general % operator, so its type rules and
    // errors apply. For example, 10 divisibleby 2.5 gives remainder 0.0, which is true.
    if (divisor.kind() == ValueKind::kFloat || !divisor.is_number()) {
        Value remainder;
        if (!apply_binary(call.renderer(), Op::kMod, call.args[0], divisor, remainder,
                          call.line())) {
            return false;
        }
        out = Value::boolean(remainder.as_double() == 0);
        return true;
    }
    // A zero integer divisor is rejected here, before parity_test can evaluate % 0.
    if (divisor.as_int() == 0) return call.fail(ErrorKind::kInvalidOperation, "division by zero");
    return parity_test(call, out, divisor.as_int(), 0);
}
bool test_eq(Call& call, Value& out) {
    return compare_test(call, out, Op::kEq);
}
bool test_ne(Call& call, Value& out) {
    return compare_test(call, out, Op::kNe);
}
bool test_lt(Call& call, Value& out) {
    return compare_test(call, out, Op::kLt);
}
bool test_le(Call& call, Value& out) {
    return compare_test(call, out, Op::kLe);
}
bool test_gt(Call& call, Value& out) {
    return compare_test(call, out, Op::kGt);
}
bool test_ge(Call& call, Value& out) {
    return compare_test(call, out, Op::kGe);
}
bool test_in(Call& call, Value& out) {
    return compare_test(call, out, Op::kIn);
}

bool test_sameas(Call& call, Value& out) {
    if (!require_args(call, 2, "sameas")) return false;
    const Value& a = call.args[0];
    const Value& b = call.args[1];
    // Values of different kinds are never the same, so 1 is not sameas true. Two nones or two
    // undefined values always match. Bools, ints and floats compare by value, so NaN is not sameas
    // itself. Every other kind compares identity().
    bool same = a.kind() == b.kind();
    if (same) {
        switch (a.kind()) {
            case ValueKind::kNone:
            case ValueKind::kUndefined:
                break;
            case ValueKind::kBool:
            case ValueKind::kInt:
                same = a.as_int() == b.as_int();
                break;
            case ValueKind::kFloat:
                same = a.as_float() == b.as_float();
                break;
            default:
                same = a.identity() == b.identity();
        }
    }
    out = Value::boolean(same);
    return true;
}

bool affix_test(Call& call, Value& out, bool at_start) {
    if (!require_args(call, 2, at_start ? "startingwith" : "endingwith")) return false;
    std::string text;
    std::string affix;
    // Both sides are converted to text first, so non-string arguments compare by their rendered
    // form. An empty affix always matches.
    if (!call.text(call.args[0], text) || !call.text(call.args[1], affix)) return false;
    out = Value::boolean(at_start ? std::string_view(text).starts_with(affix)
                                  : std::string_view(text).ends_with(affix));
    return true;
}
bool test_startingwith(Call& call, Value& out) {
    return affix_test(call, out, true);
}
bool test_endingwith(Call& call, Value& out) {
    return affix_test(call, out, false);
}

// Follows Python's range. Bools are accepted as integers.
bool global_range(Call& call, Value& out) {
    if (call.args.empty())
        return call.fail(ErrorKind::kMissingArgument, "range expected at least 1 argument");
    if (!call.at_most(3, "range")) return false;
    int64_t bounds[3] = {0, 0, 1};
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (call.args[i].kind() != ValueKind::kInt && call.args[i].kind() != ValueKind::kBool) {
            // An undefined argument is reported through check_defined before the type error is
            // raised.
            if (!call.check_defined(call.args[i])) return false;
            return call.fail(ErrorKind::kInvalidOperation,
                             std::string("'") + std::string(type_name(call.args[i])) +
                                 "' object cannot be interpreted as an integer");
        }
    }
    // One argument is the stop, with start 0 and step 1. Two or three arguments fill start, stop
    // and step in order.
    if (call.args.size() == 1) {
        bounds[1] = call.args[0].as_int();
    } else {
        bounds[0] = call.args[0].as_int();
        bounds[1] = call.args[1].as_int();
        if (call.args.size() == 3) bounds[2] = call.args[2].as_int();
    }
    const int64_t start = bounds[0];
    const int64_t stop = bounds[1];
    const int64_t step = bounds[2];
    if (step == 0) return call.fail(ErrorKind::kInvalidOperation, "range() arg 3 must not be zero");
    // Count in floating point first: stop - start can overflow 64 bits.
    const long double span = static_cast<long double>(stop) - static_cast<long double>(start);
    // The count is ceil(span / step), and a non-positive count means an empty range. For example,
    // range(10, 0, -3) has span -10, and -10 / -3 = 3.33 gives 4 items: 10, 7, 4, 1. range(0, 5,
    // 2) gives ceil(2.5) = 3 items: 0, 2, 4.
    const long double count_estimate = std::ceil(span / static_cast<long double>(step));
    const int64_t count =
        count_estimate <= 0
            ? 0
            : static_cast<int64_t>(std::min<long double>(count_estimate, kMaxRangeItems + 1.0L));
    if (count > kMaxRangeItems) {
        return call.fail(ErrorKind::kLimitExceeded, std::string("range of more than ") +
                                                        std::to_string(kMaxRangeItems) + " items");
    }
    // The work is charged per item before the list is allocated.
    if (!call.charge(static_cast<uint64_t>(count))) return false;
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) items.push_back(Value::integer(start + i * step));
    out = Value::list(std::move(items));
    return true;
}

// Entries of a map argument and of the keyword arguments, in that order, each key hashed once
// and paid for by its bytes. A keyword replaces the mapping's entry of its name; a name given
// as two keywords is left unread, so that the call fails on it as on any unexpected keyword.
bool collect_entries(Call& call, std::string_view what, Map& entries) {
    // Globals have no filtered subject, so at most one positional argument, the mapping, is
    // allowed.
    if (!call.at_most(1, what)) return false;
    if (!call.args.empty()) {
        if (!call.args[0].is_map()) {
            return call.fail(ErrorKind::kInvalidOperation,
                             std::string(what) + " expects a mapping or keyword arguments");
        }
        const Map& given = call.args[0].as_map();
        uint64_t units = 0;
        // All keys are charged before any is copied, so a failed charge leaves entries untouched.
        for (const auto& entry : given.entries()) units += map_key_cost(entry.first);
        if (!call.charge(units)) return false;
        for (const auto& [key, value] : given.entries()) entries.set(key, value);
    }
    // A spread mapping paid for its keywords' names when it was spread.
    std::vector<bool> set_by_keyword(entries.size(), false);
    for (size_t i = 0; i < call.keywords.size(); ++i) {
        const auto& [name, value] = call.keywords[i];
        // place either overwrites an existing key's position or appends a new one. A repeated
        // keyword still overwrites the value here, but the call then fails on it as unread.
        const size_t position = *entries.place(Value::string(name), value);
        // A newly appended key lands past the end of the flags, so they grow to cover it.
        if (position >= set_by_keyword.size()) set_by_keyword.resize(position + 1, false);
        if (set_by_keyword[position]) continue;
        set_by_keyword[position] = true;
        // Marking the keyword read keeps it from being reported as unexpected after the call.
        call.mark_read(i);
    }
    return true;
}

bool global_dict(Call& call, Value& out) {
    Map entries;
    if (!collect_entries(call, "dict", entries)) return false;
    out = Value::map(std::move(entries));
    return true;
}

bool global_namespace(Call& call, Value& out) {
    // Entries are written straight into the new namespace's attribute map. On failure, the partly
    // filled namespace is dropped.
    auto ns = std::make_shared<NamespaceObject>();
    if (!collect_entries(call, "namespace", ns->attributes())) return false;
    // The namespace is handed to the renderer's keep_namespace before it is returned.
    call.renderer().keep_namespace(ns);
    out = Value::object(std::move(ns));
    return true;
}

}  // namespace

// The table is a function-local static, built once on first use. Unknown names yield null. count,
// d and e are aliases of length, default and escape.
BuiltinFunction find_builtin_filter(std::string_view name) {
    static const Table kFilters = {
        {"abs", filter_abs},
        {"attr", filter_attr},
        {"batch", filter_batch},
        {"bool", filter_bool},
        {"capitalize", filter_capitalize},
        {"center", filter_center},
        {"count", filter_length},
        {"length", filter_length},
        {"default", filter_default},
        {"d", filter_default},
        {"dictsort", filter_dictsort},
        {"escape", filter_escape},
        {"e", filter_escape},
        {"first", filter_first},
        {"filesizeformat", filter_filesizeformat},
        {"float", filter_float},
        {"forceescape", filter_forceescape},
        {"format", filter_format},
        {"groupby", filter_groupby},
        {"indent", filter_indent},
        {"int", filter_int},
        {"items", filter_items},
        {"join", filter_join},
        {"last", filter_last},
        {"lines", filter_lines},
        {"list", filter_list},
        {"lower", filter_lower},
        {"map", filter_map},
        {"max", filter_max},
        {"min", filter_min},
        {"pprint", filter_pprint},
        {"random", filter_random},
        {"reject", filter_reject},
        {"rejectattr", filter_rejectattr},
        {"replace", filter_replace},
        {"reverse", filter_reverse},
        {"round", filter_round},
        {"safe", filter_safe},
        {"select", filter_select},
        {"selectattr", filter_selectattr},
        {"slice", filter_slice},
        {"sort", filter_sort},
        {"split", filter_split},
        {"string", filter_string},
        {"striptags", filter_striptags},
        {"sum", filter_sum},
        {"title", filter_title},
        {"tojson", filter_tojson},
        {"trim", filter_trim},
        {"truncate", filter_truncate},
        {"unique", filter_unique},
        {"upper", filter_upper},
        {"urlencode", filter_urlencode},
        {"urlize", filter_urlize},
        {"wordcount", filter_wordcount},
        {"wordwrap", filter_wordwrap},
        {"xmlattr", filter_xmlattr},
    };
    return find_in(kFilters, name);
}

// Several tests have alias spellings, including the operator symbols ("==", "<", ...) and escaped
// for safe.
BuiltinFunction find_builtin_test(std::string_view name) {
    static const Table kTests = {
        {"defined", test_defined},
        {"undefined", test_undefined},
        {"none", test_none},
        {"boolean", test_boolean},
        {"true", test_true},
        {"false", test_false},
        {"number", test_number},
        {"integer", test_integer},
        {"float", test_float},
        {"string", test_string},
        {"sequence", test_sequence},
        {"iterable", test_iterable},
        {"mapping", test_mapping},
        {"odd", test_odd},
        {"even", test_even},
        {"divisibleby", test_divisibleby},
        {"eq", test_eq},
        {"equalto", test_eq},
        {"==", test_eq},
        {"ne", test_ne},
        {"!=", test_ne},
        {"lt", test_lt},
        {"lessthan", test_lt},
        {"<", test_lt},
        {"le", test_le},
        {"<=", test_le},
        {"gt", test_gt},
        {"greaterthan", test_gt},
        {">", test_gt},
        {"ge", test_ge},
        {">=", test_ge},
        {"in", test_in},
        {"sameas", test_sameas},
        {"lower", test_lower},
        {"upper", test_upper},
        {"safe", test_safe},
        {"escaped", test_safe},
        {"startingwith", test_startingwith},
        {"endingwith", test_endingwith},
    };
    return find_in(kTests, name);
}

BuiltinFunction find_builtin_global(std::string_view name) {
    static const Table kGlobals = {
        {"range", global_range},   {"dict", global_dict},     {"namespace", global_namespace},
        {"cycler", global_cycler}, {"joiner", global_joiner}, {"lipsum", global_lipsum},
    };
    return find_in(kGlobals, name);
}

// Some method names reuse filter functions, so for example str.lower() and the lower filter run
// the same code. The return value reports whether a method was found; out is null when none was.
bool find_string_method(std::string_view name, BuiltinFunction& out) {
    static const Table kMethods = {
        {"lower", filter_lower},           {"upper", filter_upper},
        {"strip", method_strip},           {"lstrip", method_lstrip},
        {"rstrip", method_rstrip},         {"startswith", method_startswith},
        {"endswith", method_endswith},     {"split", filter_split},
        {"replace", filter_replace},       {"title", method_title},
        {"capitalize", filter_capitalize},
    };
    out = find_in(kMethods, name);
    return out != nullptr;
}

}  // namespace zelkor::jinja
