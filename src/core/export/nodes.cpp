/*
 * Builds the graph records and nodes for one body of resources, and expands local component
 * instances into nested bodies. build_resource_nodes decides each resource's kind and type token,
 * resolves stack-reference names and static parents, then derives qualified type chains and URNs.
 * expand_components turns the records into nodes, adds their edges and recurses into each
 * instance, giving it a Contains edge to each child. All bodies draw on shared budgets in
 * GraphBuildState: static resolution work, literal text, inherited type bytes and expansion
 * totals.
 */
#include "core/export/nodes.h"

#include <algorithm>
#include <utility>

#include "core/export/edges.h"
#include "core/limits.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kStackReferenceType = "zelkor:zelkor:StackReference";
constexpr std::string_view kProviderTypePrefix = "zelkor:providers:";
constexpr std::string_view kDefaultComponentPackage = "yaml-components";

// Result of kind_and_token. local_component is set only when the type names a component of this
// template, and that marks the record for expansion.
struct KindAndToken {
    GraphNodeKind kind = GraphNodeKind::Resource;
    std::string type_token;
    const TemplateComponent* local_component = nullptr;
};

// The first rule that applies decides; the schema, when given, both names the type and says
// whether it is a component.
KindAndToken kind_and_token(const GraphBuildState& state, const TemplateResource& resource) {
    const std::string& written = resource.type;
    // Stack references are matched on the written type, before any component or schema lookup.
    if (written == kStackReferenceType) return {GraphNodeKind::StackReference, written, nullptr};
    // A local component matches on any of the three spellings that build_component_types
    // registers, and always exports its canonical token.
    if (auto local = state.components.by_type.find(written);
        local != state.components.by_type.end()) {
        const TemplateComponent* component = local->second;
        return {GraphNodeKind::Component, state.components.canonical_token.at(component->key),
                component};
    }
    const SchemaStore* schema = state.options.schema;
    std::optional<std::string> resolved;
    if (schema != nullptr) resolved = resolve_resource_type(*schema, written);
    // With no schema, or when the schema cannot resolve the type, the written token is
    // canonicalized instead.
    std::string token = resolved ? std::move(*resolved) : canonicalize_type_token(written);
    GraphNodeKind kind = GraphNodeKind::Resource;
    // The provider prefix outranks a get, so a provider that is read stays a Provider. A get of
    // any other type is External, whatever the schema says.
    if (token.starts_with(kProviderTypePrefix)) {
        kind = GraphNodeKind::Provider;
    } else if (resource.get) {
        kind = GraphNodeKind::External;
    } else if (schema != nullptr) {
        if (const ResourceTypeInfo* info = lookup_resource_type(*schema, token);
            info != nullptr && info->is_component)
            kind = GraphNodeKind::Component;
    }
    return {kind, std::move(token), nullptr};
}

// The body's memo, lent what is left of the export's build budget.
LiteralMemo& body_memo(const GraphBuildState& state, BodyRecords& body) {
    // The memo lives in the body's shared scope, and its budget is reloaded from the export on
    // each loan. Every body_memo call must therefore be paired with settle_memo, or the work spent
    // through the memo is never charged back.
    LiteralMemo& memo = body.scope->literal_memo;
    memo.build_budget = state.static_build_budget;
    memo.build_exhausted = state.static_build_reported;
    return memo;
}

// Takes back what the memo left of the build budget; warns once when it ran out.
void settle_memo(GraphBuildState& state, const LiteralMemo& memo) {
    state.static_build_budget = memo.build_budget;
    if (!memo.build_exhausted) return;
    warn_limit_once(state, state.static_build_reported,
                    "static resolution exceeds the maximum work; further values are treated as "
                    "not literal",
                    kMaxStaticBuildBytes, "bytes of text are built to resolve values statically");
}

const Expr* property_named(const TemplateResource& resource, std::string_view key) {
    const std::vector<NamedExpr>* properties = resource.properties.map();
    if (properties == nullptr) return nullptr;
    for (const NamedExpr& property : *properties) {
        if (property.name == key) return &property.value;
    }
    return nullptr;
}

