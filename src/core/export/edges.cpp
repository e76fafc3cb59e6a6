#include "core/export/edges.h"

#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/limits.h"

namespace zelkor::core {

namespace {

void collect(const Expr& expression, std::vector<const PropertyAccess*>& out);

void collect_box(const Box<Expr>& child, std::vector<const PropertyAccess*>& out) {
    if (child) collect(*child, out);
}

// One payload; the walk follows the order in which the value is written.
template <class Payload>
void collect_payload(const Payload& payload, std::vector<const PropertyAccess*>& out) {
    if constexpr (std::is_same_v<Payload, expr::Symbol>) {
        out.push_back(&payload.access);
    } else if constexpr (std::is_same_v<Payload, expr::Interpolate>) {
        for (const InterpolationPart& part : payload.parts) {
            if (part.access) out.push_back(&*part.access);
        }
    } else if constexpr (std::is_same_v<Payload, expr::List>) {
        for (const Expr& item : payload.items) collect(item, out);
    } else if constexpr (std::is_same_v<Payload, expr::Object>) {
        for (const expr::ObjectEntry& entry : payload.entries) {
            collect(entry.key, out);
            collect(entry.value, out);
        }
    } else if constexpr (std::is_same_v<Payload, expr::Invoke>) {
        collect_box(payload.arguments, out);
        collect_box(payload.options.parent, out);
        collect_box(payload.options.provider, out);
        collect_box(payload.options.dependsOn, out);
    } else if constexpr (std::is_same_v<Payload, expr::Join> ||
                         std::is_same_v<Payload, expr::Split>) {
        collect_box(payload.delimiter, out);
        if constexpr (std::is_same_v<Payload, expr::Join>)
            collect_box(payload.values, out);
        else
            collect_box(payload.source, out);
    } else if constexpr (std::is_same_v<Payload, expr::Select>) {
        collect_box(payload.index, out);
        collect_box(payload.values, out);
    } else if constexpr (std::is_same_v<Payload, expr::Substring>) {
        collect_box(payload.source, out);
        collect_box(payload.start, out);
        collect_box(payload.length, out);
    } else if constexpr (std::is_same_v<Payload, expr::AssetArchive>) {
        for (const expr::AssetArchiveEntry& entry : payload.entries) collect(entry.value, out);
    } else if constexpr (std::is_same_v<Payload, expr::Starlark>) {
        collect_box(payload.input, out);
    } else if constexpr (requires { payload.argument; }) {
        collect_box(payload.argument, out);
    }
    // Null, Bool, Number and String hold no access.
}

void collect(const Expr& expression, std::vector<const PropertyAccess*>& out) {
    std::visit([&out](const auto& payload) { collect_payload(payload, out); }, expression.node);
}

// The name an access starts with; none for an empty access or an integer start.
const std::string* first_step_text(const PropertyAccess& access) {
    if (access.accessors.empty()) return nullptr;
    const PropertyAccessor& first = access.accessors[0];
    if (const auto* name = first.as<accessor::Name>()) return &name->text;
    if (const auto* subscript = first.as<accessor::StringSubscript>()) return &subscript->text;
    return nullptr;
}

// `${ref.outputs.o}` through a stack reference whose stack is known: the other stack's output.
std::optional<std::string> stack_output_of(const GraphResourceRecord& record,
                                           const PropertyAccess& access) {
    if (record.kind != GraphNodeKind::StackReference || !record.stack_reference_name ||
        access.accessors.size() < 3)
        return std::nullopt;
    const auto* outputs = access.accessors[1].as<accessor::Name>();
    if (outputs == nullptr || outputs->text != "outputs") return std::nullopt;
    const PropertyAccessor& third = access.accessors[2];
    const std::string* output = nullptr;
    if (const auto* name = third.as<accessor::Name>())
        output = &name->text;
    else if (const auto* subscript = third.as<accessor::StringSubscript>())
        output = &subscript->text;
    if (output == nullptr) return std::nullopt;
    return stack_output_reference_id(*record.stack_reference_name, *output);
}

// Takes the cost of gathering one reference (its record, and its id text for a stack output)
// from the export's budget; false, with the limit reported once, when it is spent. Variables
// that each name the previous one and a resource of their own hold lists that grow by one at
// every step, so a generated chain would otherwise copy lists of quadratic total size.
bool charge_reference(GraphBuildState& state, const GraphReference& reference) {
    size_t cost = sizeof(GraphReference);
    if (const auto* output = std::get_if<std::string>(&reference)) cost += output->size();
    if (state.reference_limit_reported || cost > state.reference_budget) {
        state.reference_budget = 0;
        warn_limit_once(state, state.reference_limit_reported,
                        "dependency graph references through variables exceed the maximum work; "
                        "further references omitted",
                        kMaxReferenceListBytes, "bytes of references are gathered");
        return false;
    }
    state.reference_budget -= cost;
    return true;
}

// The references of one lookup, each once in the order first found. Every reference of one
// field gives the same edge with the same path however often it is named, so a repeat adds
// nothing; kept with repeats, variables that list the previous variable twice would double
// the list at every level. Every reference offered is charged to the export's budget, except
// the first variable list a field adopts whole: that list becomes the field's edges one by one,
// which the insertion budget bounds already.
class ReferenceList {
public:
    enum class Owner { kField, kVariable };
    ReferenceList(GraphBuildState& state, Owner owner) : state_(&state), owner_(owner) {}

