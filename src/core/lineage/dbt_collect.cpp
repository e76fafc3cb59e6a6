// Collecting the dbt projects, macros and models of one template body from what the template
// states; models come second because their context may name any project of the body.
#include <string>
#include <utility>

#include "core/lineage/dbt.h"
#include "core/lineage/dbt_text.h"
#include "core/lineage/properties.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

// Gives the part of the type token after "vexa:dbt:" for each kind; the empty text after the
// switch is reached only by a value that is not one of the three enumerators.
std::string_view dbt_kind_name(DbtKind kind) {
    switch (kind) {
        case DbtKind::Project:
            return "Project";
        case DbtKind::Macro:
            return "Macro";
        case DbtKind::Model:
            return "Model";
    }
    return {};
}

std::optional<std::string> static_text(const Expr& expression, const StaticScope& variables) {
    return resolve_static_string(expression, variables);
}

// Null when the property is absent or is not an object literal, so callers treat a list or a
// reference there as if nothing were given.
const expr::Object* object_at(const TemplateResource& resource, std::string_view path) {
    const Expr* value = property_at_path(resource.properties, path);
    return value ? value->as<expr::Object>() : nullptr;
}

// A key that is not a string literal gives null, and every caller then passes that entry over.
const std::string* string_key(const expr::ObjectEntry& entry) {
    const auto* key = entry.key.as<expr::String>();
    return key ? &key->value : nullptr;
}

// The first matching entry wins here, while the maps filled by insert_or_assign keep the last one.
const Expr* first_entry_value(const expr::Object& object, std::string_view key) {
    for (const expr::ObjectEntry& entry : object.entries) {
        const std::string* text = string_key(entry);
        if (text && *text == key) return &entry.value;
    }
    return nullptr;
}

// The static texts of a list literal's elements; elements without one are passed over.
std::vector<std::string> static_texts_of_list(const Expr* value, const StaticScope& variables) {
    std::vector<std::string> texts;
    const auto* list = value ? value->as<expr::List>() : nullptr;
    if (!list) return texts;
    for (const Expr& item : list->items) {
        // An element that does not resolve is dropped, so the ones after it move up: for args
        // ["a", ${x}, "c"] the list is ["a", "c"], and a macro call's second positional argument
        // binds to "c".
        if (auto text = static_text(item, variables)) texts.push_back(std::move(*text));
    }
    return texts;
}

// The first step of a reference that is exactly one "${...}" with at least one step.
std::optional<std::string> referenced_name(const Expr& value) {
    const auto* symbol = value.as<expr::Symbol>();
    if (!symbol || symbol->access.accessors.empty()) return std::nullopt;
    const PropertyAccessor& first = symbol->access.accessors.front();
    // For ${proj.outputs} this gives "proj"; a string subscript counts the same, and any other
    // kind of first accessor gives none.
    if (const auto* name = first.as<accessor::Name>()) return name->text;
    if (const auto* key = first.as<accessor::StringSubscript>()) return key->text;
    return std::nullopt;
}

// "gcpProject" is asked before "project". A source whose dataset is not a static string is dropped
// whole, so source() calls that name it stay unresolved; its repeated table names collapse in the
// set, and a later source with the same name replaces the earlier one.
DbtProject collect_project(const TemplateResource& resource, const StaticScope& variables) {
    DbtProject project;
    project.project = first_static_string(resource, variables, {"gcpProject", "project"});
    project.dataset = first_static_string(resource, variables, {"dataset"});
    const expr::Object* sources = object_at(resource, "sources");
    if (!sources) return project;
    for (const expr::ObjectEntry& entry : sources->entries) {
        const std::string* name = string_key(entry);
        const auto* body = entry.value.as<expr::Object>();
        if (!name || !body) continue;
        const Expr* dataset = first_entry_value(*body, "dataset");
        auto dataset_text = dataset ? static_text(*dataset, variables) : std::nullopt;
        if (!dataset_text) continue;
        std::vector<std::string> tables =
            static_texts_of_list(first_entry_value(*body, "tables"), variables);
        DbtSource source{
            std::move(*dataset_text),
            {std::make_move_iterator(tables.begin()), std::make_move_iterator(tables.end())}};
        project.sources.insert_or_assign(*name, std::move(source));
    }
    return project;
}

std::optional<DbtMacro> collect_macro(const TemplateResource& resource,
                                      const StaticScope& variables) {
    // Without a static "sql" no macro is recorded, so calls to it are later warned about as
    // unknown jinja calls.
    auto sql = first_static_string(resource, variables, {"sql"});
    if (!sql) return std::nullopt;
    // A macro's comments are gone before it is called, so a parameter named in one is not bound.
    return DbtMacro{remove_jinja_comments(*sql),
                    static_texts_of_list(property_at_path(resource.properties, "args"), variables)};
}

// Where a model builds: its project name (when a project resource gives the context) and the
// BigQuery project and dataset.
struct ModelContext {
    std::optional<std::string> project_name;
    std::optional<std::string> project;
    std::optional<std::string> dataset;
};

