// Expressions: names, literals, operators, attribute and item access, calls, filters, tests.
#include <cmath>

#include "base/utf8.h"
#include "jinja/limits.h"
#include "jinja/objects.h"
#include "jinja/renderer.h"

namespace zelkor::jinja {

namespace {

// Used to build error texts; the text is wrapped as it is, with no escaping.
std::string quoted(std::string_view text) {
    return std::string("'") + std::string(text) + "'";
}

// The byte length of the character at `pos`: a UTF-8 sequence, or one byte that is not UTF-8.
size_t character_length(std::string_view text, size_t pos) {
    // decode_utf8 moves next past a valid sequence. An invalid byte counts as 1, so the loops that
    // walk by this length always move forward.
    size_t next = pos;
    char32_t scalar = 0;
    return base::decode_utf8(text, next, scalar) ? next - pos : 1;
}

// Python slice bounds for a sequence of `size` items.
void slice_indices(int64_t size, std::optional<int64_t> start, std::optional<int64_t> stop,
                   int64_t step, std::vector<int64_t>& indices) {
    // Negative bounds count from the end, then are clamped to [0, size] when stepping forward or
    // [-1, size-1] when stepping back. For example, with size 5, start -2 and step 1 the loop
    // gives 3, 4. With no bounds and step -1 it gives 4, 3, 2, 1, 0. With start 10 and step -2 the
    // start clamps to 4, giving 4, 2, 0.
    auto clamp = [&](std::optional<int64_t> bound, int64_t fallback) {
        if (!bound) return fallback;
        int64_t v = *bound;
        if (v < 0) v += size;
        if (step > 0) return std::clamp<int64_t>(v, 0, size);
        return std::clamp<int64_t>(v, -1, size - 1);
    };
    const int64_t from = clamp(start, step > 0 ? 0 : size - 1);
    const int64_t to = clamp(stop, step > 0 ? size : -1);
    // Every index produced lies within [0, size), so callers index without further checks.
    for (int64_t i = from; step > 0 ? i < to : i > to; i += step) indices.push_back(i);
}

}  // namespace

bool Renderer::check_stack(uint32_t line) {
    if (stack_.exhausted()) {
        return fail(ErrorKind::kLimitExceeded, "recursion too deep for the stack", line);
    }
    return true;
}

// Walks the scope chain from innermost outward, checking each scope's locals and then its context.
// After that come the environment globals, then builtin globals, each wrapped in a new
// NativeFunction per lookup. A missing name is not an error here: it yields an undefined value
// carrying its message, and only later use of a strict undefined fails.
Value Renderer::lookup_name(std::string_view name, const ScopePtr& scope) const {
    for (const Scope* s = scope.get(); s != nullptr; s = s->parent.get()) {
        if (const Value* found = s->find_local(name)) return *found;
        if (s->context != nullptr) {
            if (const Value* found = s->context->find(name)) return *found;
        }
    }
    auto global = env_.globals.find(name);
    if (global != env_.globals.end()) return global->second;
    if (BuiltinFunction builtin = find_builtin_global(name)) {
        return Value::object(std::make_shared<NativeFunction>(std::string(name), builtin));
    }
    return Value::undefined(quoted(name) + " is undefined");
}

bool Renderer::truth(const Value& value, bool& out, uint32_t line) {
    // Only a strict undefined fails here; any other undefined gets its truth from is_truthy.
    if (is_strict_undefined(value)) {
        return fail_undefined(value, line);
    }
    out = is_truthy(value);
    return true;
}

bool Renderer::to_text(const Value& value, std::string& out, uint32_t line) {
    if (is_strict_undefined(value)) {
        return fail_undefined(value, line);
    }
    // Container text is metered byte by byte while it is written, because shared parts can repeat
    // many times. For example, a list holding one long string ten times pays for ten copies.
    if (value.is_sequence() || value.is_map() || value.is_object()) {
        // The text of a container is built here, and may repeat parts it shares many times:
        // each byte is paid for as it is written.
        WorkMeter meter = this->meter();
        append_text(out, value, &meter);
        return settle(meter, line) && charge(1, line);
    }
    // A string is paid for before it is copied: 1 plus scan_units of its byte length.
    if (value.is_string() && !charge(1 + scan_units(value.as_string().size()), line)) return false;
    append_text(out, value);
    // A string has already paid; any other scalar pays one unit after it is appended.
    return value.is_string() || charge(1, line);
}

bool Renderer::check_defined(const Value& value, uint32_t line) {
    if (is_strict_undefined(value)) {
        return fail_undefined(value, line);
    }
    return true;
}

// Caches one Value per character, so repeated characters reuse a stored string. A single byte is
// indexed by its value, and a longer sequence is packed big-endian. For example, the bytes C3 A9
// of "é" become key 0xC3A9.
Value Renderer::character_value(std::string_view character) {
    if (character.size() == 1) {
        Value& slot = byte_characters_[static_cast<unsigned char>(character[0])];
        // A slot that is not yet a string has never been filled.
        if (!slot.is_string()) slot = Value::string(std::string(character));
        return slot;
    }
    uint32_t packed = 0;
    for (char byte : character) packed = (packed << 8) | static_cast<unsigned char>(byte);
    Value& slot = wide_characters_[packed];
    if (!slot.is_string()) slot = Value::string(std::string(character));
    return slot;
}

bool Renderer::characters(std::string_view text, std::vector<Value>& out, uint32_t line) {
    // Charged for every byte before any work, so an oversized string fails before allocating.
    if (!charge(kCharacterUnitsPerByte * text.size(), line)) return false;
    size_t count = 0;
    // The first pass only counts characters so that the reserve is exact. Both passes step by the
    // same lengths, so the counts agree.
    for (size_t pos = 0; pos < text.size(); pos += character_length(text, pos)) ++count;
    out.clear();
    out.reserve(count);
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = character_length(text, pos);
        out.push_back(character_value(text.substr(pos, length)));
        pos += length;
    }
    return true;
}

