/*
 * Checks a loaded template against a schema store and collects warnings, never errors.
 * type_check_template first records a store key for every resource's type, then checks each
 * resource whose type the store knows, property by property, and finally searches variables and
 * outputs for invokes. InvokeWalker carries that search into every nested expression and hands
 * each invoke to check_invoke, which tests its arguments and return property against the
 * function's schema. All checks share one TypeCheckContext: its findings list, whose bounds stop
 * further work once reached, the suggestion budget, and a per-type cache of reportable required
 * inputs.
 */
#include "core/type_check.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/keyed_hash.h"
#include "core/limits.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

std::string quoted(std::string_view text) {
    std::string out = "'";
    out.append(text).append("'");
    return out;
}

std::string did_you_mean(std::string_view suggestion) {
    return "did you mean " + quoted(suggestion) + "?";
}

// " (in FILE)" for a resource the source map places, else nothing.
std::string file_suffix(const SourceMap& source_map, std::string_view resource) {
    const std::string* file = source_map.file_of(resource);
    return file == nullptr ? std::string() : " (in " + *file + ")";
}

// What the findings of one resource share.
struct ResourceScope {
    const TemplateResource& resource;
    const ResourceTypeInfo& type;
    std::string suffix;

    std::string on_resource() const {
        return " on resource " + quoted(resource.logical_name) + suffix;
    }
};

// The keys a resource mapping or an invoke's arguments give, for the required-name tests. The
// keys are the template's, so the hash is keyed.
using GivenNames = std::unordered_set<std::string_view, base::KeyedTextHash, std::equal_to<>>;

// Reports a key the type lists neither among its input properties nor among its properties, with a
// suggestion drawn only from the input properties. When the key has a declared input type, that
// type is compared with the one inferred for the value, and the value is then searched for
// invokes. The inference is handed context.resource_types, which check_resources fills for every
// resource before any is checked.
void check_property(TypeCheckContext& context, const ResourceScope& scope, const NamedExpr& entry) {
    const std::string& key = entry.name;
    if (!scope.type.input_properties.contains(key) && !scope.type.properties.contains(key)) {
        std::optional<std::string> suggestion =
            suggest_similar_name(key, scope.type.input_properties, context.suggestion_budget);
        context.report("unknown property " + quoted(key) + scope.on_resource(),
                       suggestion ? did_you_mean(*suggestion)
                                  : "resource type " + quoted(scope.resource.type) +
                                        " does not have input property " + quoted(key));
    }
    if (const PropertyInfo* declared = lookup_property_type(scope.type.input_property_types, key)) {
        const InferenceContext inference{context.store, context.resource_types};
        const InferredType inferred = infer_expression_type(inference, entry.value);
        if (is_reported_mismatch(declared->type_, inferred)) {
            context.report("type mismatch for property " + quoted(key) + scope.on_resource(),
                           "expected " + std::string(property_kind_word(declared->type_.kind())) +
                               ", got " + std::string(inferred_kind_word(inferred.kind())));
        }
    }
    walk_expression_for_invokes(context, entry.value);
}

// The required inputs of a type that a resource can miss: input properties without a constant
// value, in the set's order. Worked out once per type, so that names that are never reportable
// (not inputs, or constant) are passed over once per check instead of once per resource.
const std::vector<std::string_view>& reportable_required_inputs(TypeCheckContext& context,
                                                                const ResourceTypeInfo& type) {
    // Keyed by the type's address in the store, so every resource of one type shares one list; a
    // fresh entry starts empty and is filled below before it is returned. The views point into the
    // store's strings, which the context only borrows.
    auto [known, fresh] = context.reportable_required.try_emplace(&type);
    if (!fresh) return known->second;
    for (const std::string& name : type.required_inputs) {
        if (!type.input_properties.contains(name)) continue;
        const PropertyInfo* info = lookup_property_type(type.input_property_types, name);
        if (info != nullptr && info->has_const_value) continue;
        known->second.push_back(name);
    }
    return known->second;
}

// Each name looked at here is either a key of the resource or a finding, so the walk costs no
// more than the resource's own properties plus the findings' bound.
void check_required_inputs(TypeCheckContext& context, const ResourceScope& scope,
                           const GivenNames& given) {
    for (std::string_view name : reportable_required_inputs(context, scope.type)) {
        // Stops as soon as the findings are full, so a type with many required inputs does no work
        // past the bound.
        if (context.full()) return;
        if (given.contains(name)) continue;
        context.report(
            "missing required property " + quoted(name) + scope.on_resource(),
            "resource type " + quoted(scope.resource.type) + " requires property " + quoted(name));
    }
}

