// The renderer: walks a compiled template's tree with a scope chain, writing output. One
// Renderer lives for one rendering and holds its budget, depth counters and first error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jinja/ast.h"
#include "jinja/jinja.h"
#include "jinja/limits.h"
#include "jinja/stack.h"

namespace zelkor::jinja {

// Work units of reading `bytes` of text: copying, comparing, searching or hashing it.
inline uint64_t scan_units(size_t bytes) {
    return bytes / kScanBytesPerUnit;
}
// Work units of decoding `bytes` of text scalar by scalar, or parsing them.
inline uint64_t decode_units(size_t bytes) {
    return bytes * kDecodeUnitsPerByte;
}

struct Template {
    std::string name;
    std::string source;  // the tree's text views point here
    Body body;
    std::vector<const Stmt*> blocks;  // every block statement, nested ones included
    bool autoescape = false;
};

struct Environment::State {
    UndefinedMode undefined = UndefinedMode::kLenient;
    uint64_t work_budget = 0;
    std::shared_ptr<WorkBudget> shared_budget;  // null when each rendering has its own
    std::unordered_map<std::string, Function, TextHash, std::equal_to<>> filters;
    std::unordered_map<std::string, Value, TextHash, std::equal_to<>> globals;
    MethodHook method_hook;
    Loader loader;
    std::unordered_map<std::string, std::unique_ptr<Template>, TextHash, std::equal_to<>> templates;
    std::shared_ptr<TemplateMisses> misses;  // made at the first miss unless shared
};

// Variables of one level: a template's top level, a loop, a macro call, a with block. They
// keep the order they were set in (an imported module exports them so); a scope with more
// than a few gets an index, so that a template of many `set` lines stays linear.
struct Scope {
    std::shared_ptr<Scope> parent;
    const Map* context = nullptr;  // the render context, seen from roots that have it

    const Value* find_local(std::string_view name) const {
        if (!index_.empty()) {
            auto found = index_.find(name);
            return found == index_.end() ? nullptr : &vars_[found->second].second;
        }
        for (const auto& [key, value] : vars_) {
            if (key == name) return &value;
        }
        return nullptr;
    }
    void set(std::string_view name, Value value) {
        if (auto* slot = const_cast<Value*>(find_local(name))) {
            *slot = std::move(value);
            return;
        }
        vars_.emplace_back(name, std::move(value));
        if (!index_.empty()) {
            index_.emplace(name, vars_.size() - 1);
        } else if (vars_.size() > kIndexThreshold) {
            for (size_t i = 0; i < vars_.size(); ++i) index_.emplace(vars_[i].first, i);
        }
    }
    void clear() {
        vars_.clear();
        index_.clear();
    }
    // The variables in the order they were first set.
    const std::vector<std::pair<std::string_view, Value>>& vars() const { return vars_; }

private:
    static constexpr size_t kIndexThreshold = 8;
    // Names are views of template sources or literals, which outlive the rendering.
    std::vector<std::pair<std::string_view, Value>> vars_;
    std::unordered_map<std::string_view, size_t, TextHash, std::equal_to<>> index_;
};
using ScopePtr = std::shared_ptr<Scope>;

// Objects that can be called from a template.
class Callable : public Object {
public:
    bool is_callable() const override { return true; }
    virtual bool invoke(Renderer& renderer, Call& call, Value& out) = 0;
};

// The blocks of one inheritance chain: for each name, the overriding definitions, most
// derived first, with the template each comes from.
struct BlockChains {
    std::unordered_map<std::string_view, std::vector<std::pair<const Stmt*, const Template*>>,
                       TextHash, std::equal_to<>>
        chains;
};

class Renderer {
public:
    Renderer(Environment::State& env, const Map& context, WorkBudget& budget);
    ~Renderer();

    bool render_template(const Template& tpl, std::string& out);
    const Error& error() const { return error_; }

    // Errors: the first one wins; each returns false so callers can `return fail(...)`.
    bool fail(ErrorKind kind, std::string detail, uint32_t line);
    bool fail_undefined(const Value& value, uint32_t line);
    bool failed() const { return failed_; }
    bool charge(uint64_t units, uint32_t line);
    // A meter holding what is left of the budget, for a walk over a value; settle() takes what
    // the walk spent from the budget, and fails as charge() does when the meter ran dry.
    WorkMeter meter() const { return WorkMeter(budget_.left()); }
    bool settle(const WorkMeter& meter, uint32_t line);
    // Pays for hashing a map key: a long text by its bytes, a tuple by its parts, which may be
    // shared many times.
    bool charge_key(const Value& key, uint32_t line) { return charge(map_key_cost(key), line); }

    // Expressions (eval_expr.cpp).
    bool eval(const Expr& expr, const ScopePtr& scope, Value& out);
    bool eval_call(const Expr& expr, const ScopePtr& scope, Value& out,
                   const Value* caller = nullptr);
    bool get_attribute(const Value& object, std::string_view name, Value& out, uint32_t line);
    bool get_item(const Value& object, const Value& key, Value& out, uint32_t line);
    bool lookup_item(const Value& container, const Value& key, Value& out);
    bool truth(const Value& value, bool& out, uint32_t line);
    bool to_text(const Value& value, std::string& out, uint32_t line);
    bool check_defined(const Value& value, uint32_t line);
    bool call_value(const Value& callee, Call& call, Value& out, std::string_view name);
    bool apply_filter(std::string_view name, Call& call, Value& out);
    bool apply_test(std::string_view name, Call& call, bool& out);
    bool iterate(const Value& value, std::vector<Value>& items, uint32_t line);
    // The characters of a text, as a loop over it visits them; paid for before it is split.
    bool characters(std::string_view text, std::vector<Value>& out, uint32_t line);
    Value lookup_name(std::string_view name, const ScopePtr& scope) const;