// Lists and tuples are copied; maps yield their keys in entry order; strings yield one value per
// character. A non-strict undefined yields no items, and an object yields its sequence if it has
// one.
bool Renderer::iterate(const Value& value, std::vector<Value>& items, uint32_t line) {
    // Each item is paid for before the list of them is made.
    switch (value.kind()) {
        case ValueKind::kList:
        case ValueKind::kTuple:
            if (!charge(value.items().size(), line)) return false;
            items = value.items();
            return true;
        case ValueKind::kMap:
            if (!charge(value.as_map().size(), line)) return false;
            items.clear();
            items.reserve(value.as_map().size());
            for (const auto& entry : value.as_map().entries()) items.push_back(entry.first);
            return true;
        case ValueKind::kString:
            return characters(value.as_string(), items, line);
        case ValueKind::kUndefined:
            if (is_strict_undefined(value)) return fail_undefined(value, line);
            items.clear();
            return true;
        case ValueKind::kObject:
            if (const std::vector<Value>* sequence = value.as_object().sequence()) {
                if (!charge(sequence->size(), line)) return false;
                items = *sequence;
                return true;
            }
            // An object without a sequence is reported as not iterable, like any other kind not
            // listed.
            [[fallthrough]];
        default:
            return fail(ErrorKind::kInvalidOperation,
                        quoted(type_name(value)) + " object is not iterable", line);
    }
}