    void add(GraphReference reference) {
        if (!charge_reference(*state_, reference)) return;
        index_adopted();
        const bool fresh = std::visit(
            [this](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, size_t>)
                    return resources_.insert(value).second;
                else
                    return outputs_.insert(value).second;
            },
            reference);
        if (fresh) list_.push_back(std::move(reference));
    }
    // The lists of variables hold no repeats, so the first one is taken whole; the sets are
    // filled only when a second one comes.
    void add_all(const std::vector<GraphReference>& references) {
        if (list_.empty() && !adopted_) {
            if (owner_ == Owner::kField) {
                list_ = references;
            } else {
                for (const GraphReference& reference : references) {
                    if (!charge_reference(*state_, reference)) break;
                    list_.push_back(reference);
                }
            }
            adopted_ = true;
            return;
        }
        for (const GraphReference& reference : references) add(reference);
    }
    std::vector<GraphReference> take() { return std::move(list_); }

private:
    void index_adopted() {
        if (!adopted_) return;
        adopted_ = false;
        for (const GraphReference& reference : list_) {
            if (const auto* index = std::get_if<size_t>(&reference))
                resources_.insert(*index);
            else
                outputs_.insert(std::get<std::string>(reference));
        }
    }

    GraphBuildState* state_;
    Owner owner_;
    bool adopted_ = false;
    std::vector<GraphReference> list_;
    std::unordered_set<size_t> resources_;
    std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>> outputs_;
};

void append_resource_reference(const BodyRecords& body, size_t index, const PropertyAccess& access,
                               ReferenceList& out) {
    out.add(index);
    if (std::optional<std::string> output = stack_output_of(body.records[index], access))
        out.add(std::move(*output));
}

// One variable whose references are being gathered: its accesses, how many of them the walk
// has taken, and what they gave so far.
struct VariableFrame {
    VariableFrame(GraphBuildState& state, const BodyRecords& body, std::string_view name)
        : name(name),
          accesses(collect_symbol_references(*body.variables().at(name))),
          found(state, ReferenceList::Owner::kVariable) {}

