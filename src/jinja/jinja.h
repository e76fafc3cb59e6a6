// A template engine for the Jinja language, knowing nothing of its callers.
//
// Using it:
//   Environment env;                                  // one per call; not shared by threads
//   env.set_undefined_mode(UndefinedMode::kStrict);   // printing/iterating/testing undefined fails
//   env.add_filter("shout", [](Call& call, Value& out) { ...; return true; });
//   env.add_function("readFile", ...);                // a global callable
//   env.set_method_hook(...);                         // obj.name(args) the engine does not answer
//   env.set_loader([](std::string_view name) -> std::optional<std::string> { ... });
//   Error error;
//   if (!env.compile("main.yaml", text, error)) ...   // syntax only; names resolve when rendering
//   RenderResult result = env.render("main.yaml", context_map);
//   result.ok ? result.output : result.error.full_message();
//
// Functions (filters, globals, the method hook) receive a Call: positional arguments (for a
// filter, args[0] is the filtered value), keyword arguments read through Call::keyword (a
// keyword left unread fails the call with kTooManyArguments), and Call::fail to report an error
// whose detail reaches the caller verbatim. A function returns false exactly when it failed.
// Call also offers the engine's own conversions (text, size, pairs, lookup_item, expect_args),
// so that added functions fail the way built-in ones do.
//
// Method calls `obj.name(args)`: a callable member of a map or object is called; strings answer
// lower, upper, strip, lstrip, rstrip, startswith, endswith, split, replace, title and
// capitalize; everything else, map methods such as keys() and get() included, goes to the
// method hook with the receiver (which may be undefined) and the arguments without it. A hook
// that does not know the name answers with Call::fail_unknown_method.
//
// Where things live: lexer (tokens, whitespace control, raw), parser and parser_expr (syntax
// tree in ast.h), renderer (statements, scopes, inheritance), eval_expr and operators
// (expressions), call and objects (callables, namespaces, the loop object), filters_*,
// globals_helpers and builtins (filters, tests, globals), value (values and their printing),
// environment (this API).
//
// Templates are looked up by name: first those compiled, then through the loader (cached), so a
// template can include, import or extend others and itself. Escaping follows the template name:
// HTML escaping for names whose last extension, after a final .j2, .jinja or .jinja2 is set
// aside, is html, htm or xml. Every rendering runs on a work budget and under depth limits
// (jinja/limits.h) and ends with an error of kind kLimitExceeded when it runs out. Renderings
// that serve one task (every file of a project) can share one WorkBudget, so that k templates
// cannot do k times the work of one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jinja/error.h"
#include "jinja/value.h"

namespace zelkor::jinja {

class Renderer;
class TemplateMisses;

enum class UndefinedMode : uint8_t {
    kLenient,  // undefined prints as nothing, iterates as empty, tests false
    kStrict,   // any use but `is defined`, `default` and lookups is an error
};

// One call of a filter, test, function or method, as a function sees it.
class Call {
public:
    Call(Renderer& renderer, uint32_t line) : renderer_(renderer), line_(line) {}

    std::vector<Value> args;
    std::vector<std::pair<std::string, Value>> keywords;

    // The keyword argument of that name, marking it read; null when absent.
    const Value* keyword(std::string_view name);
    // Fails the call with an error of `kind` and returns false.
    bool fail(ErrorKind kind, std::string detail);
    // The standard error for a method the receiver does not have; returns false.
    bool fail_unknown_method(const Value& receiver, std::string_view method);
    // Fails with kTooManyArguments when more than `count` positional arguments were given.
    bool at_most(size_t count, std::string_view what);
    // Fails with kMissingArgument below `min` and kTooManyArguments above `max` positional
    // arguments (for a filter, the filtered value counts as one).
    bool expect_args(size_t min, size_t max, std::string_view what);
    // Spends work units; false (with the error set) when the rendering's budget is spent.
    bool charge(uint64_t units);
    // A meter over what is left of the budget, for walks over values (printing, comparing,
    // copying), and the settling of what such a walk spent; false as charge() is when it ran dry.
    WorkMeter meter() const;
    bool settle(const WorkMeter& meter);