// Reports a miss as false without recording an error, leaving it to the caller to build an
// undefined value. Negative list indices count from the end, so -1 on three items reads index 2. A
// bool key is accepted wherever an int is.
bool Renderer::lookup_item(const Value& container, const Value& key, Value& out) {
    switch (container.kind()) {
        case ValueKind::kMap: {
            const Value* found = container.as_map().find(key);
            if (found == nullptr) return false;
            out = *found;
            return true;
        }
        case ValueKind::kList:
        case ValueKind::kTuple: {
            if (key.kind() != ValueKind::kInt && key.kind() != ValueKind::kBool) return false;
            const auto& items = container.items();
            int64_t index = key.as_int();
            if (index < 0) index += static_cast<int64_t>(items.size());
            if (index < 0 || index >= static_cast<int64_t>(items.size())) return false;
            out = items[static_cast<size_t>(index)];
            return true;
        }
        case ValueKind::kString:
            return key.kind() == ValueKind::kInt && string_scalar_at(container, key.as_int(), out);
        case ValueKind::kObject: {
            // On an object, a string key means an attribute and an int key means a position in its
            // sequence.
            if (key.is_string()) return container.as_object().get_attribute(key.as_string(), out);
            const std::vector<Value>* sequence = container.as_object().sequence();
            if (sequence == nullptr || key.kind() != ValueKind::kInt) return false;
            // The sequence is copied into a tuple so the list path above handles negative and
            // out-of-range indices.
            return lookup_item(Value::tuple(*sequence), key, out);
        }
        default:
            return false;
    }
}

// Any undefined receiver fails, strict or not. A missing attribute is not a failure: the result is
// an undefined value and true is returned. On a map, the attribute name is looked up as a key.
bool Renderer::get_attribute(const Value& object, std::string_view name, Value& out,
                             uint32_t line) {
    if (object.is_undefined()) return fail_undefined(object, line);
    if (object.is_map()) {
        if (const Value* found = object.as_map().find(name)) {
            out = *found;
            return true;
        }
    } else if (object.is_object() && object.as_object().get_attribute(name, out)) {
        return true;
    }
    out = Value::undefined(quoted(std::string(type_name(object)) + " object") +
                           std::string(" has no attribute ") + quoted(name));
    return true;
}

bool Renderer::get_item(const Value& object, const Value& key, Value& out, uint32_t line) {
    if (object.is_undefined()) return fail_undefined(object, line);
    // Indexing a string reads it whole the first time, then only near the index.
    if (object.is_string() && !charge(string_index_cost(object), line)) return false;
    if ((object.is_map() || object.is_object()) && !charge_key(key, line)) return false;
    if (lookup_item(object, key, out)) return true;
    std::string key_text;
    WorkMeter meter = this->meter();
    // The key's printed form goes into the undefined value's message, and writing it is metered
    // like any other text.
    append_repr(key_text, key, 0, &meter);
    if (!settle(meter, line)) return false;
    out = Value::undefined(quoted(std::string(type_name(object)) + " object") + " has no element " +
                           key_text);
    return true;
}

// An undefined callee is reported as an unknown function by name, and a non-callable value as an
// invalid operation. A failed invoke gets a generic message.
bool Renderer::call_value(const Value& callee, Call& call, Value& out, std::string_view name) {
    if (callee.is_undefined()) {
        return fail(ErrorKind::kUnknownFunction, std::string("no function named ") + quoted(name),
                    call.line());
    }
    if (!callee.is_object() || !callee.as_object().is_callable()) {
        return fail(ErrorKind::kInvalidOperation,
                    quoted(type_name(callee)) + " object is not callable", call.line());
    }
    auto& callable = static_cast<Callable&>(callee.as_object());
    if (!callable.invoke(*this, call, out)) {
        return fail(ErrorKind::kInvalidOperation,
                    std::string("call of ") + quoted(name) + " failed", call.line());
    }
    // Only native functions are checked here for keyword arguments they did not read; other
    // callables skip this check in this method.
    if (dynamic_cast<NativeFunction*>(&callable) != nullptr) {
        if (const std::string* unread = call.unread_keyword()) {
            return fail(ErrorKind::kTooManyArguments,
                        quoted(name) + std::string(" got an unexpected keyword argument ") +
                            quoted(*unread),
                        call.line());
        }
    }
    return true;
}

