// What functions see of a call, and the engine's own callable objects.
#include "jinja/limits.h"
#include "jinja/objects.h"
#include "jinja/renderer.h"

namespace zelkor::jinja {

// With up to 8 keywords, a linear scan finds the first match. Above that, lookups go through
// keyword_index_. Either way the found keyword is marked read. The returned pointer points into
// keywords, so appending to keywords can invalidate it.
const Value* Call::keyword(std::string_view name) {
    constexpr size_t kIndexThreshold = 8;
    // read_ is resized on each lookup so that its flags stay aligned with keywords appended since
    // the last call.
    read_.resize(keywords.size(), false);
    size_t position = keywords.size();
    if (keywords.size() > kIndexThreshold) {
        // Keywords are only ever appended, so the index grows by the new ones.
        if (indexed_ > keywords.size()) {
            keyword_index_.clear();
            indexed_ = 0;
        }
        for (; indexed_ < keywords.size(); ++indexed_) {
            keyword_index_.emplace(keywords[indexed_].first, indexed_);
        }
        auto found = keyword_index_.find(name);
        if (found != keyword_index_.end()) position = found->second;
    } else {
        for (size_t i = 0; i < keywords.size(); ++i) {
            if (keywords[i].first == name) {
                position = i;
                break;
            }
        }
    }
    if (position == keywords.size()) return nullptr;
    read_[position] = true;
    return &keywords[position].second;
}

// Returns the first keyword never marked read, or null. A keyword past the end of read_ was added
// after the last lookup and so counts as unread.
const std::string* Call::unread_keyword() const {
    for (size_t i = 0; i < keywords.size(); ++i) {
        if (i >= read_.size() || !read_[i]) return &keywords[i].first;
    }
    return nullptr;
}

// The call's line is attached, and the renderer's result is returned as is, so callers can write
// "return call.fail(...)".
bool Call::fail(ErrorKind kind, std::string detail) {
    return renderer_.fail(kind, std::move(detail), line_);
}

bool Call::fail_unknown_method(const Value& receiver, std::string_view method) {
    // An undefined receiver reports the undefined-value error instead of a missing method.
    if (receiver.is_undefined()) return renderer_.fail_undefined(receiver, line_);
    return fail(ErrorKind::kUnknownMethod, std::string("'") + std::string(type_name(receiver)) +
                                               std::string(" object' has no method '") +
                                               std::string(method) + "'");
}

// count includes the subject in args[0] when there is one. For example, range with 4 arguments
// gives "range takes at most 3 argument(s), got 4".
bool Call::at_most(size_t count, std::string_view what) {
    if (args.size() <= count) return true;
    return fail(ErrorKind::kTooManyArguments,
                std::string(what) + std::string(" takes at most ") + std::to_string(count) +
                    std::string(" argument(s), got ") + std::to_string(args.size()));
}

bool Call::expect_args(size_t min, size_t max, std::string_view what) {
    if (args.size() < min) {
        return fail(ErrorKind::kMissingArgument, std::string(what) + " takes at least " +
                                                     std::to_string(min) + " argument(s), got " +
                                                     std::to_string(args.size()));
    }
    return at_most(max, what);
}

bool Call::pairs(const Value& map, Value& out) {
    if (!map.is_map()) {
        if (!check_defined(map)) return false;
        return fail(ErrorKind::kInvalidOperation, "cannot turn a value of type '" +
                                                      std::string(type_name(map)) +
                                                      "' into (key, value) pairs");
    }
    // kPairUnits is charged per entry before the pair list is built.
    if (!charge(kPairUnits * map.as_map().size())) return false;
    out = map_items(map.as_map());
    return true;
}

bool Call::charge(uint64_t units) {
    return renderer_.charge(units, line_);
}

// Used in pairs with settle. Take a meter, pass it to a helper that counts into a WorkMeter*, then
// settle to charge what it counted, as LoopObject::changed does.
WorkMeter Call::meter() const {
    return renderer_.meter();
}

bool Call::settle(const WorkMeter& meter) {
    return renderer_.settle(meter, line_);
}

bool Call::text(const Value& value, std::string& out) {
    return renderer_.to_text(value, out, line_);
}

// Accepts only values to_signed can convert that are not negative. For example, 3 gives 3 and -1
// fails.
bool Call::size(const Value& value, size_t& out) {
    auto number = to_signed(value);
    if (!number || *number < 0) {
        return fail(
            ErrorKind::kInvalidOperation,
            std::string("expected a non-negative integer, got ") + std::string(type_name(value)));
    }
    out = static_cast<size_t>(*number);
    return true;
}

bool Call::check_defined(const Value& value) {
    return renderer_.check_defined(value, line_);
}

bool Call::lookup_item(const Value& container, const Value& key, Value& out) {
    // Indexing a string reads it whole the first time, then only near the index.
    if (container.is_string() && !charge(string_index_cost(container))) return false;
    // Maps and objects are charged for the key. Sequence indexing is not charged here.
    if ((container.is_map() || container.is_object()) && !renderer_.charge_key(key, line_)) {
        return false;
    }
    return renderer_.lookup_item(container, key, out);
}

// Builds a fresh call on the same renderer and line, with value as args[0] followed by extra. No
// keywords are passed.
bool Call::apply_filter(std::string_view name, const Value& value, std::vector<Value> extra,
                        Value& out) {
    Call call(renderer_, line_);
    call.args.reserve(extra.size() + 1);
    call.args.push_back(value);
    for (Value& arg : extra) call.args.push_back(std::move(arg));
    return renderer_.apply_filter(name, call, out);
}

bool Call::apply_test(std::string_view name, const Value& value, std::vector<Value> extra,
                      bool& out) {
    Call call(renderer_, line_);
    call.args.reserve(extra.size() + 1);
    call.args.push_back(value);
    for (Value& arg : extra) call.args.push_back(std::move(arg));
    return renderer_.apply_test(name, call, out);
}

// Walks a dotted path such as "items.0.name", one part per step. A run of digits indexes a
// sequence as an integer; otherwise the part is looked up as a string key, so a mapping with key
// "0" still matches. The walk stops at the first miss, and the result becomes an undefined value
// naming that part. Missing parts never make the call fail.
bool Call::attribute_path(const Value& value, std::string_view path, Value& out) {
    out = value;
    while (true) {
        const size_t dot = path.find('.');
        const std::string_view part = path.substr(0, dot);
        Value next;
        bool found = false;
        if (!part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos &&
            out.is_sequence()) {
            found =
                lookup_item(out, Value::integer(std::stoll(std::string(part.substr(0, 18)))), next);
        } else if (!out.is_undefined()) {
            found = lookup_item(out, Value::string(std::string(part)), next);
        }
        out = found ? next
                    : Value::undefined("'" + std::string(type_name(out)) +
                                       std::string(" object' has no attribute '") +
                                       std::string(part) + "'");
        if (dot == std::string_view::npos || !found) return true;
        path.remove_prefix(dot + 1);
    }
}

// extra becomes the whole argument list, since there is no subject here.
bool Call::call_value(const Value& callee, std::vector<Value> extra, Value& out) {
    Call call(renderer_, line_);
    call.args = std::move(extra);
    return renderer_.call_value(callee, call, out, "function");
}

bool Call::autoescape() const {
    return renderer_.autoescape();
}

UndefinedMode Call::undefined_mode() const {
    return renderer_.undefined_mode();
}

Value make_function(std::string name, Function function) {
    return Value::object(std::make_shared<NativeFunction>(std::move(name), std::move(function)));
}

bool MacroObject::get_attribute(std::string_view name, Value& out) const {
    if (name == "name") {
        out = Value::string(std::string(macro_.name));
        return true;
    }
    if (name == "arguments") {
        std::vector<Value> names;
        // The parameter names are listed in the macro's declaration order.
        for (const MacroParam& param : macro_.params) {
            names.push_back(Value::string(std::string(param.name)));
        }
        out = Value::tuple(std::move(names));
        return true;
    }
    return false;
}

void MacroObject::print(std::string& out, size_t /*depth*/, WorkMeter* /*meter*/) const {
    out += "<Macro '";
    out += macro_.name;
    out += "'>";
}

bool NamespaceObject::get_attribute(std::string_view name, Value& out) const {
    const Value* found = attributes_.find(name);
    if (found == nullptr) return false;
    out = *found;
    return true;
}

// depth + 1 is passed so that nested values count one level deeper.
void NamespaceObject::print(std::string& out, size_t depth, WorkMeter* meter) const {
    out += "<Namespace ";
    append_map_repr(out, attributes_, depth + 1, meter);
    out += ">";
}

bool LoopObject::get_attribute(std::string_view name, Value& out) const {
    const auto& items = items_.items();
    const auto length = static_cast<int64_t>(items.size());
    const auto index = static_cast<int64_t>(index_);
    struct Entry {
        std::string_view name;
        int64_t value;
    };
    // index_ is zero-based and depth_ is one-based. For example, with 3 items at index_ 0: index
    // 1, revindex 3, revindex0 2.
    const Entry numbers[] = {
        {"index", index + 1},
        {"index0", index},
        {"revindex", length - index},
        {"revindex0", length - index - 1},
        {"length", length},
        {"depth", static_cast<int64_t>(depth_)},
        {"depth0", static_cast<int64_t>(depth_) - 1},
    };
    for (const Entry& entry : numbers) {
        if (entry.name == name) {
            out = Value::integer(entry.value);
            return true;
        }
    }
    if (name == "first" || name == "last") {
        out = Value::boolean(name == "first" ? index == 0 : index == length - 1);
        return true;
    }
    if (name == "previtem") {
        // At either edge the neighbour is an undefined value carrying a message, not an error.
        out = index > 0 ? items[index_ - 1] : Value::undefined("there is no previous item");
        return true;
    }
    if (name == "nextitem") {
        out = index + 1 < length ? items[index_ + 1] : Value::undefined("there is no next item");
        return true;
    }
    if (name == "cycle") {
        // The position is captured now, so a stored cycle function keeps the iteration it came
        // from. It returns args[position % n]; for example, index_ 4 with 3 arguments gives
        // args[1].
        const size_t position = index_;
        out = make_function("cycle", [position](Call& call, Value& result) {
            if (call.args.empty()) {
                return call.fail(ErrorKind::kMissingArgument, "no items for cycling given");
            }
            result = call.args[position % call.args.size()];
            return true;
        });
        return true;
    }
    if (name == "changed") {
        // The function holds a shared reference to this loop, so successive changed() calls share
        // last_changed_ and the loop outlives the function. The const cast is needed because
        // get_attribute is const but changed updates state.
        auto self = std::const_pointer_cast<LoopObject>(shared_from_this());
        out = make_function(
            "changed", [self](Call& call, Value& result) { return self->changed(call, result); });
        return true;
    }
    return false;
}

bool LoopObject::changed(Call& call, Value& out) {
    Value current = Value::tuple(call.args);
    WorkMeter meter = call.meter();
    // The first call always reports a change. After that, the arguments as a tuple are compared
    // with the previous call's, and the comparison work is metered.
    const bool different =
        !has_last_changed_ || !values_equal(current, last_changed_, 0, &meter);
    // If settling fails, the remembered value is left as it was.
    if (!call.settle(meter)) return false;
    has_last_changed_ = true;
    last_changed_ = std::move(current);
    out = Value::boolean(different);
    return true;
}

bool LoopObject::invoke(Renderer& renderer, Call& call, Value& out) {
    if (!loop_.parts().recursive) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "the loop is not recursive; declare it with 'recursive' to call it");
    }
    if (call.args.size() != 1) {
        return call.fail(
            call.args.empty() ? ErrorKind::kMissingArgument : ErrorKind::kTooManyArguments,
            "loop() takes exactly one argument");
    }
    // enter and leave bracket the nested render. leave runs before ok is checked, so it is reached
    // even when the body fails.
    if (!renderer.enter(call.line())) return false;
    std::string text;
    const bool ok = renderer.render_loop_body(loop_, call.args[0], outer_, depth_ + 1, text);
    renderer.leave();
    if (!ok) return false;
    out = Value::string(std::move(text), renderer.autoescape());
    return true;
}

bool SuperObject::invoke(Renderer& renderer, Call& call, Value& out) {
    std::string text;
    // Renders the block entry at index_ with the saved scope, and returns the text as a string
    // built with the current autoescape setting.
    if (!renderer.render_block_at(block_, index_, scope_, text, call.line())) return false;
    out = Value::string(std::move(text), renderer.autoescape());
    return true;
}

}  // namespace zelkor::jinja
