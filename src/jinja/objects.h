// The engine's own objects: native functions, macros, namespaces, the loop object and super().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "jinja/renderer.h"

namespace zelkor::jinja {

// Calls go straight to the stored Function and return its bool unchanged; the renderer argument is
// not used.
class NativeFunction : public Callable {
public:
    NativeFunction(std::string name, Function function)
        : name_(std::move(name)), function_(std::move(function)) {}
    std::string_view type_name() const override { return "function"; }
    bool invoke(Renderer&, Call& call, Value& out) override { return function_(call, out); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Function function_;
};

// Invoking hands the stored definition, template and closure scope to Renderer::render_macro,
// which produces the result.
class MacroObject : public Callable {
public:
    MacroObject(const MacroDef& macro, const Template& tpl, ScopePtr closure)
        : macro_(macro), tpl_(tpl), closure_(std::move(closure)) {}
    std::string_view type_name() const override { return "macro"; }
    bool get_attribute(std::string_view name, Value& out) const override;
    bool invoke(Renderer& renderer, Call& call, Value& out) override {
        return renderer.render_macro(macro_, tpl_, closure_, call, out);
    }
    void print(std::string& out, size_t depth, WorkMeter* meter) const override;
    const Scope* closure() const { return closure_.get(); }

private:
    // These two are references, not copies, so the MacroDef and Template must outlive this object
    // and every value that holds it.
    const MacroDef& macro_;
    const Template& tpl_;
    ScopePtr closure_;
};

class NamespaceObject : public Object {
public:
    std::string_view type_name() const override { return "namespace"; }
    bool get_attribute(std::string_view name, Value& out) const override;
    void print(std::string& out, size_t depth, WorkMeter* meter) const override;
    // Returns the map itself rather than a copy, so callers add or replace attributes in place.
    Map& attributes() { return attributes_; }

private:
    Map attributes_;
};

// Because it derives from enable_shared_from_this, the object must be owned by a std::shared_ptr
// before any member calls shared_from_this.
class LoopObject : public Callable, public std::enable_shared_from_this<LoopObject> {
public:
    LoopObject(Value items, size_t depth, const Stmt& loop, ScopePtr outer)
        : items_(std::move(items)), depth_(depth), loop_(loop), outer_(std::move(outer)) {}
    std::string_view type_name() const override { return "LoopContext"; }
    bool get_attribute(std::string_view name, Value& out) const override;
    bool invoke(Renderer& renderer, Call& call, Value& out) override;
    // index_ starts at zero and changes only through this setter.
    void set_index(size_t index) { index_ = index; }
    bool changed(Call& call, Value& out);

private:
    Value items_;  // a list, shared so that a kept loop object stays valid
    size_t index_ = 0;
    size_t depth_;
    // A reference to the for statement, so the statement tree must outlive the object.
    const Stmt& loop_;
    ScopePtr outer_;
    // Tells apart "nothing recorded yet" from a recorded value in last_changed_, so the first
    // value seen is not compared against an empty one.
    bool has_last_changed_ = false;
    Value last_changed_;
};

class SuperObject : public Callable {
public:
    SuperObject(std::string_view block, size_t index, ScopePtr scope)
        : block_(block), index_(index), scope_(std::move(scope)) {}
    std::string_view type_name() const override { return "super"; }
    bool invoke(Renderer& renderer, Call& call, Value& out) override;

private:
    // A view, so the text naming the block must outlive this object.
    std::string_view block_;
    size_t index_;
    ScopePtr scope_;
};

}  // namespace zelkor::jinja