// Environment filters are searched before builtins. Keywords the filter did not read are an error,
// checked only after it has succeeded.
bool Renderer::apply_filter(std::string_view name, Call& call, Value& out) {
    bool ok = false;
    auto added = env_.filters.find(name);
    if (added != env_.filters.end()) {
        ok = added->second(call, out);
    } else if (BuiltinFunction builtin = find_builtin_filter(name)) {
        ok = builtin(call, out);
    } else {
        return fail(ErrorKind::kUnknownFilter, std::string("no filter named ") + quoted(name),
                    call.line());
    }
    if (!ok)
        return fail(ErrorKind::kInvalidOperation, std::string("filter ") + quoted(name) + " failed",
                    call.line());
    if (const std::string* unread = call.unread_keyword()) {
        return fail(ErrorKind::kTooManyArguments,
                    std::string("filter ") + quoted(name) +
                        std::string(" got an unexpected keyword argument ") + quoted(*unread),
                    call.line());
    }
    return true;
}

// Only builtin tests are searched, and the test's result becomes a bool through is_truthy.
bool Renderer::apply_test(std::string_view name, Call& call, bool& out) {
    BuiltinFunction builtin = find_builtin_test(name);
    if (builtin == nullptr) {
        return fail(ErrorKind::kUnknownTest, std::string("no test named ") + quoted(name),
                    call.line());
    }
    Value result;
    if (!builtin(call, result)) {
        return fail(ErrorKind::kInvalidOperation, std::string("test ") + quoted(name) + " failed",
                    call.line());
    }
    if (const std::string* unread = call.unread_keyword()) {
        return fail(ErrorKind::kTooManyArguments,
                    std::string("test ") + quoted(name) +
                        std::string(" got an unexpected keyword argument ") + quoted(*unread),
                    call.line());
    }
    out = is_truthy(result);
    return true;
}

namespace {

// Arguments are gathered in this order: positional, explicit keywords, then *args appended after
// the positionals, then **kwargs entries after the explicit keywords. The first failure stops the
// whole call.
bool eval_arguments(Renderer& renderer, const Expr& expr, const ScopePtr& scope, Call& call) {
    call.args.reserve(call.args.size() + expr.items.size());
    for (const ExprPtr& arg : expr.items) {
        Value value;
        if (!renderer.eval(*arg, scope, value)) return false;
        call.args.push_back(std::move(value));
    }
    // A keyword's name is copied here, then hashed or compared once where the callee reads it.
    for (const KeywordArg& keyword : expr.extras().keywords) {
        Value value;
        // Two scan units per name byte: one for this copy, one for the later hash or compare.
        if (!renderer.charge(2 * scan_units(keyword.name.size()), expr.line) ||
            !renderer.eval(*keyword.value, scope, value)) {
            return false;
        }
        call.keywords.emplace_back(std::string(keyword.name), std::move(value));
    }
    if (expr.extras().star_args) {
        Value spread;
        std::vector<Value> items;
        if (!renderer.eval(*expr.extras().star_args, scope, spread) ||
            !renderer.iterate(spread, items, expr.line)) {
            return false;
        }
        call.args.insert(call.args.end(), items.begin(), items.end());
    }
    if (expr.extras().star_kwargs) {
        Value spread;
        if (!renderer.eval(*expr.extras().star_kwargs, scope, spread)) return false;
        if (!spread.is_map()) {
            // A strict undefined reports itself; every other non-map, including a non-strict
            // undefined, fails as a non-mapping.
            if (!renderer.check_defined(spread, expr.line)) return false;
            return renderer.fail(
                ErrorKind::kInvalidOperation,
                "argument after ** must be a mapping, not " + std::string(type_name(spread)),
                expr.line);
        }
        uint64_t units = 0;
        // The whole map is priced and charged before any entry is copied, so an oversized map
        // fails before the keyword list grows.
        for (const auto& entry : spread.as_map().entries()) units += 2 * map_key_cost(entry.first);
        if (!renderer.charge(units, expr.line)) return false;
        for (const auto& [key, value] : spread.as_map().entries()) {
            if (!key.is_string()) {
                return renderer.fail(ErrorKind::kInvalidOperation, "keywords must be strings",
                                     expr.line);
            }
            call.keywords.emplace_back(std::string(key.as_string()), value);
        }
    }
    return true;
}

}  // namespace