void check_resource(TypeCheckContext& context, const TemplateResource& resource) {
    // A resource whose type the store does not know is passed over whole, including any invokes
    // inside its properties.
    const auto token = context.resource_types.find(resource.logical_name);
    const ResourceTypeInfo* type = token == context.resource_types.end()
                                       ? nullptr
                                       : lookup_resource_type(context.store, token->second);
    if (type == nullptr) return;
    const ResourceScope scope{resource, *type,
                              file_suffix(context.source_map, resource.logical_name)};
    // A properties value that is one expression rather than a mapping gives no names, so only its
    // invokes are searched and neither unknown nor missing properties are reported.
    if (const Expr* single = resource.properties.single()) {
        walk_expression_for_invokes(context, *single);
        return;
    }
    // Names are gathered while the entries are checked, and the required-input test needs all of
    // them, so it runs after the loop.
    GivenNames given;
    for (const NamedExpr& entry : *resource.properties.map()) {
        given.insert(entry.name);
        check_property(context, scope, entry);
    }
    check_required_inputs(context, scope, given);
}

void check_arguments(TypeCheckContext& context, const expr::Invoke& invoke,
                     const FunctionTypeInfo& function, const expr::Object& arguments) {
    GivenNames given;
    for (const expr::ObjectEntry& entry : arguments.entries) {
        // Keys that are not plain strings are neither checked nor counted as given.
        const auto* key = entry.key.as<expr::String>();
        if (key == nullptr) continue;
        given.insert(key->value);
        if (function.inputs.contains(key->value)) continue;
        std::optional<std::string> suggestion =
            suggest_similar_name(key->value, function.inputs, context.suggestion_budget);
        context.report(
            "unknown argument " + quoted(key->value) + " for invoke " + quoted(invoke.token),
            suggestion ? did_you_mean(*suggestion)
                       : "function " + quoted(invoke.token) + " does not accept argument " +
                             quoted(key->value));
    }
    for (const std::string& name : function.required_inputs) {
        if (context.full()) return;
        if (given.contains(name)) continue;
        context.report(
            "missing required argument " + quoted(name) + " for invoke " + quoted(invoke.token),
            "function " + quoted(invoke.token) + " requires argument " + quoted(name));
    }
}

// Used only when the invoke has no arguments at all: one finding names every required input, for
// example "required: a, b" for two of them, instead of one finding each; a function with none
// gives nothing.
void check_missing_arguments(TypeCheckContext& context, const expr::Invoke& invoke,
                             const FunctionTypeInfo& function) {
    if (function.required_inputs.empty()) return;
    std::string names;
    for (const std::string& name : function.required_inputs) {
        if (!names.empty()) names.append(", ");
        names.append(name);
    }
    context.report("invoke " + quoted(invoke.token) + " missing required arguments",
                   "required: " + names);
}

void check_return(TypeCheckContext& context, const expr::Invoke& invoke,
                  const FunctionTypeInfo& function) {
    // An empty output set means the function declares no outputs, and then no return name is
    // reported.
    if (!invoke.return_ || function.outputs.empty() || function.outputs.contains(*invoke.return_))
        return;
    const std::string& name = *invoke.return_;
    std::optional<std::string> suggestion =
        suggest_similar_name(name, function.outputs, context.suggestion_budget);
    context.report(
        "unknown return property " + quoted(name) + " for invoke " + quoted(invoke.token),
        suggestion ? did_you_mean(*suggestion)
                   : "function " + quoted(invoke.token) + " does not have output " + quoted(name));
}

// Absent children (null boxes) are skipped.
void walk_box(TypeCheckContext& context, const Box<Expr>& child) {
    if (child) walk_expression_for_invokes(context, *child);
}

// The children of each kind that may hold invokes. The walk recurses, which is bounded: every
// tree comes from a YAML value tree whose nesting the YAML layer limits.
struct InvokeWalker {
    TypeCheckContext& context;

    void operator()(const expr::List& list) const {
        for (const Expr& item : list.items) walk_expression_for_invokes(context, item);
    }
    void operator()(const expr::Object& object) const {
        for (const expr::ObjectEntry& entry : object.entries) {
            // Keys are searched as well, since an object key is itself an expression.
            walk_expression_for_invokes(context, entry.key);
            walk_expression_for_invokes(context, entry.value);
        }
    }
    // An invoke's own arguments are not searched for further invokes.
    void operator()(const expr::Invoke& invoke) const { check_invoke(context, invoke); }
    void operator()(const expr::Join& join) const {
        walk_box(context, join.delimiter);
        walk_box(context, join.values);
    }
    void operator()(const expr::Select& select) const {
        walk_box(context, select.index);
        walk_box(context, select.values);
    }
    void operator()(const expr::Split& split) const {
        walk_box(context, split.delimiter);
        walk_box(context, split.source);
    }
    void operator()(const expr::Substring& substring) const {
        walk_box(context, substring.source);
        walk_box(context, substring.start);
        walk_box(context, substring.length);
    }
    // One template serves every Unary kind, each with a single argument.
    template <ExprKind K>
    void operator()(const expr::Unary<K>& unary) const {
        walk_box(context, unary.argument);
    }
    void operator()(const expr::AssetArchive& archive) const {
        for (const expr::AssetArchiveEntry& entry : archive.entries)
            walk_expression_for_invokes(context, entry.value);
    }
    // Starlark input is handed to a script the checker knows nothing about; scalars and
    // references hold no expressions.
    void operator()(const expr::Starlark&) const {}
    // std::visit needs an overload for every alternative of the node, so these kinds get empty
    // bodies.
    void operator()(const expr::Null&) const {}
    void operator()(const expr::Bool&) const {}
    void operator()(const expr::Number&) const {}
    void operator()(const expr::String&) const {}
    void operator()(const expr::Interpolate&) const {}
    void operator()(const expr::Symbol&) const {}
};

}  // namespace

