// The syntax tree of a template: plain owned data, every list in document order, every name as
// the author wrote it. Copying a record copies the whole tree; nothing is shared.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/box.h"
#include "core/ast/expr.h"

namespace zelkor::core {

// A name-keyed entry (variables, outputs, properties, get state). Lists of these keep document
// order and duplicates.
struct NamedExpr {
    std::string name;
    Expr value;
    bool operator==(const NamedExpr&) const = default;
};

// One config entry or component input.
struct ConfigParameter {
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<Expr> default_;  // the `default` key
    std::optional<Expr> value;     // also the whole entry in the shorthand form
    Box<ConfigParameter> items;
    std::optional<bool> secret;

    bool operator==(const ConfigParameter&) const = default;
};

struct NamedConfigParameter {
    std::string name;
    ConfigParameter parameter;
    bool operator==(const NamedConfigParameter&) const = default;
};

// A resource's properties: a map (the default, also for a resource without `properties`) or a
// single expression when `properties` is not a mapping (boxed: that form is rare, and an inline
// Expr would widen every resource).
struct ResourceProperties {
    std::variant<std::vector<NamedExpr>, Box<Expr>> form;

    bool is_map() const { return form.index() == 0; }
    const std::vector<NamedExpr>* map() const { return std::get_if<0>(&form); }
    std::vector<NamedExpr>* map() { return std::get_if<0>(&form); }
    const Expr* single() const {
        const Box<Expr>* boxed = std::get_if<1>(&form);
        return boxed != nullptr ? boxed->get() : nullptr;
    }
    bool operator==(const ResourceProperties&) const = default;
};

struct ResourceGet {
    Expr id;  // Null when the block has no id
    std::vector<NamedExpr> state;
    bool operator==(const ResourceGet&) const = default;
};

// Durations as the user wrote them; never parsed.
struct CustomTimeouts {
    std::optional<std::string> create;
    std::optional<std::string> update;
    std::optional<std::string> delete_;  // the `delete` key
    bool operator==(const CustomTimeouts&) const = default;
};

// Every option optional; field names are the template keys. Every resource carries one of
// these while most set few options or none, so every option is boxed: an absent one costs a
// pointer, where an inline Expr would cost the size of the largest expression kind.
struct ResourceOptions {
    Box<std::vector<std::string>> additionalSecretOutputs;
    Box<Expr> aliases;
    Box<CustomTimeouts> customTimeouts;
    std::optional<bool> deleteBeforeReplace;
    Box<Expr> dependsOn;
    Box<std::vector<std::string>> ignoreChanges;
    Box<std::string> import_;  // the `import` key
    Box<Expr> parent;
    Box<Expr> protect;
    Box<Expr> provider;
    Box<Expr> providers;
    Box<std::string> version;
    Box<std::string> pluginDownloadURL;
    Box<std::vector<std::string>> replaceOnChanges;
    std::optional<bool> retainOnDelete;
    Box<Expr> replaceWith;
    Box<Expr> deletedWith;
    Box<std::vector<std::string>> hideDiffs;

    bool operator==(const ResourceOptions&) const = default;
};

// A template may declare a great many resources, so the rarely given parts are boxed.
struct TemplateResource {
    std::string logical_name;  // the mapping key under `resources`
    std::string type;          // the type token as written; empty when none is given
    Box<std::string> name;     // the physical name
    ResourceProperties properties;
    ResourceOptions options;
    Box<ResourceGet> get;
    std::optional<bool> defaultProvider;

    bool operator==(const TemplateResource&) const = default;
};

struct TemplateComponent {
    std::string key;  // the component's name: its mapping key under `components`
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<Expr> requiredversion;  // from the component's own `zelkor` block
    std::vector<NamedConfigParameter> inputs;
    std::vector<NamedExpr> variables;
    std::vector<TemplateResource> resources;
    std::vector<NamedExpr> outputs;

    bool operator==(const TemplateComponent&) const = default;
};

// One function of the starlark block. The system never runs the script.
struct StarlarkFunction {
    std::string name;
    std::string script;
    bool operator==(const StarlarkFunction&) const = default;
};

// One parsed template file, or the merge of a project's files. A default-constructed Template
// is the empty Template: every optional field absent, every list empty.
struct Template {
    std::optional<std::string> name;
    std::optional<std::string> namespace_;  // the `namespace` key
    std::optional<std::string> description;
    std::optional<Expr> requiredversion;  // `requiredVersion` in the top-level `zelkor` block
    std::vector<NamedConfigParameter> config;
    std::vector<NamedExpr> variables;
    std::vector<TemplateResource> resources;
    std::vector<NamedExpr> outputs;
    std::vector<TemplateComponent> components;
    std::vector<StarlarkFunction> starlark;

    bool operator==(const Template&) const = default;
};

}  // namespace zelkor::core