// For a.b(...), the receiver is evaluated first, then the arguments. The member is tried first as
// a callable map value or object attribute, then as a string method, then through the method hook;
// otherwise the method is unknown. A `caller` keyword, when given, goes last.
bool Renderer::eval_call(const Expr& expr, const ScopePtr& scope, Value& out, const Value* caller) {
    Call call(*this, expr.line);
    const Expr& callee = *expr.left;
    if (callee.kind == ExprKind::kGetAttr) {
        Value receiver;
        if (!eval(*callee.left, scope, receiver) || !eval_arguments(*this, expr, scope, call)) {
            return false;
        }
        if (caller != nullptr) call.keywords.emplace_back("caller", *caller);
        Value member;
        // A map entry counts only when it is an object; the comma expression copies it into member
        // before that test.
        const bool has_member =
            (receiver.is_map() && receiver.as_map().find(callee.name) != nullptr &&
             (member = *receiver.as_map().find(callee.name), member.is_object())) ||
            (receiver.is_object() && receiver.as_object().get_attribute(callee.name, member));
        if (has_member && member.is_object() && member.as_object().is_callable()) {
            return call_value(member, call, out, callee.name);
        }
        BuiltinFunction method = nullptr;
        if (receiver.is_string() && find_string_method(callee.name, method)) {
            // The receiver becomes the first argument, so a string method finds it at args[0].
            call.args.insert(call.args.begin(), receiver);
            if (!method(call, out)) {
                return fail(ErrorKind::kInvalidOperation,
                            std::string("method ") + quoted(callee.name) + " failed", expr.line);
            }
            return true;
        }
        if (env_.method_hook) {
            if (!env_.method_hook(call, receiver, callee.name, out)) {
                return fail(ErrorKind::kInvalidOperation,
                            std::string("method ") + quoted(callee.name) + " failed", expr.line);
            }
            if (const std::string* unread = call.unread_keyword()) {
                return fail(ErrorKind::kTooManyArguments,
                            std::string("method ") + quoted(callee.name) +
                                std::string(" got an unexpected keyword argument ") +
                                quoted(*unread),
                            expr.line);
            }
            return true;
        }
        Call probe(*this, expr.line);
        // A fresh Call reports the unknown method; the arguments already evaluated are discarded.
        return probe.fail_unknown_method(receiver, callee.name);
    }
    Value target;
    if (!eval(callee, scope, target) || !eval_arguments(*this, expr, scope, call)) return false;
    if (caller != nullptr) call.keywords.emplace_back("caller", *caller);
    // Callees that are not plain names are named "expression" in error texts.
    std::string_view name = callee.kind == ExprKind::kName ? callee.name : "expression";
    return call_value(target, call, out, name);
}