// The stack a reference reads from, made fully qualified: "org/project/stack".
std::string qualified_stack_name(const GraphBuildState& state, const std::string& written) {
    // Example with organization "org" and project "p": "dev" becomes "org/p/dev", "team/dev"
    // becomes "org/team/dev", and "a/b/c" stays as it is. Any count other than one or two slashes,
    // three included, gets both the organization and the project prefixed.
    const size_t slashes = static_cast<size_t>(std::count(written.begin(), written.end(), '/'));
    if (slashes == 2) return written;
    std::string qualified(state.organization);
    qualified += '/';
    if (slashes != 1) {
        qualified += state.options.project;
        qualified += '/';
    }
    qualified += written;
    return qualified;
}

std::optional<std::string> stack_reference_name(GraphBuildState& state, BodyRecords& body,
                                                const GraphResourceRecord& record) {
    // With no "name" property, the reference reads the stack named by the resource's own name.
    std::string written = record.name;
    if (const Expr* name = property_named(*record.resource, "name")) {
        LiteralMemo& memo = body_memo(state, body);
        // The memo is settled before the result is checked, so a failed attempt still charges its
        // work to the budget.
        std::optional<std::string> text = resolve_static_string(*name, body.variables(), memo);
        settle_memo(state, memo);
        if (!text) {
            append_warning(state.diagnostics,
                           "StackReference '" + record.declared_name() +
                               "' has a dynamic name; cross-stack edges omitted",
                           "use a literal stack name to enable cross-stack graph links");
            return std::nullopt;
        }
        written = std::move(*text);
    }
    return qualified_stack_name(state, written);
}

// A parent is static only as a bare "${name}" of a resource of the same body.
std::optional<std::string> static_parent_name(const BodyRecords& body,
                                              const TemplateResource& resource) {
    const Expr& parent = *resource.options.parent;
    const auto* symbol = parent.as<expr::Symbol>();
    // "${net}" yields "net". Anything more, such as "${net.id}" with two accessors or a non-symbol
    // expression, counts as dynamic.
    if (symbol == nullptr || symbol->access.accessors.size() != 1) return std::nullopt;
    const auto* name = symbol->access.accessors[0].as<accessor::Name>();
    // A name that matches no resource of this body is not a static parent.
    if (name == nullptr || !body.find(name->text)) return std::nullopt;
    return name->text;
}

void settle_parents(GraphBuildState& state, BodyRecords& body) {
    for (GraphResourceRecord& record : body.records) {
        if (!record.resource->options.parent) continue;
        record.parent_name = static_parent_name(body, *record.resource);
        if (!record.parent_name)
            append_warning(state.diagnostics,
                           "resource '" + record.declared_name() +
                               "' has a dynamic parent; its exported URN may not match the engine",
                           "the qualified type omits the parent chain when the parent is not a "
                           "static resource reference");
    }
}

// The parent comes from its name alone. When logical names are duplicated, the last resource wins,
// because by_name keeps the last index inserted.
std::optional<size_t> parent_index(const BodyRecords& body, const GraphResourceRecord& record) {
    return record.parent_name ? body.find(*record.parent_name) : std::nullopt;
}

// Takes `bytes` of inherited qualified-type text from the export's budget; false, with one
// warning per export, when they do not fit.
bool charge_inherited_type(GraphBuildState& state, size_t bytes) {
    // Compares against the remaining allowance rather than adding, so the sum cannot overflow.
    // inherited_type_bytes only grows when the result stays within the limit.
    if (bytes <= kMaxInheritedTypeBytes - state.inherited_type_bytes) {
        state.inherited_type_bytes += bytes;
        return true;
    }
    warn_limit_once(state, state.inherited_type_limit_reported,
                    "qualified types exceed the maximum total size; further qualified types "
                    "omit their parents",
                    kMaxInheritedTypeBytes,
                    "bytes of parent and component types are repeated in qualified types");
    return false;
}

// The type chain "parent$...$own" of one record and the number of parents in it.
struct ChainSlot {
    std::string text;
    size_t depth = 0;
};