    std::string_view name;
    std::vector<const PropertyAccess*> accesses;
    size_t next = 0;
    ReferenceList found;
};

// The references of `start` and of every variable it leads to, each stored in the memo. The
// walk keeps its own stack, so a chain of any length is followed to its end, and each variable
// is walked once per memo. A variable reached again while it is still being walked (a cycle)
// contributes nothing at that point, and the memo keeps what was found then.
const std::vector<GraphReference>& variable_references(GraphBuildState& state,
                                                       const BodyRecords& body, ReferenceMemo& memo,
                                                       std::string_view start) {
    if (auto known = memo.by_variable.find(start); known != memo.by_variable.end())
        return known->second;
    std::unordered_set<std::string_view, base::KeyedTextHash, std::equal_to<>> visiting{start};
    std::vector<VariableFrame> stack;
    stack.emplace_back(state, body, start);
    const std::vector<GraphReference>* finished = nullptr;
    while (!stack.empty()) {
        VariableFrame& frame = stack.back();
        if (frame.next < frame.accesses.size()) {
            const PropertyAccess& access = *frame.accesses[frame.next++];
            const std::string* root = first_step_text(access);
            if (root == nullptr) continue;
            if (std::optional<size_t> index = body.find(*root)) {
                append_resource_reference(body, *index, access, frame.found);
            } else if (body.variables().contains(*root)) {
                if (auto known = memo.by_variable.find(*root); known != memo.by_variable.end())
                    frame.found.add_all(known->second);
                else if (visiting.insert(*root).second)
                    stack.emplace_back(state, body, *root);  // `frame` is not used after this
            }
            continue;
        }
        visiting.erase(frame.name);
        // Map entries stay where they are when the map grows, so the pointer stays valid.
        finished = &memo.by_variable.emplace(frame.name, frame.found.take()).first->second;
        stack.pop_back();
        if (!stack.empty()) stack.back().found.add_all(*finished);
    }
    return *finished;
}

void field_edges(GraphBuildState& state, const BodyRecords& body, ReferenceMemo& memo,
                 size_t source, const Expr& expression, GraphRelationship relationship,
                 std::optional<std::string_view> path) {
    if (state.insertion_limit_reported) return;
    const std::string& source_urn = body.records[source].urn;
    for (const GraphReference& reference : expression_references(state, body, memo, expression)) {
        if (const auto* output = std::get_if<std::string>(&reference)) {
            insert_graph_edge(state, source_urn, *output, GraphRelationship::ConsumesStackOutput,
                              path);
        } else if (const size_t target = std::get<size_t>(reference); target != source) {
            insert_graph_edge(state, source_urn, body.records[target].urn, relationship, path);
        }
    }
}

// The options and get fields of one resource, each with its relationship and path.
struct FieldRow {
    const Box<Expr> ResourceOptions::*option;
    GraphRelationship relationship;
    std::optional<std::string_view> path;
};

const FieldRow kOptionFields[] = {
    {&ResourceOptions::dependsOn, GraphRelationship::DependsOn, std::nullopt},
    {&ResourceOptions::parent, GraphRelationship::Parent, std::nullopt},
    {&ResourceOptions::provider, GraphRelationship::Provider, "options.provider"},
    {&ResourceOptions::providers, GraphRelationship::Provider, "options.providers"},
    {&ResourceOptions::protect, GraphRelationship::References, "options.protect"},
    {&ResourceOptions::aliases, GraphRelationship::References, "options.aliases"},
    {&ResourceOptions::replaceWith, GraphRelationship::References, "options.replaceWith"},
    {&ResourceOptions::deletedWith, GraphRelationship::References, "options.deletedWith"},
};

void edges_of_record(GraphBuildState& state, const BodyRecords& body, ReferenceMemo& memo,
                     size_t index) {
    const TemplateResource& resource = *body.records[index].resource;
    if (const std::vector<NamedExpr>* properties = resource.properties.map()) {
        for (const NamedExpr& property : *properties)
            field_edges(state, body, memo, index, property.value, GraphRelationship::References,
                        property.name);
    } else {
        field_edges(state, body, memo, index, *resource.properties.single(),
                    GraphRelationship::References, "properties");
    }
    for (const FieldRow& row : kOptionFields) {
        if (const Box<Expr>& value = resource.options.*row.option)
            field_edges(state, body, memo, index, *value, row.relationship, row.path);
    }
    if (resource.get) {
        field_edges(state, body, memo, index, resource.get->id, GraphRelationship::References,
                    "get.id");
        for (const NamedExpr& entry : resource.get->state)
            field_edges(state, body, memo, index, entry.value, GraphRelationship::References,
                        "get.state." + entry.name);
    }
}

// The pool's copy of an id, made on first use.
std::string_view pooled_id(GraphIdPool& pool, const std::string& id) {
    auto found = pool.find(std::string_view(id));
    if (found == pool.end()) found = pool.insert(id).first;
    return *found;
}

bool is_default_provider(const GraphResourceRecord& record) {
    return record.resource->defaultProvider.value_or(false);
}

}  // namespace

