// Statements: walking template bodies, scopes, includes, imports and inheritance.
#include "jinja/renderer.h"

#include <span>

#include "jinja/limits.h"
#include "jinja/objects.h"
#include "jinja/template_misses.h"

namespace zelkor::jinja {

namespace {

// Wraps rendered body text as a string value and passes along the autoescape setting that was in
// force while the body rendered.
Value body_value(std::string text, bool autoescape) {
    return Value::string(std::move(text), autoescape);
}

}  // namespace

// Saves the renderer's frame, autoescape flag and pending parent, then installs tpl's frame and
// tpl's own autoescape setting and clears the parent, so an extends inside tpl is tracked apart
// from any outer template. The destructor restores all three, so every return path puts the outer
// frame back, failures included.
FrameSwitch::FrameSwitch(Renderer& renderer, const Template* tpl, const ScopePtr& root,
                         BlockChains* blocks)
    : renderer_(renderer),
      saved_(renderer.frame_),
      saved_autoescape_(renderer.autoescape_),
      saved_parent_(renderer.extends_parent_) {
    renderer.frame_ = {tpl, blocks, root, tpl->autoescape};
    renderer.autoescape_ = tpl->autoescape;
    renderer.extends_parent_ = nullptr;
}

FrameSwitch::~FrameSwitch() {
    renderer_.frame_ = std::move(saved_);
    renderer_.autoescape_ = saved_autoescape_;
    renderer_.extends_parent_ = saved_parent_;
}

// Only references are kept: the environment, the context and the budget must outlive the renderer.
Renderer::Renderer(Environment::State& env, const Map& context, WorkBudget& budget)
    : env_(env), context_(context), budget_(budget) {}

Renderer::~Renderer() {
    // Closures and namespaces can refer to the scopes that hold them; emptying them here
    // breaks those cycles so that everything of this rendering is freed.
    for (auto& scope : captured_) {
        // Clearing the variables drops the macros and namespaces held there, and resetting the
        // parent cuts the link to outer scopes.
        scope->clear();
        scope->parent.reset();
    }
    // Namespaces are held weakly, so only those still alive are emptied.
    for (auto& weak : namespaces_) {
        if (auto object = weak.lock()) static_cast<NamespaceObject&>(*object).attributes() = Map();
    }
}

// Expired entries are dropped only when the list reaches its threshold, which is then reset to
// twice what remains, but at least 64: if 70 of 100 entries have expired, 30 stay and the next
// compaction comes at 64; if 50 stay it comes at 100. Each push stays amortised constant.
void Renderer::keep_namespace(const std::shared_ptr<Object>& ns) {
    if (namespaces_.size() >= compact_namespaces_at_) {
        std::erase_if(namespaces_, [](const auto& weak) { return weak.expired(); });
        compact_namespaces_at_ = std::max<size_t>(64, namespaces_.size() * 2);
    }
    namespaces_.push_back(ns);
}

// A macro defined in a scope holds that scope as its closure, so each keeps the other alive. If
// such a macro's value is shared elsewhere it may still be called, so the scope goes to
// keep_for_cleanup for the destructor. Otherwise the scope is emptied only when its owners are the
// caller's handle plus one per own macro: with two such macros a use count of 3 clears it, while 4
// means another owner still needs the variables.
void Renderer::release_scope(const ScopePtr& scope) {
    long own_macros = 0;
    for (const auto& [name, value] : scope->vars()) {
        if (!value.is_object()) continue;
        const auto* macro = dynamic_cast<const MacroObject*>(&value.as_object());
        if (macro == nullptr || macro->closure() != scope.get()) continue;
        if (value.share_count() > 1) {
            keep_for_cleanup(scope);
            return;
        }
        ++own_macros;
    }
    if (own_macros > 0 && scope.use_count() == 1 + own_macros) scope->clear();
}

// Keeps only the first error, tagged with the name of the current frame's template; returning
// false lets callers write "return fail(...)".
bool Renderer::fail(ErrorKind kind, std::string detail, uint32_t line) {
    if (!failed_) {
        failed_ = true;
        error_.kind = kind;
        error_.detail = std::move(detail);
        error_.line = line;
        error_.template_name = frame_.tpl != nullptr ? frame_.tpl->name : std::string();
    }
    return false;
}

// The value's own hint, when it has one, becomes the message.
bool Renderer::fail_undefined(const Value& value, uint32_t line) {
    std::string_view hint = value.undefined_hint();
    return fail(ErrorKind::kUndefinedValue, hint.empty() ? "value is undefined" : std::string(hint),
                line);
}

// Every unit of work is drawn from the budget of the whole rendering; an overrun becomes a limit
// error that names the budget's total.
bool Renderer::charge(uint64_t units, uint32_t line) {
    if (budget_.spend(units)) return true;
    return fail(ErrorKind::kLimitExceeded,
                std::string("rendering exceeded its work budget of ") +
                    std::to_string(budget_.total()) + " units",
                line);
}

// A dry meter stopped before its work finished, so the true cost is unknown and the largest amount
// is charged to make it a budget failure; a meter that finished pays what it spent.
bool Renderer::settle(const WorkMeter& meter, uint32_t line) {
    if (meter.dry()) return charge(UINT64_MAX, line);
    return charge(meter.spent(), line);
}

// Checks the depth limit, the stack and a fixed charge before counting the level. depth_ grows
// only on success, so callers call leave() only after enter() returned true, and every return
// after that point needs a leave().
bool Renderer::enter(uint32_t line) {
    if (depth_ >= kMaxRenderDepth) {
        return fail(ErrorKind::kLimitExceeded,
                    "recursion too deep: more than " + std::to_string(kMaxRenderDepth) +
                        " nested includes, macro calls or blocks",
                    line);
    }
    if (!check_stack(line) || !charge(kNestedRenderingUnits, line)) return false;
    ++depth_;
    return true;
}

// The root scope reads from the caller's context and goes into captured_, so the destructor can
// break cycles through it. Each rendering starts with empty block chains.
bool Renderer::render_template(const Template& tpl, std::string& out) {
    auto root = std::make_shared<Scope>();
    root->context = &context_;
    captured_.push_back(root);
    BlockChains chains;
    return render_inherited(tpl, root, chains, out);
}

// Registers the template's blocks before its body runs, then renders its parent with the same root
// and chains. Children register first, so in each chain the most derived definition leads and each
// parent's follows: with child extending base, chain "x" holds [child's x, base's x]. Each step up
// counts as one nesting level, on the line of the first statement, or 0 for an empty body.
bool Renderer::render_inherited(const Template& tpl, const ScopePtr& root, BlockChains& chains,
                                std::string& out) {
    FrameSwitch frame(*this, &tpl, root, &chains);
    for (const Stmt* block : tpl.blocks) {
        // Filing a block hashes its name, so the name's length is charged.
        if (!charge(scan_units(block->text.size()), block->line)) return false;
        chains.chains[block->text].emplace_back(block, &tpl);
    }
    std::string discarded;
    for (const StmtPtr& stmt : tpl.body) {
        // Once a template extends another, its own output is dropped; only its blocks and
        // assignments matter.
        if (!render_stmt(*stmt, root, extends_parent_ != nullptr ? discarded : out)) return false;
        // The buffer is cleared after every statement, so discarded output never piles up.
        discarded.clear();
    }
    // An extends statement in this body set extends_parent_; this frame keeps it until the
    // function returns.
    const Template* parent = extends_parent_;
    if (parent == nullptr) return true;
    if (!enter(tpl.body.empty() ? 0 : tpl.body.front()->line)) return false;
    const bool ok = render_inherited(*parent, root, chains, out);
    leave();
    return ok;
}

// Stops at the first statement that fails; that error is already recorded.
bool Renderer::render_body(const Body& body, const ScopePtr& scope, std::string& out) {
    for (const StmtPtr& stmt : body) {
        if (!render_stmt(*stmt, scope, out)) return false;
    }
    return true;
}

// Each statement costs one unit and a stack check; literal data also costs one unit per byte it
// writes.
bool Renderer::render_stmt(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    if (!charge(1, stmt.line) || !check_stack(stmt.line)) return false;
    switch (stmt.kind) {
        case StmtKind::kData:
            if (!charge(stmt.text.size(), stmt.line)) return false;
            out += stmt.text;
            return true;
        case StmtKind::kPrint: {
            Value value;
            return eval(*stmt.expr, scope, value) && print_value(value, out, stmt.line);
        }
        case StmtKind::kIf:
            return render_if(stmt, scope, out);
        case StmtKind::kFor:
            return render_for(stmt, scope, out);
        case StmtKind::kSet:
            return render_set(stmt, scope);
        case StmtKind::kSetBlock:
            return render_set_block(stmt, scope);
        case StmtKind::kWith:
            return render_with(stmt, scope, out);
        case StmtKind::kMacro: {
            // A macro definition captures the current scope and template, which makes the
            // macro-to-scope cycle that release_scope looks for, and is bound under its name in
            // that scope.
            auto macro = std::make_shared<MacroObject>(*stmt.parts().macro, *frame_.tpl, scope);
            scope->set(stmt.parts().macro->name, Value::object(std::move(macro)));
            return true;
        }
        case StmtKind::kCallBlock:
            return render_call_block(stmt, scope, out);
        case StmtKind::kFilterBlock:
            return render_filter_block(stmt, scope, out);
        case StmtKind::kAutoescape:
            return render_autoescape(stmt, scope, out);
        case StmtKind::kInclude:
            return render_include(stmt, scope, out);
        case StmtKind::kImport:
        case StmtKind::kFromImport:
            return render_import(stmt, scope);
        case StmtKind::kExtends:
            return render_extends(stmt, scope);
        case StmtKind::kBlock:
            return render_block(stmt, scope, out);
    }
    return true;
}

// An undefined value prints nothing unless it is strictly undefined, which fails. A string is
// escaped when autoescape is on and the value is not marked safe, and the charge is the bytes
// actually written, so escaping that lengthens the text costs more.
bool Renderer::print_value(const Value& value, std::string& out, uint32_t line) {
    if (value.is_undefined()) {
        return is_strict_undefined(value) ? fail_undefined(value, line) : true;
    }
    const size_t before = out.size();
    if (value.is_string()) {
        if (autoescape_ && !value.is_safe()) {
            append_html_escaped(out, value.as_string());
        } else {
            out += value.as_string();
        }
        return charge(out.size() - before, line);
    }
    // A container can share its parts many times over: its text is checked against the budget
    // while it is written, so that writing stops before the text outgrows it; paid below.
    WorkMeter meter = this->meter();
    if (autoescape_) {
        std::string text;
        append_text(text, value, &meter);
        // With autoescape on, the text is built in a separate string and escaped into out only if
        // the meter held.
        if (!meter.dry()) append_html_escaped(out, text);
    } else {
        append_text(out, value, &meter);
    }
    if (meter.dry()) {
        // Any output written before the meter ran dry is cut off, so a failed print leaves out as
        // it was.
        out.resize(before);
        return settle(meter, line);
    }
    return charge(out.size() - before, line);
}

// Conditions are tried in order and the first true branch is rendered; later conditions are not
// evaluated. With no true branch the else body is rendered, which may be empty. Branches render in
// the same scope, so a set inside an if stays visible after it.
bool Renderer::render_if(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    for (const IfBranch& branch : stmt.parts().branches) {
        Value condition;
        bool taken = false;
        if (!eval(*branch.condition, scope, condition) ||
            !truth(condition, taken, branch.condition->line)) {
            return false;
        }
        if (taken) return render_body(branch.body, scope, out);
    }
    return render_body(stmt.parts().else_body, scope, out);
}

// A loop written in the template starts at depth 1.
bool Renderer::render_for(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    Value iterable;
    if (!eval(*stmt.expr, scope, iterable)) return false;
    return render_loop_body(stmt, iterable, scope, 1, out);
}

// Produces the list that the loop runs over, applying the loop's condition if it has one.
bool Renderer::loop_items(const Stmt& stmt, const Value& iterable, const ScopePtr& scope,
                          Value& list) {
    if (iterable.is_sequence() && !stmt.parts().condition) {
        // A list or tuple is looped over as it stands: a copy of its items would double it.
        if (!charge(iterable.items().size(), stmt.expr->line)) return false;
        list = iterable;
        return true;
    }
    // Other iterables are expanded into a vector; a filtered loop, as in "for x in xs if x > 0",
    // then keeps only the items whose condition holds.
    std::vector<Value> items;
    if (!iterate(iterable, items, stmt.expr->line)) return false;
    if (stmt.parts().condition) {
        // The condition runs in a scratch scope below the loop's scope, cleared before each item,
        // so it sees the loop target but no loop object; each item tested costs one unit.
        auto filter_scope = std::make_shared<Scope>();
        filter_scope->parent = scope;
        std::vector<Value> kept;
        for (Value& item : items) {
            bool keep = false;
            Value condition;
            filter_scope->clear();
            if (!charge(1, stmt.line) || !assign(*stmt.parts().target, item, filter_scope) ||
                !eval(*stmt.parts().condition, filter_scope, condition) ||
                !truth(condition, keep, stmt.parts().condition->line)) {
                return false;
            }
            if (keep) kept.push_back(std::move(item));
        }
        items = std::move(kept);
    }
    list = Value::list(std::move(items));
    return true;
}

// An empty list, after any filtering, renders the else body instead. One loop object serves every
// iteration, and set_index moves it to the current item before that item's body runs.
bool Renderer::render_loop_body(const Stmt& stmt, const Value& iterable, const ScopePtr& scope,
                                size_t depth, std::string& out) {
    Value list;
    if (!loop_items(stmt, iterable, scope, list)) return false;
    if (list.items().empty()) return render_body(stmt.parts().else_body, scope, out);
    auto loop = std::make_shared<LoopObject>(list, depth, stmt, scope);
    const Value loop_value = Value::object(loop);
    const auto& values = list.items();
    for (size_t i = 0; i < values.size(); ++i) {
        // Each iteration gets its own scope: what the body sets does not carry over to the
        // next iteration, as users of the language expect.
        auto iteration = std::make_shared<Scope>();
        iteration->parent = scope;
        iteration->set("loop", loop_value);
        loop->set_index(i);
        const bool ok = charge(kLoopIterationUnits, stmt.line) &&
                        assign(*stmt.parts().target, values[i], iteration) &&
                        render_body(stmt.parts().body, iteration, out);
        // The scope is released before a failure is returned too, so macros defined in the body do
        // not keep the iteration's scope alive.
        release_scope(iteration);
        if (!ok) return false;
    }
    return true;
}

// Every target costs the length of its name. Tuples unpack item by item and the counts must match:
// "a, b" from [1, 2, 3] fails with "too many values to unpack (expected 2)", and from [1] with
// "not enough values to unpack (expected 2, got 1)".
bool Renderer::assign(const Expr& target, const Value& value, const ScopePtr& scope) {
    // The name is hashed or compared where it is stored.
    if (!charge(scan_units(target.name.size()), target.line)) return false;
    switch (target.kind) {
        case ExprKind::kName:
            scope->set(target.name, value);
            return true;
        case ExprKind::kTuple: {
            std::vector<Value> items;
            if (!iterate(value, items, target.line)) return false;
            if (items.size() != target.items.size()) {
                return fail(ErrorKind::kInvalidOperation,
                            items.size() > target.items.size()
                                ? std::string("too many values to unpack (expected ") +
                                      std::to_string(target.items.size()) + ")"
                                : std::string("not enough values to unpack (expected ") +
                                      std::to_string(target.items.size()) + std::string(", got ") +
                                      std::to_string(items.size()) + ")",
                            target.line);
            }
            for (size_t i = 0; i < items.size(); ++i) {
                if (!assign(*target.items[i], items[i], scope)) return false;
            }
            return true;
        }
        case ExprKind::kGetAttr: {
            // An attribute target is "ns.attr": the holder is looked up by name and must be a
            // namespace object, and the stored value is checked against the nesting limit.
            const Value holder = lookup_name(target.left->name, scope);
            auto* ns =
                holder.is_object() ? dynamic_cast<NamespaceObject*>(&holder.as_object()) : nullptr;
            if (ns == nullptr) {
                return fail(ErrorKind::kInvalidOperation,
                            std::string("cannot assign attribute on non-namespace object '") +
                                std::string(target.left->name) + "'",
                            target.line);
            }
            if (value.depth() >= kMaxValueDepth) {
                return fail(ErrorKind::kLimitExceeded, "value nested too deeply", target.line);
            }
            // The attribute's name is made a string to be kept.
            if (!charge(1, target.line)) return false;
            ns->attributes().set(Value::string(std::string(target.name)), value);
            return true;
        }
        default:
            // Any other expression kind is rejected as a syntax error.
            return fail(ErrorKind::kSyntax, "cannot assign to this expression", target.line);
    }
}

// The whole value is evaluated before any name is assigned, so "set a, b = b, a" swaps the two.
bool Renderer::render_set(const Stmt& stmt, const ScopePtr& scope) {
    Value value;
    return eval(*stmt.expr, scope, value) && assign(*stmt.parts().target, value, scope);
}

// Installs the rendered body as block_body_ while the filter expression is evaluated, then puts
// the previous one back, so nested filter blocks each see their own body.
bool Renderer::eval_with_body(const Expr& filter, Value body, const ScopePtr& scope, Value& out) {
    Value saved = std::move(block_body_);
    block_body_ = std::move(body);
    const bool ok = eval(filter, scope, out);
    block_body_ = std::move(saved);
    return ok;
}

// The body renders into its own text in the current scope, is filtered if a filter is given, and
// is assigned to the target as one string.
bool Renderer::render_set_block(const Stmt& stmt, const ScopePtr& scope) {
    std::string text;
    if (!render_body(stmt.parts().body, scope, text)) return false;
    Value value = body_value(std::move(text), autoescape_);
    if (stmt.parts().filter && !eval_with_body(*stmt.parts().filter, value, scope, value))
        return false;
    return assign(*stmt.parts().target, value, scope);
}

// Values are evaluated in the outer scope and assigned in the inner one, so in "with a = 1, b = a"
// b gets the outer a, not 1. The inner scope is released whether or not the body succeeds.
bool Renderer::render_with(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    auto inner = std::make_shared<Scope>();
    inner->parent = scope;
    for (const auto& [target, expr] : stmt.parts().assignments) {
        Value value;
        if (!eval(*expr, scope, value) || !assign(*target, value, inner)) return false;
    }
    const bool ok = render_body(stmt.parts().body, inner, out);
    release_scope(inner);
    return ok;
}

// The call block's body becomes a macro object that captures the current scope and is passed to
// the call as its caller; the call's result is printed like any other value.
bool Renderer::render_call_block(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    Value caller =
        Value::object(std::make_shared<MacroObject>(*stmt.parts().macro, *frame_.tpl, scope));
    Value result;
    if (!eval_call(*stmt.expr, scope, result, &caller)) return false;
    return print_value(result, out, stmt.line);
}

// The body is rendered first, then passed to the filter, and the filtered value is printed under
// the current autoescape setting.
bool Renderer::render_filter_block(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    std::string text;
    if (!render_body(stmt.parts().body, scope, text)) return false;
    Value result;
    if (!eval_with_body(*stmt.parts().filter, body_value(std::move(text), autoescape_), scope,
                        result)) {
        return false;
    }
    return print_value(result, out, stmt.line);
}

// The setting is taken as a truth value, and the previous one is restored even when the body
// fails.
bool Renderer::render_autoescape(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    Value setting;
    bool on = false;
    if (!eval(*stmt.expr, scope, setting) || !truth(setting, on, stmt.line)) return false;
    const bool saved = autoescape_;
    autoescape_ = on;
    const bool ok = render_body(stmt.parts().body, scope, out);
    autoescape_ = saved;
    return ok;
}

// There are three outcomes: a template; null with missing set when the name is not found; or null
// with missing clear when an error has been recorded. A name that misses is remembered in
// env_.misses and a compiled template in env_.templates, so neither goes back to the loader; a
// template that fails to compile is not kept.
const Template* Renderer::load(const Value& name, bool& missing, uint32_t line) {
    missing = false;
    if (name.is_undefined()) {
        fail_undefined(name, line);
        return nullptr;
    }
    if (!name.is_string()) {
        fail(ErrorKind::kInvalidOperation,
             std::string("template name must be a string, not ") + std::string(type_name(name)),
             line);
        return nullptr;
    }
    const std::string_view key = name.as_string();
    // No file path is this long: such a name is missing before it is copied or hashed.
    if (key.size() > kMaxTemplateNameBytes) {
        missing = true;
        return nullptr;
    }
    // Looked up among the templates already loaded or already missed: a hash of the name.
    if (!charge(1 + scan_units(key.size()), line)) return nullptr;
    auto found = env_.templates.find(key);
    if (found != env_.templates.end()) return found->second.get();
    if (!env_.loader || (env_.misses && env_.misses->contains(key))) {
        missing = true;
        return nullptr;
    }
    // The loader walks the file system, at a cost that grows with the name.
    if (!charge(kPathWalkUnits + kPathWalkUnitsPerByte * key.size(), line)) return nullptr;
    std::optional<std::string> source = env_.loader(key);
    if (!source) {
        // The set of misses is created at the first miss.
        if (!env_.misses) env_.misses = std::make_shared<TemplateMisses>();
        env_.misses->add(key);
        missing = true;
        return nullptr;
    }
    if (!charge(kCompileUnitsPerByte * source->size(), line)) return nullptr;
    auto tpl = std::make_unique<Template>();
    Error error;
    // A compile error is copied into the renderer's error only if no error was recorded yet.
    if (!compile_template(std::string(key), std::move(*source), *tpl, error)) {
        if (!failed_) {
            failed_ = true;
            error_ = std::move(error);
        }
        return nullptr;
    }
    const Template* result = tpl.get();
    // The map owns each template through a unique_ptr, so the returned pointer stays valid for as
    // long as the environment keeps the template.
    env_.templates.emplace(std::string(key), std::move(tpl));
    return result;
}

// The name may be a list or tuple of candidates, tried in order: the first that loads is rendered,
// and a candidate that fails with an error, such as a number, stops the include. With "ignore
// missing" nothing is written when every candidate misses; otherwise one name is reported alone
// and several are reported as "a, b".
bool Renderer::render_include(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    Value names;
    if (!eval(*stmt.expr, scope, names)) return false;
    const std::span<const Value> candidates =
        names.is_sequence() ? std::span<const Value>(names.items()) : std::span(&names, 1);
    const Template* tpl = nullptr;
    for (const Value& name : candidates) {
        bool missing = false;
        tpl = load(name, missing, stmt.line);
        if (tpl != nullptr) break;
        if (!missing) return false;
    }
    if (tpl == nullptr) {
        if (stmt.parts().ignore_missing) return true;
        // Every candidate missed, so each is a string; the list of them is paid for as it grows.
        std::string listed;
        for (const Value& name : candidates) {
            if (!charge(name.as_string().size() + 2, stmt.line)) return false;
            if (!listed.empty()) listed += ", ";
            listed += name.as_string();
        }
        return fail(
            ErrorKind::kTemplateNotFound,
            candidates.size() == 1 ? listed : "none of the templates given were found: " + listed,
            stmt.line);
    }
    // The included template gets its own root, linked to the current scope only with context, and
    // its own block chains, so its blocks do not mix with the includer's.
    auto root = std::make_shared<Scope>();
    if (stmt.parts().with_context) root->parent = scope;
    if (!enter(stmt.line)) return false;
    BlockChains chains;
    const bool ok = render_inherited(*tpl, root, chains, out);
    leave();
    release_scope(root);
    return ok;
}

// Renders the template with its output dropped and exports every top-level name in its root scope
// except those that start with '_', such as "_helper". The root goes into captured_, since
// exported macros keep it alive after this returns.
bool Renderer::make_module(const Template& tpl, bool with_context, const ScopePtr& scope,
                           uint32_t line, Map& exports) {
    auto root = std::make_shared<Scope>();
    if (with_context) root->parent = scope;
    captured_.push_back(root);
    if (!enter(line)) return false;
    std::string discarded;
    BlockChains chains;
    const bool ok = render_inherited(tpl, root, chains, discarded);
    leave();
    if (!ok) return false;
    for (const auto& [name, value] : root->vars()) {
        if (!name.starts_with('_')) exports.set(Value::string(std::string(name)), value);
    }
    return true;
}

// A plain import binds a map of all exports to the alias. "from ... import" binds each requested
// name, and a name the module does not export becomes an undefined value that carries a message,
// instead of failing here.
bool Renderer::render_import(const Stmt& stmt, const ScopePtr& scope) {
    Value name;
    if (!eval(*stmt.expr, scope, name)) return false;
    bool missing = false;
    const Template* tpl = load(name, missing, stmt.line);
    if (tpl == nullptr) {
        return missing ? fail(ErrorKind::kTemplateNotFound, jinja::to_text(name), stmt.line)
                       : false;
    }
    Map exports;
    if (!make_module(*tpl, stmt.parts().with_context, scope, stmt.line, exports)) return false;
    if (stmt.kind == StmtKind::kImport) {
        scope->set(stmt.parts().alias, Value::map(std::move(exports)));
        return true;
    }
    for (const ImportName& entry : stmt.parts().names) {
        const Value* value = exports.find(entry.name);
        scope->set(entry.alias,
                   value != nullptr
                       ? *value
                       : Value::undefined("the template '" + tpl->name +
                                          std::string("' does not export the requested name '") +
                                          std::string(entry.name) + "'"));
    }
    return true;
}

// Only records the parent; render_inherited renders it after this template's body. FrameSwitch
// clears extends_parent_ for each template, so only a second extends in the same template fails
// here.
bool Renderer::render_extends(const Stmt& stmt, const ScopePtr& scope) {
    if (extends_parent_ != nullptr) {
        return fail(ErrorKind::kInvalidOperation, "extended multiple times", stmt.line);
    }
    Value name;
    if (!eval(*stmt.expr, scope, name)) return false;
    bool missing = false;
    const Template* parent = load(name, missing, stmt.line);
    if (parent == nullptr) {
        return missing ? fail(ErrorKind::kTemplateNotFound, jinja::to_text(name), stmt.line)
                       : false;
    }
    extends_parent_ = parent;
    return true;
}

// In a template that extends another, block statements write nothing, since their definitions are
// already in the chains; otherwise the most derived definition, at index 0, is rendered.
bool Renderer::render_block(const Stmt& stmt, const ScopePtr& scope, std::string& out) {
    if (extends_parent_ != nullptr || frame_.blocks == nullptr) return true;
    return render_block_at(stmt.text, 0, scope, out, stmt.line);
}

// Renders definition `index` of the named chain. The super object bound in the block gets index +
// 1, so super() renders the next definition up and fails past the last one. A required block fails
// when the definition at index 0 is its own, meaning no child overrode it. Scoped blocks see the
// scope where the block statement runs, such as loop variables, while others see only the root.
// The body runs in the defining template's frame with the same root and chains.
bool Renderer::render_block_at(std::string_view name, size_t index, const ScopePtr& scope,
                               std::string& out, uint32_t line) {
    if (!charge(scan_units(name.size()), line)) return false;
    auto found = frame_.blocks->chains.find(name);
    if (found == frame_.blocks->chains.end() || index >= found->second.size()) {
        return fail(ErrorKind::kInvalidOperation,
                    std::string("no parent block called '") + std::string(name) + "'", line);
    }
    const auto& [block, tpl] = found->second[index];
    if (block->parts().required && index == 0) {
        return fail(ErrorKind::kInvalidOperation,
                    std::string("required block '") + std::string(name) + "' not found", line);
    }
    if (!enter(line)) return false;
    auto block_scope = std::make_shared<Scope>();
    block_scope->parent = block->parts().scoped ? scope : frame_.root;
    block_scope->set("super", Value::object(std::make_shared<SuperObject>(found->first, index + 1,
                                                                          block_scope->parent)));
    bool ok = false;
    {
        FrameSwitch frame(*this, tpl, frame_.root, frame_.blocks);
        ok = render_body(block->parts().body, block_scope, out);
    }
    leave();
    release_scope(block_scope);
    return ok;
}

// Positional arguments bind in order, and extra ones are allowed only when the body uses varargs.
// Keywords bind to parameters by name; a parameter given twice fails, "caller" is accepted only
// when the body uses it, and any other unknown keyword goes to kwargs or fails. Every failure path
// calls leave() to undo enter().
bool Renderer::render_macro(const MacroDef& macro, const Template& tpl, const ScopePtr& closure,
                            Call& call, Value& out) {
    if (!enter(call.line())) return false;
    auto scope = std::make_shared<Scope>();
    scope->parent = closure;
    const size_t given = call.args.size();
    if (given > macro.params.size() && !macro.uses_varargs) {
        leave();
        return fail(ErrorKind::kTooManyArguments,
                    std::string("macro '") + std::string(macro.name) +
                        std::string("' takes not more than ") +
                        std::to_string(macro.params.size()) + " argument(s)",
                    call.line());
    }
    std::vector<bool> bound(macro.params.size(), false);
    for (size_t i = 0; i < given && i < macro.params.size(); ++i) {
        scope->set(macro.params[i].name, call.args[i]);
        bound[i] = true;
    }
    // Parameters by name, once a macro has more than a few, so that binding n keywords to n
    // parameters stays linear.
    std::unordered_map<std::string_view, size_t, TextHash, std::equal_to<>> param_index;
    // With more than eight parameters and at least one keyword, a name index replaces the linear
    // scan; both return params.size() for an unknown name.
    if (macro.params.size() > 8 && !call.keywords.empty()) {
        for (size_t i = 0; i < macro.params.size(); ++i) {
            param_index.emplace(macro.params[i].name, i);
        }
    }
    auto param_named = [&](std::string_view name) {
        if (!param_index.empty()) {
            auto found = param_index.find(name);
            return found == param_index.end() ? macro.params.size() : found->second;
        }
        size_t i = 0;
        while (i < macro.params.size() && macro.params[i].name != name) ++i;
        return i;
    };
    Map extra_keywords;
    for (auto& [name, value] : call.keywords) {
        const size_t i = param_named(name);
        if (i < macro.params.size()) {
            if (bound[i]) {
                leave();
                return fail(ErrorKind::kTooManyArguments,
                            std::string("macro '") + std::string(macro.name) +
                                "' got multiple values for argument '" + name + "'",
                            call.line());
            }
            scope->set(macro.params[i].name, value);
            bound[i] = true;
        } else if (name == "caller" && macro.uses_caller) {
            scope->set("caller", value);
        } else if (macro.uses_kwargs) {
            extra_keywords.set(Value::string(name), value);
        } else {
            leave();
            return fail(ErrorKind::kTooManyArguments,
                        std::string("macro '") + std::string(macro.name) +
                            "' takes no keyword argument '" + name + "'",
                        call.line());
        }
    }
    // Defaults run after all explicit arguments, in parameter order, in the macro's own scope and
    // template, so "macro m(a, b=a)" gives b the value of a. A parameter with neither an argument
    // nor a default becomes undefined with a message.
    FrameSwitch frame(*this, &tpl, frame_.root, frame_.blocks);
    for (size_t i = 0; i < macro.params.size(); ++i) {
        if (bound[i]) continue;
        const MacroParam& param = macro.params[i];
        Value value =
            Value::undefined("parameter '" + std::string(param.name) + "' was not provided");
        if (param.default_value && !eval(*param.default_value, scope, value)) {
            leave();
            return false;
        }
        scope->set(param.name, std::move(value));
    }
    if (macro.uses_varargs) {
        std::vector<Value> rest;
        for (size_t i = macro.params.size(); i < given; ++i) rest.push_back(call.args[i]);
        scope->set("varargs", Value::tuple(std::move(rest)));
    }
    if (macro.uses_kwargs) scope->set("kwargs", Value::map(std::move(extra_keywords)));
    // A body that uses caller but was called without one gets an undefined caller.
    if (macro.uses_caller && scope->find_local("caller") == nullptr) {
        scope->set("caller", Value::undefined("'caller' is undefined"));
    }
    std::string text;
    const bool ok = render_body(macro.body, scope, text);
    leave();
    release_scope(scope);
    if (!ok) return false;
    // The result is the rendered text, tagged with the autoescape setting of the macro's own
    // template.
    out = body_value(std::move(text), tpl.autoescape);
    return true;
}

}  // namespace zelkor::jinja