// Walked as a loop rather than by recursion, so a long chain cannot exhaust the stack; a record
// met again (a parent cycle) contributes its bare type token, because its slot already holds
// that when it is met. A chain that would pass the depth limit starts afresh at that record.
std::string qualified_type_chain(GraphBuildState& state, const BodyRecords& body,
                                 std::vector<std::optional<ChainSlot>>& slots, size_t index) {
    // Walks up from index, giving each unseen record its bare token and adding it to path, until
    // it reaches a record that already has a slot or a root.
    std::vector<size_t> path;
    std::optional<ChainSlot> base;
    size_t current = index;
    while (true) {
        if (slots[current]) {
            base = slots[current];
            break;
        }
        const GraphResourceRecord& record = body.records[current];
        // The bare slot is a placeholder that the second pass overwrites. It also ends a cycle,
        // because the walk stops at the first record that already has a slot.
        slots[current] = ChainSlot{record.type_token, 0};
        path.push_back(current);
        std::optional<size_t> parent = parent_index(body, record);
        if (!parent) break;
        current = *parent;
    }
    // The second pass runs from the root down. Example: A is a root, B's parent is A and C's
    // parent is B, starting at C. The path is C, B, A with no base, so A gets "A" at depth 0, B
    // "A$B" at depth 1 and C "A$B$C" at depth 2.
    for (size_t i = path.size(); i-- > 0;) {
        const GraphResourceRecord& record = body.records[path[i]];
        // The depth test comes first, so the byte budget is charged only when the chain may grow.
        // A failed charge restarts at the bare token without a warning here, since
        // charge_inherited_type gives its own.
        if (base && base->depth + 1 < kMaxParentChainDepth &&
            charge_inherited_type(state, base->text.size() + 1)) {
            base = ChainSlot{base->text + "$" + record.type_token, base->depth + 1};
        } else {
            if (base && base->depth + 1 >= kMaxParentChainDepth)
                append_warning(state.diagnostics,
                               "resource '" + record.declared_name() +
                                   "' has a parent chain deeper than " +
                                   std::to_string(kMaxParentChainDepth) + "; chain truncated",
                               "the qualified type omits the parents beyond the limit");
            base = ChainSlot{record.type_token, 0};
        }
        slots[path[i]] = base;
    }
    return base->text;
}

void finish_record(GraphBuildState& state, GraphResourceRecord& record, std::string chain,
                   const ComponentContext* component) {
    // A component child puts the instance's qualified type before its own chain and gets the
    // logical name "instance.declared". It takes the instance's URN and source file. Only plain
    // resources become ComponentChild; other kinds keep theirs.
    if (component != nullptr) {
        if (charge_inherited_type(state, component->qualified_type.size() + 1))
            record.qualified_type = component->qualified_type + "$" + chain;
        else
            record.qualified_type = std::move(chain);
        record.logical_name = component->logical_name + "." + record.declared_name();
        record.component_id = component->urn;
        record.source_file = component->source_file;
        if (record.kind == GraphNodeKind::Resource) record.kind = GraphNodeKind::ComponentChild;
    } else {
        record.qualified_type = std::move(chain);
        if (state.options.source_map != nullptr) {
            if (const std::string* file = state.options.source_map->file_of(record.declared_name()))
                record.source_file = *file;
        }
    }
    record.urn = resource_urn(state.options.stack, state.options.project, record.qualified_type,
                              record.name);
}

std::optional<std::string> package_of(const std::string& type_token) {
    // Gives the text before the first colon, or the whole token when it has none. A token that
    // starts with a colon yields no package.
    std::string package = type_token.substr(0, type_token.find(':'));
    if (package.empty()) return std::nullopt;
    return package;
}

// Each path once; of equal paths the byte-wise smallest text. The texts of the whole export
// share one budget, so a large text named by many properties cannot fill memory.
std::map<std::string, std::string> literal_properties(GraphBuildState& state, BodyRecords& body,
                                                      const TemplateResource& resource) {
    std::map<std::string, std::string> literals;
    const std::vector<NamedExpr>* properties = resource.properties.map();
    if (properties == nullptr) return literals;
    LiteralMemo& memo = body_memo(state, body);
    // The literal budget is lent apart from the build budget, and exhaustion is reset for each
    // resource. The warning still appears once, through literal_limit_reported.
    memo.output_budget = state.literal_budget;
    memo.output_exhausted = false;
    LiteralPairs pairs;
    for (const NamedExpr& property : *properties)
        flatten_literal_properties(property.name, property.value, body.variables(), memo, pairs);
    settle_memo(state, memo);
    state.literal_budget = memo.output_budget;
    if (memo.output_exhausted) {
        warn_limit_once(state, state.literal_limit_reported,
                        "literal properties exceed the maximum total size; further literal "
                        "properties omitted",
                        kMaxLiteralPropertyBytes, "bytes of literal property text are exported");
    }
    // Sorting by path and then by text puts equal paths side by side with the byte-wise smallest
    // text first, and emplace keeps only that first one.
    std::stable_sort(pairs.begin(), pairs.end());
    for (auto& [path, text] : pairs) literals.emplace(std::move(path), std::move(text));
    return literals;
}

