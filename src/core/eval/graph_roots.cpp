// Reference roots: the first step of every "${...}" in an expression tree.
#include <vector>

#include "core/eval/graph.h"

namespace zelkor::core {

namespace {

// Pending subtrees of one walk. The walk keeps its own stack so that a deep tree costs heap,
// not call frames.
using PendingExprs = std::vector<const Expr*>;

void push(PendingExprs& pending, const Box<Expr>& child) {
    if (child) pending.push_back(child.get());
}

void add_root(const PropertyAccess& access, NameSet& roots) {
    if (access.accessors.empty()) return;
    const PropertyAccessor& first = access.accessors.front();
    if (const auto* name = first.as<accessor::Name>()) {
        roots.insert(name->text);
    } else if (const auto* key = first.as<accessor::StringSubscript>()) {
        roots.insert(key->text);
    }
}

// Takes the roots held directly by `node` and queues its child expressions.
struct RootVisitor {
    NameSet& roots;
    PendingExprs& pending;

    void operator()(const expr::Null&) const {}
    void operator()(const expr::Bool&) const {}
    void operator()(const expr::Number&) const {}
    void operator()(const expr::String&) const {}
    void operator()(const expr::Interpolate& node) const {
        for (const InterpolationPart& part : node.parts) {
            if (part.access) add_root(*part.access, roots);
        }
    }
    void operator()(const expr::Symbol& node) const { add_root(node.access, roots); }
    void operator()(const expr::List& node) const {
        for (const Expr& item : node.items) pending.push_back(&item);
    }
    void operator()(const expr::Object& node) const {
        for (const expr::ObjectEntry& entry : node.entries) {
            pending.push_back(&entry.key);
            pending.push_back(&entry.value);
        }
    }
    // The token, version, plugin URL and return name are plain texts, never references.
    void operator()(const expr::Invoke& node) const {
        push(pending, node.arguments);
        push(pending, node.options.parent);
        push(pending, node.options.provider);
        push(pending, node.options.dependsOn);
    }
    void operator()(const expr::Join& node) const {
        push(pending, node.delimiter);
        push(pending, node.values);
    }
    void operator()(const expr::Select& node) const {
        push(pending, node.index);
        push(pending, node.values);
    }
    void operator()(const expr::Split& node) const {
        push(pending, node.delimiter);
        push(pending, node.source);
    }
    template <ExprKind K>
    void operator()(const expr::Unary<K>& node) const {
        push(pending, node.argument);
    }
    void operator()(const expr::Substring& node) const {
        push(pending, node.source);
        push(pending, node.start);
        push(pending, node.length);
    }
    void operator()(const expr::AssetArchive& node) const {
        for (const expr::AssetArchiveEntry& entry : node.entries) pending.push_back(&entry.value);
    }
    void operator()(const expr::Starlark& node) const { push(pending, node.input); }
};

}  // namespace

void collect_reference_roots(const Expr& expression, NameSet& roots) {
    PendingExprs pending{&expression};
    const RootVisitor visitor{roots, pending};
    while (!pending.empty()) {
        const Expr* next = pending.back();
        pending.pop_back();
        std::visit(visitor, next->node);
    }
}

}  // namespace zelkor::core