TypeCheckContext::TypeCheckContext(const SchemaStore& store_, const SourceMap& source_map_)
    : store(store_), source_map(source_map_), suggestion_budget{kMaxTypeCheckSuggestionCells} {}

void TypeCheckContext::report(std::string message, std::string detail) {
    // Once full, every later finding is dropped; the check loops test the same state through
    // full().
    if (full_) return;
    // Only message and detail count toward the byte bound; the closing warning's own text is never
    // counted.
    const size_t bytes = message.size() + detail.size();
    // The closing warning takes the last place, so the list never outgrows the bound.
    if (diagnostics.size() + 1 >= kMaxTypeCheckFindings ||
        bytes > kMaxTypeCheckFindingBytes - text_bytes_) {
        // With a count bound of 3, findings arriving at list sizes 0 and 1 are appended; at size
        // 2, 2 + 1 >= 3, so the closing warning becomes the third entry. The byte test is a
        // subtraction, which cannot wrap because text_bytes_ only grows while it stays within the
        // bound.
        full_ = true;
        append_warning(diagnostics, std::string(kTooManyFindingsMessage));
        return;
    }
    text_bytes_ += bytes;
    append_warning(diagnostics, std::move(message), std::move(detail));
}

void check_resources(TypeCheckContext& context, const Template& template_) {
    // Every resource's type key is recorded before any resource is checked, because the inference
    // in check_property reads the whole map. A type the store cannot resolve is recorded in
    // canonical form; for a logical name given twice, the later resource's key replaces the
    // earlier one.
    for (const TemplateResource& resource : template_.resources) {
        std::optional<std::string> key = resolve_resource_type(context.store, resource.type);
        context.resource_types.insert_or_assign(
            resource.logical_name, key ? std::move(*key) : canonicalize_type_token(resource.type));
    }
    for (const TemplateResource& resource : template_.resources) {
        // Stops between resources once the findings are full.
        if (context.full()) return;
        check_resource(context, resource);
    }
}

void walk_expression_for_invokes(TypeCheckContext& context, const Expr& expression) {
    // Testing here stops the descent into a whole subtree once the findings are full.
    if (context.full()) return;
    std::visit(InvokeWalker{context}, expression.node);
}

void check_invoke(TypeCheckContext& context, const expr::Invoke& invoke) {
    if (context.full()) return;
    // resolve_function_token tries the token as written and then its canonical forms; a token the
    // store knows in none of them gives no function and no finding.
    const FunctionTypeInfo* function =
        lookup_function_type(context.store, resolve_function_token(context.store, invoke.token));
    if (function == nullptr) return;
    // Arguments given as anything other than an object literal cannot be checked by name and are
    // passed over, while the return property is still checked.
    if (invoke.arguments) {
        if (const auto* object = invoke.arguments->as<expr::Object>())
            check_arguments(context, invoke, *function, *object);
    } else {
        check_missing_arguments(context, invoke, *function);
    }
    check_return(context, invoke, *function);
}

Diagnostics type_check_template(const SchemaStore& store, const Template& template_,
                                const SourceMap& source_map) {
    TypeCheckContext context(store, source_map);
    check_resources(context, template_);
    // Variables and outputs come after the resources, so once the resources fill the findings,
    // these walks return at once.
    for (const NamedExpr& variable : template_.variables)
        walk_expression_for_invokes(context, variable.value);
    for (const NamedExpr& output : template_.outputs)
        walk_expression_for_invokes(context, output.value);
    return std::move(context.diagnostics);
}

Diagnostics type_check_project(const std::string& project_dir,
                               const std::optional<std::string>& schema_path,
                               base::CallAllowance& allowance) {
    // Only load errors stop the check and are returned; load warnings of a project without errors
    // appear in no result below.
    LoadedProject project = load_multi_file_project(project_dir, allowance);
    if (has_errors(project.diagnostics)) return std::move(project.diagnostics);
    if (!schema_path) return {};
    SchemaStoreResult loaded = load_schema_store(*schema_path);
    if (!loaded.ok) return {};
    return type_check_template(loaded.store, project.template_, project.source_map);
}

}  // namespace zelkor::core