ModelContext context_of_project(const DbtCollection& collection, const std::string& key) {
    // The key must be in `projects`: both callers guarantee it, one by taking the first key and
    // one by checking contains().
    const DbtProject& project = collection.projects.find(key)->second;
    return {key, project.project, project.dataset};
}

ModelContext model_context(const TemplateResource& resource, const StaticScope& variables,
                           const DbtCollection& collection) {
    const Expr* context = property_at_path(resource.properties, "context");
    if (!context) {
        // With zero or several projects and no context, the model gets no project name and no
        // table.
        if (collection.projects.size() != 1) return {};
        return context_of_project(collection, collection.projects.begin()->first);
    }
    // An inline context leaves project_name absent: source() then falls back to the body's only
    // project, and sibling refs match only other models without a project name.
    if (const auto* object = context->as<expr::Object>()) {
        ModelContext inline_context;
        inline_context.project = object_field_string(object->entries, variables, "gcpProject");
        if (!inline_context.project)
            inline_context.project = object_field_string(object->entries, variables, "project");
        inline_context.dataset = object_field_string(object->entries, variables, "dataset");
        return inline_context;
    }
    const auto name = referenced_name(*context);
    // A reference to anything that is not a collected project gives an empty context, as no
    // context would.
    if (!name || !collection.projects.contains(*name)) return {};
    return context_of_project(collection, *name);
}

DbtModel collect_model(const TemplateResource& resource, const StaticScope& variables,
                       const DbtCollection& collection, LineageWarnings& diagnostics) {
    DbtModel model;
    ModelContext context = model_context(resource, variables, collection);
    // The project name is kept even when no table is built below, so source() and sibling refs
    // still use it.
    model.project = std::move(context.project_name);
    const std::string table_name =
        first_static_string(resource, variables, {"name"}).value_or(resource.logical_name);
    // A missing project or dataset, or names too long to keep, leaves `model.table` absent; a ref
    // to this model then resolves to no table, and `this` renders as an unresolved name.
    if (!context.project || !context.dataset) {
        push_lineage_warning(
            diagnostics,
            "dbt model '" + resource.logical_name + "' has no resolvable project/dataset context",
            "its lineage is limited to structural modelRefs edges");
    } else if (!refuse_long_lineage_names(diagnostics, "dbt model", resource.logical_name,
                                          {*context.project, *context.dataset, table_name})) {
        model.table = make_table_ref(*context.project, *context.dataset, table_name);
    }
    model.model_refs = object_map_property(resource, "modelRefs");
    model.macros = object_map_property(resource, "macros");
    return model;
}

}  // namespace

// For DbtKind::Model the literal is "vexa:dbt:Model"; a token matches either that spelling or its
// canonical form.
bool is_dbt_resource_type(std::string_view token, DbtKind kind) {
    std::string literal = "vexa:dbt:";
    literal.append(dbt_kind_name(kind));
    return token == literal || token == canonicalize_type_token(literal);
}

DbtReferenceMap object_map_property(const TemplateResource& resource, std::string_view property) {
    DbtReferenceMap map;
    const expr::Object* object = object_at(resource, property);
    if (!object) return map;
    // Entries with a non-string key or a value that is not a reference are skipped without a
    // warning; a repeated key keeps its last reference.
    for (const expr::ObjectEntry& entry : object->entries) {
        const std::string* key = string_key(entry);
        auto name = referenced_name(entry.value);
        if (key && name) map.insert_or_assign(*key, std::move(*name));
    }
    return map;
}

DbtCollection collect_dbt_resources(const std::vector<TemplateResource>& resources,
                                    const StaticScope& variables, LineageWarnings& diagnostics) {
    DbtCollection collection;
    // Projects and macros are gathered in one pass over the whole body before any model, so a
    // model's context may name a project declared after it.
    for (const TemplateResource& resource : resources) {
        if (is_dbt_resource_type(resource.type, DbtKind::Project)) {
            collection.projects.insert_or_assign(resource.logical_name,
                                                 collect_project(resource, variables));
        } else if (is_dbt_resource_type(resource.type, DbtKind::Macro)) {
            if (auto macro = collect_macro(resource, variables))
                collection.macros.insert_or_assign(resource.logical_name, std::move(*macro));
        }
    }
    for (const TemplateResource& resource : resources) {
        if (!is_dbt_resource_type(resource.type, DbtKind::Model)) continue;
        collection.models.insert_or_assign(
            resource.logical_name, collect_model(resource, variables, collection, diagnostics));
    }
    // emplace keeps the first entry and the map iterates in key order, so when models "a" and "b"
    // both build "orders" under one project name, ref('orders') lands on the table of "a". The key
    // uses the project resource's key, not the BigQuery project.
    for (const auto& [key, model] : collection.models) {
        if (model.table)
            collection.sibling_tables.emplace(std::pair(model.project, model.table->table),
                                              *model.table);
    }
    return collection;
}

}  // namespace zelkor::core