    // The text form of a value; fails for an undefined value in strict mode.
    bool text(const Value& value, std::string& out);
    // A non-negative whole number (booleans, integers, integral floats); fails otherwise.
    bool size(const Value& value, size_t& out);
    // Fails with kUndefinedValue when the value is undefined and the mode is strict.
    bool check_defined(const Value& value);

    // Item lookup as `value[key]` does it (map keys, sequence indices); false when absent.
    bool lookup_item(const Value& container, const Value& key, Value& out);
    // The (key, value) pairs of a map as a list of tuples; kInvalidOperation for other values.
    bool pairs(const Value& map, Value& out);
    // Applies a filter or test by name, as the template would.
    bool apply_filter(std::string_view name, const Value& value, std::vector<Value> args,
                      Value& out);
    bool apply_test(std::string_view name, const Value& value, std::vector<Value> args, bool& out);
    // Looks up a dotted attribute path ("a.b.0") the way the attribute filters do.
    bool attribute_path(const Value& value, std::string_view path, Value& out);
    // Calls a callable value with positional arguments.
    bool call_value(const Value& callee, std::vector<Value> args, Value& out);

    bool autoescape() const;
    UndefinedMode undefined_mode() const;
    uint32_t line() const { return line_; }
    Renderer& renderer() { return renderer_; }

    // Used by the engine: the first keyword left unread, or null.
    const std::string* unread_keyword() const;

    // Marks every keyword argument read, for functions that take any keyword.
    void read_all_keywords() { read_.assign(keywords.size(), true); }
    // Marks the keyword at `index` read, for functions that walk the keywords themselves.
    void mark_read(size_t index) {
        read_.resize(keywords.size(), false);
        read_[index] = true;
    }

private:
    Renderer& renderer_;
    uint32_t line_;
    std::vector<bool> read_;
    // Where each name first occurs among the keywords, once there are more than a few (a
    // `**mapping` can bring many); covers the first `indexed_` of them.
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> keyword_index_;
    size_t indexed_ = 0;
};

using Function = std::function<bool(Call& call, Value& out)>;
using MethodHook =
    std::function<bool(Call& call, const Value& receiver, std::string_view method, Value& out)>;
using Loader = std::function<std::optional<std::string>(std::string_view name)>;

// A callable value wrapping a native function, for globals and for values in the context.
Value make_function(std::string name, Function function);

// Work units that renderings spend; several environments may be given one to share (see
// Environment::share_work_budget). Not for use by two threads at once.
using WorkBudget = WorkMeter;

struct RenderResult {
    bool ok = false;
    std::string output;
    Error error;
};

struct Template;

class Environment {
public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void set_undefined_mode(UndefinedMode mode);
    // Work units of one rendering (kDefaultWorkBudget unless set): each rendering gets its own.
    void set_work_budget(uint64_t units);
    // Every rendering of this environment spends from `budget` instead, which other environments
    // may spend from too.
    void share_work_budget(std::shared_ptr<WorkBudget> budget);
    // Adds a filter or replaces one, built-in or added, of the same name.
    void add_filter(std::string name, Function function);
    void add_global(std::string name, Value value);
    void add_function(std::string name, Function function);
    void set_method_hook(MethodHook hook);
    void set_loader(Loader loader);
    // Names the loader did not find are remembered like the templates it found. This shares them
    // with other environments whose loaders answer alike, so that a name missed while one file
    // rendered is not looked for again in the next.
    void share_template_misses(std::shared_ptr<TemplateMisses> misses);

    // Compiles `source` under `name`, replacing any template of that name. Checks syntax only.
    bool compile(std::string name, std::string source, Error& error);
    // Renders the template of that name (compiled, or else fetched through the loader).
    RenderResult render(std::string_view name, const Map& context);

    // Used by the renderer.
    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// True when templates of this name are HTML-escaped by default.
bool autoescape_for_name(std::string_view name);

// The HTML-escaped form of text: & < > " ' become entities.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace zelkor::jinja