std::vector<const PropertyAccess*> collect_symbol_references(const Expr& expression) {
    std::vector<const PropertyAccess*> accesses;
    collect(expression, accesses);
    return accesses;
}

std::vector<GraphReference> expression_references(GraphBuildState& state, const BodyRecords& body,
                                                  ReferenceMemo& memo, const Expr& expression) {
    ReferenceList found(state, ReferenceList::Owner::kField);
    for (const PropertyAccess* access : collect_symbol_references(expression)) {
        if (state.reference_limit_reported) break;
        const std::string* root = first_step_text(*access);
        if (root == nullptr) continue;
        if (std::optional<size_t> index = body.find(*root)) {
            append_resource_reference(body, *index, *access, found);
        } else if (body.variables().contains(*root)) {
            found.add_all(variable_references(state, body, memo, *root));
        }
    }
    return found.take();
}

void insert_graph_edge(GraphBuildState& state, const std::string& source, const std::string& target,
                       GraphRelationship relationship, std::optional<std::string_view> path) {
    if (state.edge_insertions >= kMaxDependencyGraphInsertions) {
        warn_limit_once(state, state.insertion_limit_reported,
                        "dependency graph references exceed the maximum work; further "
                        "references omitted",
                        kMaxDependencyGraphInsertions,
                        "edge insertions are made, repeats included");
        return;
    }
    ++state.edge_insertions;
    auto found = state.edges.find(GraphEdgeKey{source, target, relationship});
    if (found == state.edges.end()) {
        if (state.edges.size() >= kMaxDependencyGraphEdges) {
            warn_limit_once(state, state.edge_limit_reported,
                            "dependency graph exceeds the maximum edge count; further edges "
                            "omitted",
                            kMaxDependencyGraphEdges, "edges are exported");
            return;
        }
        const size_t id_bytes = source.size() + target.size();
        if (id_bytes > kMaxDependencyGraphEdgeIdBytes - state.edge_id_bytes) {
            warn_limit_once(state, state.edge_id_limit_reported,
                            "dependency graph edge ids exceed the maximum total size; further "
                            "edges omitted",
                            kMaxDependencyGraphEdgeIdBytes,
                            "bytes of source and target ids are exported");
            return;
        }
        state.edge_id_bytes += id_bytes;
        const GraphEdgeKey key{pooled_id(state.edge_ids, source), pooled_id(state.edge_ids, target),
                               relationship};
        found = state.edges.emplace(key, GraphPathSet{}).first;
    }
    if (!path) return;
    GraphPathSet& paths = found->second;
    if (state.path_entries >= kMaxDependencyGraphPaths && !paths.contains(*path)) {
        warn_limit_once(state, state.path_limit_reported,
                        "dependency graph exceeds the maximum property path count; further "
                        "property paths omitted",
                        kMaxDependencyGraphPaths, "property paths are exported");
        return;
    }
    if (paths.emplace(*path).second) ++state.path_entries;
}

void resource_edges(GraphBuildState& state, const BodyRecords& body) {
    ReferenceMemo memo;
    std::vector<size_t> default_providers;
    for (size_t i = 0; i < body.records.size(); ++i) {
        if (is_default_provider(body.records[i])) default_providers.push_back(i);
    }
    for (size_t i = 0; i < body.records.size(); ++i) {
        edges_of_record(state, body, memo, i);
        const GraphResourceRecord& record = body.records[i];
        if (record.resource->options.provider || is_default_provider(record)) continue;
        for (size_t provider : default_providers) {
            // A full edge map takes no new edge, and these edges carry no path to merge.
            if (state.edge_limit_reported || state.insertion_limit_reported) break;
            if (provider != i)
                insert_graph_edge(state, record.urn, body.records[provider].urn,
                                  GraphRelationship::Provider, std::nullopt);
        }
    }
}

}  // namespace zelkor::core