    // Statements (renderer.cpp).
    bool render_body(const Body& body, const ScopePtr& scope, std::string& out);
    bool render_macro(const MacroDef& macro, const Template& tpl, const ScopePtr& closure,
                      Call& call, Value& out);
    bool render_loop_body(const Stmt& loop, const Value& iterable, const ScopePtr& scope,
                          size_t depth, std::string& out);
    bool render_block_at(std::string_view name, size_t index, const ScopePtr& scope,
                         std::string& out, uint32_t line);

    Environment::State& env() { return env_; }
    bool autoescape() const { return autoescape_; }
    UndefinedMode undefined_mode() const { return env_.undefined; }
    // Whether using this value is an error: an undefined value under strict mode.
    bool is_strict_undefined(const Value& value) const {
        return value.is_undefined() && env_.undefined == UndefinedMode::kStrict &&
               !value.is_lenient_undefined();
    }
    // Remembers a scope that closures may keep in a cycle with itself (a template's top level,
    // an imported module), so that the cycle is broken when the rendering ends.
    void keep_for_cleanup(ScopePtr scope) { captured_.push_back(std::move(scope)); }
    // Remembers a namespace, which a template can store inside itself.
    void keep_namespace(const std::shared_ptr<Object>& ns);
    // Called when a scope the renderer made goes out of use: macros defined in it hold it, and
    // it holds them. When nothing else refers to the scope, its variables are dropped to break
    // that cycle; when a macro escaped, the scope is kept for the final cleanup.
    void release_scope(const ScopePtr& scope);

    // Nested renderings (includes, macro calls, recursive loops, blocks).
    bool enter(uint32_t line);
    void leave() { --depth_; }

private:
    struct Frame {
        const Template* tpl = nullptr;
        BlockChains* blocks = nullptr;
        ScopePtr root;
        bool autoescape = false;
    };
    friend class FrameSwitch;

    bool render_stmt(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_if(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_for(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    // What a loop visits, as a list: the iterable itself when it is one and nothing filters it.
    bool loop_items(const Stmt& stmt, const Value& iterable, const ScopePtr& scope, Value& list);
    bool render_set(const Stmt& stmt, const ScopePtr& scope);
    bool render_set_block(const Stmt& stmt, const ScopePtr& scope);
    bool render_with(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_call_block(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_filter_block(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_autoescape(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_include(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool render_import(const Stmt& stmt, const ScopePtr& scope);
    bool render_extends(const Stmt& stmt, const ScopePtr& scope);
    bool render_block(const Stmt& stmt, const ScopePtr& scope, std::string& out);
    bool print_value(const Value& value, std::string& out, uint32_t line);
    bool assign(const Expr& target, const Value& value, const ScopePtr& scope);
    bool eval_with_body(const Expr& filter, Value body, const ScopePtr& scope, Value& out);
    bool render_inherited(const Template& tpl, const ScopePtr& root, BlockChains& chains,
                          std::string& out);
    bool check_stack(uint32_t line);
    bool make_module(const Template& tpl, bool with_context, const ScopePtr& scope, uint32_t line,
                     Map& exports);
    const Template* load(const Value& name, bool& missing, uint32_t line);
    Value character_value(std::string_view character);

    Environment::State& env_;
    const Map& context_;
    Error error_;
    bool failed_ = false;
    WorkBudget& budget_;
    size_t depth_ = 0;
    StackBudget stack_;
    Frame frame_;
    bool autoescape_ = false;
    const Template* extends_parent_ = nullptr;  // set once the current top level extends
    Value block_body_;                          // what a kBlockBody node evaluates to
    std::vector<ScopePtr> captured_;
    std::vector<std::weak_ptr<Object>> namespaces_;
    size_t compact_namespaces_at_ = 64;
    // One string value per character that texts were split into, shared by every place the
    // character takes, so that a list of a text's characters holds a value per character
    // instead of a string each. Characters of one byte (and bytes that are not UTF-8) by their
    // byte; longer ones by their bytes packed into a number.
    std::array<Value, 256> byte_characters_;
    std::unordered_map<uint32_t, Value, base::KeyedNumberHash> wide_characters_;
};

// Sets the renderer's current frame for a scope and restores the old one after.
class FrameSwitch {
public:
    FrameSwitch(Renderer& renderer, const Template* tpl, const ScopePtr& root, BlockChains* blocks);
    ~FrameSwitch();

private:
    Renderer& renderer_;
    Renderer::Frame saved_;
    bool saved_autoescape_;
    const Template* saved_parent_;
};

// Parses `source` into `out` under `name`; on failure fills `error` with the syntax error.
bool compile_template(std::string name, std::string source, Template& out, Error& error);

// Binary operators of the language (operators.cpp).
bool apply_binary(Renderer& renderer, Op op, const Value& left, const Value& right, Value& out,
                  uint32_t line);
// printf-style formatting as "%s-%d" % (a, b) and the format filter do it.
bool format_printf(Renderer& renderer, std::string_view format, const std::vector<Value>& args,
                   const Map* named, std::string& out, uint32_t line);

// The built-in filters, tests and globals, looked up by name (nullptr when unknown).
using BuiltinFunction = bool (*)(Call& call, Value& out);
BuiltinFunction find_builtin_filter(std::string_view name);
BuiltinFunction find_builtin_test(std::string_view name);
BuiltinFunction find_builtin_global(std::string_view name);

// Built-in methods of strings ("a".upper()); false when there is no such method.
bool find_string_method(std::string_view name, BuiltinFunction& out);

}  // namespace zelkor::jinja