GraphNode make_node(GraphBuildState& state, BodyRecords& body, const GraphResourceRecord& record) {
    GraphNode node;
    node.id = record.urn;
    node.kind = record.kind;
    node.logical_name = record.logical_name;
    node.name = record.name;
    node.type_token = record.type_token;
    node.package = package_of(record.type_token);
    // A static parent comes first. Otherwise a component child is placed under its instance's URN,
    // and a top-level resource has no parent.
    if (std::optional<size_t> parent = parent_index(body, record))
        node.parent_id = body.records[*parent].urn;
    else
        node.parent_id = record.component_id;
    node.component_id = record.component_id;
    node.source_file = record.source_file;
    if (state.options.literal_properties)
        node.literal_properties = literal_properties(state, body, *record.resource);
    return node;
}

// Whether the instance's body may be expanded; warns when it may not.
// The bytes one child of the instance copies from it.
size_t inherited_bytes(const GraphResourceRecord& instance) {
    // Counts what each child copies from the instance: the URN twice (component id, and parent id
    // when there is no static parent), the logical name and qualified type as prefixes, and the
    // source file.
    return 2 * instance.urn.size() + instance.logical_name.size() + instance.qualified_type.size() +
           (instance.source_file ? instance.source_file->size() : 0);
}

bool may_expand(GraphBuildState& state, const GraphResourceRecord& instance) {
    const TemplateComponent& component = *instance.local_component;
    const std::string& key = component.key;
    // expansion_stack holds the keys of the components being expanded on the current path. A key
    // already on it means the component instantiates itself, directly or through others.
    if (std::find(state.expansion_stack.begin(), state.expansion_stack.end(), key) !=
        state.expansion_stack.end()) {
        append_warning(state.diagnostics,
                       "recursive component instantiation of '" + key + "'; expansion truncated",
                       "component bodies that instantiate themselves are not expanded further");
        return false;
    }
    if (state.expansion_stack.size() >= kMaxComponentExpansionDepth) {
        append_warning(state.diagnostics,
                       "component nesting exceeds maximum expansion depth; expansion truncated",
                       "maximum depth is " + std::to_string(kMaxComponentExpansionDepth));
        return false;
    }
    // The node, variable and byte counts are running totals for the whole export and are never
    // decreased. A later instance can therefore be refused after earlier ones have used up the
    // allowance.
    if (state.expanded_nodes + component.resources.size() > kMaxComponentExpansionNodes) {
        append_warning(state.diagnostics,
                       "component expansion exceeds the maximum node count; expansion of '" + key +
                           "' truncated",
                       "at most " + std::to_string(kMaxComponentExpansionNodes) +
                           " nodes are added by component expansion");
        return false;
    }
    if (state.expanded_variables + component.variables.size() > kMaxComponentExpansionVariables) {
        append_warning(state.diagnostics,
                       "component expansion exceeds the maximum variable count; expansion of '" +
                           key + "' truncated",
                       "at most " + std::to_string(kMaxComponentExpansionVariables) +
                           " variables are read by component expansion");
        return false;
    }
    const size_t bytes = component.resources.size() * inherited_bytes(instance);
    if (bytes > kMaxComponentExpansionBytes - state.expanded_bytes) {
        append_warning(
            state.diagnostics,
            "component expansion exceeds the maximum size; expansion of '" + key + "' truncated",
            "at most " + std::to_string(kMaxComponentExpansionBytes) +
                " bytes are copied from instances to their children");
        return false;
    }
    return true;
}

void expand_instance(GraphBuildState& state, const GraphResourceRecord& instance) {
    const TemplateComponent& component = *instance.local_component;
    // The caller has already checked local_component. A refused expansion leaves the instance as a
    // node with no children.
    if (!may_expand(state, instance)) return;
    // The key is pushed and the totals charged before the children are built, so nested expansions
    // see this instance's usage and its key.
    state.expansion_stack.push_back(component.key);
    state.expanded_nodes += component.resources.size();
    state.expanded_variables += component.variables.size();
    state.expanded_bytes += component.resources.size() * inherited_bytes(instance);
    // The instance's finished qualified type, logical name, URN and source file become the prefix
    // and parent data of every child.
    const ComponentContext context{instance.qualified_type, instance.logical_name, instance.urn,
                                   instance.source_file};
    BodyRecords children =
        build_resource_nodes(state, component.resources, component.variables, &context);
    for (const GraphResourceRecord& child : children.records)
        insert_graph_edge(state, instance.urn, child.urn, GraphRelationship::Contains,
                          std::nullopt);
    expand_components(state, children);
    // Popped after the nested expansion, so sibling instances of the same component are not
    // mistaken for recursion.
    state.expansion_stack.pop_back();
}

}  // namespace