bool Renderer::eval(const Expr& expr, const ScopePtr& scope, Value& out) {
    // A name (of a variable, attribute, filter or test) is hashed or compared by its bytes
    // wherever it is looked up.
    if (!charge(1 + scan_units(expr.name.size()), expr.line) || !check_stack(expr.line)) {
        return false;
    }
    switch (expr.kind) {
        case ExprKind::kConst:
            out = expr.constant;
            return true;
        case ExprKind::kName:
            out = lookup_name(expr.name, scope);
            return true;
        case ExprKind::kList:
        case ExprKind::kTuple: {
            std::vector<Value> items;
            items.reserve(expr.items.size());
            for (const ExprPtr& item : expr.items) {
                Value value;
                if (!eval(*item, scope, value)) return false;
                items.push_back(std::move(value));
            }
            out = expr.kind == ExprKind::kList ? Value::list(std::move(items))
                                               : Value::tuple(std::move(items));
            // Depth is checked only after the list is built, so each element is evaluated first.
            if (out.depth() > kMaxValueDepth) {
                return fail(ErrorKind::kLimitExceeded, "value nested too deeply", expr.line);
            }
            return true;
        }
        case ExprKind::kDict: {
            Map map;
            // Items alternate key, value; i + 1 < size keeps a lone trailing item from being read.
            for (size_t i = 0; i + 1 < expr.items.size(); i += 2) {
                Value key;
                Value value;
                if (!eval(*expr.items[i], scope, key) || !eval(*expr.items[i + 1], scope, value)) {
                    return false;
                }
                // A strict undefined key fails, and every key is charged for hashing before it is
                // inserted.
                if (!check_defined(key, expr.line) || !charge_key(key, expr.line)) return false;
                if (!map.set(std::move(key), std::move(value))) {
                    return fail(ErrorKind::kInvalidOperation, "unhashable type", expr.line);
                }
            }
            if (map.depth() > kMaxValueDepth) {
                return fail(ErrorKind::kLimitExceeded, "value nested too deeply", expr.line);
            }
            out = Value::map(std::move(map));
            return true;
        }
        case ExprKind::kUnary: {
            Value operand;
            if (!eval(*expr.left, scope, operand)) return false;
            if (expr.op == Op::kNot) {
                bool value = false;
                if (!truth(operand, value, expr.line)) return false;
                out = Value::boolean(!value);
                return true;
            }
            // Unary plus or minus on any undefined fails, even a non-strict one.
            if (operand.is_undefined()) return fail_undefined(operand, expr.line);
            if (operand.kind() == ValueKind::kFloat) {
                out = Value::number(expr.op == Op::kNeg ? -operand.as_float() : operand.as_float());
                return true;
            }
            if (operand.is_number()) {
                // The negative of INT64_MIN does not fit in int64_t, so it is refused.
                if (expr.op == Op::kNeg && operand.as_int() == INT64_MIN) {
                    return fail(ErrorKind::kInvalidOperation, "integer overflow", expr.line);
                }
                out = Value::integer(expr.op == Op::kNeg ? -operand.as_int() : operand.as_int());
                return true;
            }
            return fail(ErrorKind::kInvalidOperation,
                        std::string("bad operand type for unary ") +
                            (expr.op == Op::kNeg ? "-" : "+") + std::string(": ") +
                            quoted(type_name(operand)),
                        expr.line);
        }
        case ExprKind::kBinary: {
            Value left;
            Value right;
            return eval(*expr.left, scope, left) && eval(*expr.right, scope, right) &&
                   apply_binary(*this, expr.op, left, right, out, expr.line);
        }
        case ExprKind::kCompare: {
            Value left;
            if (!eval(*expr.left, scope, left)) return false;
            // Chained comparisons such as a < b < c test each adjacent pair. Each operand is
            // evaluated once, and operands after the first false pair are never evaluated, leaving
            // out false.
            for (const auto& [op, operand] : expr.extras().comparisons) {
                Value right;
                if (!eval(*operand, scope, right) ||
                    !apply_binary(*this, op, left, right, out, expr.line)) {
                    return false;
                }
                if (!out.as_bool()) return true;
                left = std::move(right);
            }
            return true;
        }
        case ExprKind::kAnd:
        case ExprKind::kOr: {
            bool value = false;
            // The result is the deciding operand itself, not a bool. For example, `0 or "a"` gives
            // "a", and `"" and f()` gives "" without calling f.
            if (!eval(*expr.left, scope, out) || !truth(out, value, expr.line)) return false;
            if (value == (expr.kind == ExprKind::kOr)) return true;
            return eval(*expr.right, scope, out);
        }
        case ExprKind::kGetAttr: {
            Value object;
            return eval(*expr.left, scope, object) &&
                   get_attribute(object, expr.name, out, expr.line);
        }
        case ExprKind::kGetItem: {
            Value object;
            Value key;
            return eval(*expr.left, scope, object) && eval(*expr.right, scope, key) &&
                   get_item(object, key, out, expr.line);
        }
        case ExprKind::kSlice: {
            Value object;
            if (!eval(*expr.left, scope, object)) return false;
            if (!check_defined(object, expr.line)) return false;
            // Slots hold start, stop and step. A missing or None bound stays empty, and a float is
            // refused even when to_signed could convert it.
            std::optional<int64_t> bounds[3];
            for (size_t i = 0; i < 3; ++i) {
                if (!expr.items[i]) continue;
                Value bound;
                if (!eval(*expr.items[i], scope, bound)) return false;
                if (bound.is_none()) continue;
                bounds[i] = to_signed(bound);
                if (!bounds[i] || bound.kind() == ValueKind::kFloat) {
                    return fail(ErrorKind::kInvalidOperation,
                                "slice indices must be integers or None", expr.line);
                }
            }
            const int64_t step = bounds[2].value_or(1);
            if (step == 0) {
                return fail(ErrorKind::kInvalidOperation, "slice step cannot be zero", expr.line);
            }
            if (!object.is_string() && !object.is_sequence()) {
                return fail(ErrorKind::kInvalidOperation,
                            quoted(type_name(object)) + " object is not subscriptable", expr.line);
            }
            // A slice costs what it copies, plus one reading of a string not indexed before.
            if (object.is_string() && !charge(string_index_cost(object), expr.line)) return false;
            const size_t size =
                object.is_string() ? string_scalar_count(object) : object.items().size();
            std::vector<int64_t> indices;
            slice_indices(static_cast<int64_t>(size), bounds[0], bounds[1], step, indices);
            // One unit per copied item, plus one so that an empty slice still costs something.
            if (!charge(indices.size() + 1, expr.line)) return false;
            if (object.is_string()) {
                const std::string_view text = object.as_string();
                std::string sliced;
                // A step of 1 copies one contiguous byte range. For example, "héllo"[1:3] covers
                // indices 1 and 2, so it copies from the offset of character 1 to the offset of
                // character 3.
                if (step == 1) {
                    if (!indices.empty()) {
                        const size_t begin =
                            string_scalar_offset(object, static_cast<size_t>(indices.front()));
                        const size_t end =
                            string_scalar_offset(object, static_cast<size_t>(indices.back()) + 1);
                        sliced = text.substr(begin, end - begin);
                    }
                } else {
                    Value scalar;
                    for (int64_t i : indices) {
                        if (string_scalar_at(object, i, scalar)) sliced += scalar.as_string();
                    }
                }
                // The slice keeps the source string's safe flag.
                out = Value::string(std::move(sliced), object.is_safe());
                return true;
            }
            const std::vector<Value>& source = object.items();
            std::vector<Value> items;
            items.reserve(indices.size());
            for (int64_t i : indices) items.push_back(source[static_cast<size_t>(i)]);
            out = object.kind() == ValueKind::kTuple ? Value::tuple(std::move(items))
                                                     : Value::list(std::move(items));
            return true;
        }
        case ExprKind::kCall:
            return eval_call(expr, scope, out);
        case ExprKind::kFilter: {
            Call call(*this, expr.line);
            Value value;
            if (!eval(*expr.left, scope, value)) return false;
            // The piped value is the filter's first argument, ahead of those written in
            // parentheses.
            call.args.push_back(std::move(value));
            return eval_arguments(*this, expr, scope, call) && apply_filter(expr.name, call, out);
        }
        case ExprKind::kTest: {
            Call call(*this, expr.line);
            Value value;
            if (!eval(*expr.left, scope, value)) return false;
            call.args.push_back(std::move(value));
            bool passed = false;
            if (!eval_arguments(*this, expr, scope, call) || !apply_test(expr.name, call, passed)) {
                return false;
            }
            // A negated test (`is not`) flips the test's result.
            out = Value::boolean(passed != expr.negated);
            return true;
        }
        case ExprKind::kCondition: {
            Value test;
            bool taken = false;
            if (!eval(*expr.left, scope, test) || !truth(test, taken, expr.line)) return false;
            if (taken) return eval(*expr.right, scope, out);
            if (expr.extras().extra) return eval(*expr.extras().extra, scope, out);
            // Without an else, the result is an undefined value made with lenient_undefined, and
            // its message names the expression's line.
            out = Value::lenient_undefined("the inline if-expression on line " +
                                           std::to_string(expr.line) +
                                           " evaluated to false and no else section was defined");
            return true;
        }
        case ExprKind::kBlockBody:
            out = block_body_;
            return true;
    }
    return true;
}

}  // namespace zelkor::jinja