std::optional<size_t> BodyRecords::find(std::string_view name) const {
    auto found = by_name.find(name);
    if (found == by_name.end()) return std::nullopt;
    return found->second;
}

ComponentTypes build_component_types(const Template& template_) {
    ComponentTypes types;
    // Example with no template name and key "vpc": "yaml-components:index:vpc",
    // "yaml-components:vpc" and "vpc" all map to the component. With insert_or_assign, a later
    // component with an equal spelling replaces an earlier one.
    const std::string package =
        template_.name ? *template_.name : std::string(kDefaultComponentPackage);
    for (const TemplateComponent& component : template_.components) {
        const std::string& key = component.key;
        std::string canonical = package + ":index:" + key;
        types.by_type.insert_or_assign(canonical, &component);
        types.by_type.insert_or_assign(package + ":" + key, &component);
        types.by_type.insert_or_assign(key, &component);
        types.canonical_token.insert_or_assign(std::string_view(key), std::move(canonical));
    }
    return types;
}

BodyRecords build_resource_nodes(GraphBuildState& state,
                                 const std::vector<TemplateResource>& resources,
                                 const std::vector<NamedExpr>& variables,
                                 const ComponentContext* component) {
    BodyRecords body;
    // Scopes are keyed by the address of the variables vector. Every instance of one component
    // therefore shares its variable table and literal memo, which are set up only on first use.
    auto [scope, fresh] = state.body_scopes.try_emplace(&variables);
    if (fresh) {
        scope->second.variables = make_variable_table(variables);
        scope->second.literal_memo.allowance = state.options.allowance;
    }
    body.scope = &scope->second;
    body.records.reserve(resources.size());
    // All names are indexed before any record is built, because a parent may name a resource
    // declared later.
    for (size_t i = 0; i < resources.size(); ++i)
        body.by_name.insert_or_assign(std::string_view(resources[i].logical_name), i);

    for (const TemplateResource& resource : resources) {
        GraphResourceRecord record;
        record.resource = &resource;
        KindAndToken decided = kind_and_token(state, resource);
        record.kind = decided.kind;
        record.type_token = std::move(decided.type_token);
        record.local_component = decided.local_component;
        record.name = resource.name ? *resource.name : resource.logical_name;
        record.logical_name = resource.logical_name;
        if (record.kind == GraphNodeKind::StackReference)
            record.stack_reference_name = stack_reference_name(state, body, record);
        body.records.push_back(std::move(record));
    }

    // Parents must be settled for every record before any chain is walked, since a chain follows
    // parent names from record to record.
    settle_parents(state, body);
    // All chain walks of the body share these slots, so a record's chain is computed once, however
    // many descendants reach it.
    std::vector<std::optional<ChainSlot>> slots(body.records.size());
    std::vector<std::string> chains;
    chains.reserve(body.records.size());
    for (size_t i = 0; i < body.records.size(); ++i)
        chains.push_back(qualified_type_chain(state, body, slots, i));
    // Chains hold only the body's own types; finish_record adds the component prefix to each
    // record.
    for (size_t i = 0; i < body.records.size(); ++i)
        finish_record(state, body.records[i], std::move(chains[i]), component);
    return body;
}

void expand_components(GraphBuildState& state, BodyRecords& body) {
    // All of a body's nodes are appended before its edges and before any instance is expanded, so
    // they come before the nodes of its children.
    for (const GraphResourceRecord& record : body.records)
        state.nodes.push_back(make_node(state, body, record));
    resource_edges(state, body);
    for (const GraphResourceRecord& record : body.records) {
        if (record.local_component != nullptr) expand_instance(state, record);
    }
}

void warn_limit_once(GraphBuildState& state, bool& reported, std::string_view message, size_t limit,
                     std::string_view what) {
    if (reported) return;
    reported = true;
    append_warning(state.diagnostics, std::string(message),
                   "at most " + std::to_string(limit) + " " + std::string(what));
}

}  // namespace zelkor::core
