// Building the evaluation graph: declared names, undefined references and dependencies. The
// order and the cycle reports are made in graph_order.cpp, suggestions in graph_suggest.cpp.
#include "core/eval/graph.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"
#include "core/eval/graph_internal.h"
#include "core/limits.h"

namespace zelkor::core {

using graph_detail::GraphReport;
using graph_detail::NearestNameFinder;

// Each of the four kinds maps to the word used in duplicate-name messages; a value outside the
// enumerators falls through the switch to the empty string.
std::string_view eval_node_kind_word(EvalNodeKind kind) {
    switch (kind) {
        case EvalNodeKind::kZelkor:
            return "zelkor";
        case EvalNodeKind::kConfig:
            return "config";
        case EvalNodeKind::kVariable:
            return "variable";
        case EvalNodeKind::kResource:
            return "resource";
    }
    return "";
}

namespace graph_detail {

// Once the report is closed, every later message is dropped without being counted, so the closing
// notice appears only once.
void GraphReport::error(std::string message) {
    if (closed_) return;
    // The byte test is a subtraction so it cannot wrap. bytes_ grows only by messages that passed
    // this test, so it never exceeds kMaxEvalDiagnosticBytes. With a byte limit of 100 and 90
    // bytes used, a 20-byte message closes the report. The closing notice itself is counted in
    // neither total.
    if (count_ >= kMaxEvalDiagnostics || message.size() > kMaxEvalDiagnosticBytes - bytes_) {
        closed_ = true;
        append_error(list_, "too many problems in the evaluation graph; the rest are not reported");
        return;
    }
    ++count_;
    bytes_ += message.size();
    append_error(list_, std::move(message));
}

}  // namespace graph_detail

namespace {

// Every node name with its kind. Iteration follows the order of entry (the reserved node,
// config keys, variables, resources), which makes ties between equally near suggestions fall
// the same way on every run.
class NameTable {
public:
    // The reserved node is entered first, so it is the first candidate that names() hands to
    // NearestNameFinder, and contains() treats references to "zelkor" as defined.
    NameTable() { enter(kReservedNodeName, EvalNodeKind::kZelkor); }

    // The pointer points into entries_, which may reallocate on a later enter. declare_name reads
    // it before anything further is entered.
    const EvalNodeKind* find(std::string_view name) const {
        const auto found = index_.find(name);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }
    bool contains(std::string_view name) const { return index_.contains(name); }
    // index_ stores a position rather than a pointer, so entries_ can grow freely. emplace keeps
    // an existing key, so callers enter only names that find() did not return. Names are views
    // into the template, which must outlive the table.
    void enter(std::string_view name, EvalNodeKind kind) {
        index_.emplace(name, entries_.size());
        entries_.emplace_back(name, kind);
    }
    // Throws if the name is absent, so it is only called after find() succeeded. The entry keeps
    // its place, so a shadowed config key stays at its config position for suggestions.
    void set_kind(std::string_view name, EvalNodeKind kind) {
        entries_[index_.at(name)].second = kind;
    }
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

private:
    std::vector<std::pair<std::string_view, EvalNodeKind>> entries_;
    std::unordered_map<std::string_view, size_t, base::KeyedTextHash, std::equal_to<>> index_;
};

// Variables that share their name with a config key.
using ShadowSet = std::unordered_set<std::string_view, base::KeyedTextHash, std::equal_to<>>;

// --- Names ---

void declare_name(std::string_view name, EvalNodeKind kind, NameTable& table, ShadowSet& shadowed,
                  GraphReport& report) {
    // Checked before the table lookup, so declaring "zelkor" gets this message rather than a
    // duplicate report naming kind "zelkor".
    if (name == kReservedNodeName) {
        report.error("\"zelkor\" is a reserved name");
        return;
    }
    const EvalNodeKind* existing = table.find(name);
    if (existing == nullptr) {
        table.enter(name, kind);
        return;
    }
    // A variable may stand in for a config key of its name (and read it through ${name}).
    if (kind == EvalNodeKind::kVariable && *existing == EvalNodeKind::kConfig) {
        // declare_names enters config before variables, so only a variable can take over a config
        // key here. A second variable of that name then finds kind variable and is reported as a
        // duplicate.
        shadowed.insert(name);
        table.set_kind(name, EvalNodeKind::kVariable);
        return;
    }
    // The kind named is the first declaration's. A resource "bucket" after a variable "bucket"
    // gives: duplicate node name "bucket": already defined as variable.
    std::string message = "duplicate node name \"";
    message.append(name);
    message.append("\": already defined as ");
    message.append(eval_node_kind_word(*existing));
    report.error(std::move(message));
}

// Every declaration is tried even after an error, so all duplicates of one pass are reported,
// within the report's budget.
void declare_names(const Template& template_, NameTable& table, ShadowSet& shadowed,
                   GraphReport& report) {
    for (const NamedConfigParameter& entry : template_.config) {
        declare_name(entry.name, EvalNodeKind::kConfig, table, shadowed, report);
    }
    for (const NamedExpr& variable : template_.variables) {
        declare_name(variable.name, EvalNodeKind::kVariable, table, shadowed, report);
    }
    for (const TemplateResource& resource : template_.resources) {
        declare_name(resource.logical_name, EvalNodeKind::kResource, table, shadowed, report);
    }
}

// --- References ---

void collect_optional_roots(const Box<Expr>& expression, NameSet& roots) {
    if (expression) collect_reference_roots(*expression, roots);
}

// The roots of everything a resource reads: properties, the referring options and `get`.
NameSet resource_roots(const TemplateResource& resource) {
    // When properties is neither a single expression nor a map, no property roots are added.
    NameSet roots;
    if (const Expr* single = resource.properties.single()) {
        collect_reference_roots(*single, roots);
    } else if (const std::vector<NamedExpr>* properties = resource.properties.map()) {
        for (const NamedExpr& property : *properties) {
            collect_reference_roots(property.value, roots);
        }
    }
    const ResourceOptions& options = resource.options;
    // Only these eight options are scanned; an unset Box adds nothing.
    for (const Box<Expr>* option :
         {&options.dependsOn, &options.parent, &options.provider, &options.providers,
          &options.protect, &options.aliases, &options.replaceWith, &options.deletedWith}) {
        collect_optional_roots(*option, roots);
    }
    if (resource.get) {
        collect_reference_roots(resource.get->id, roots);
        for (const NamedExpr& state : resource.get->state) {
            collect_reference_roots(state.value, roots);
        }
    }
    return roots;
}

NameSet expression_roots(const Expr& expression) {
    NameSet roots;
    collect_reference_roots(expression, roots);
    return roots;
}

// Reports the roots of one referrer that name no node.
class UndefinedReferenceReporter {
public:
    UndefinedReferenceReporter(const NameTable& table, const SourceMap* source_map,
                               GraphReport& report)
        : table_(table), source_map_(source_map), report_(report) {}

    // The roots come in byte order, so one referrer's messages are in byte order too.
    void check(const NameSet& roots, std::string_view referrer, std::string_view kind) {
        for (std::string_view root : roots) report_undefined_reference(root, referrer, kind);
    }

private:
    const std::string* file_of(std::string_view name) const {
        return source_map_ != nullptr ? source_map_->file_of(name) : nullptr;
    }

    void report_undefined_reference(std::string_view name, std::string_view referrer,
                                    std::string_view kind) {
        // Returning while the report is closed spares both the search and the message building.
        if (name == kReservedNodeName || table_.contains(name) || !report_.open()) return;
        // The search is set up only once something is undefined.
        if (!finder_) finder_.emplace(table_.names());
        const std::string_view best = finder_->nearest(name);

        // For variable "b" reading ${bukcet}, with resource "bucket" mapped to b.yaml and "b" to
        // a.yaml, this builds: resource or variable 'bukcet' referenced by variable 'b' in a.yaml
        // is not defined; did you mean 'bucket'? (defined in b.yaml)
        std::string message = "resource or variable '";
        message.append(name);
        message.append("' referenced by ");
        message.append(kind);
        message.append(" '");
        message.append(referrer);
        message.push_back('\'');
        if (const std::string* file = file_of(referrer)) {
            message.append(" in ");
            message.append(*file);
        }
        message.append(" is not defined; did you mean '");
        message.append(best);
        message.append("'?");
        if (const std::string* file = file_of(best)) {
            message.append(" (defined in ");
            message.append(*file);
            message.push_back(')');
        }
        report_.error(std::move(message));
    }

    const NameTable& table_;
    const SourceMap* source_map_;
    GraphReport& report_;
    // One finder serves every referrer of a pass, so its remembered answers and its cell budget
    // are shared across all of them.
    std::optional<NearestNameFinder> finder_;
};

// Outputs are checked as referrers, but they never become nodes: neither declare_names nor
// build_dependencies enters them.
void report_undefined_references(const Template& template_, const NameTable& table,
                                 const SourceMap* source_map, GraphReport& report) {
    UndefinedReferenceReporter reporter(table, source_map, report);
    for (const NamedExpr& variable : template_.variables) {
        reporter.check(expression_roots(variable.value), variable.name, "variable");
    }
    for (const TemplateResource& resource : template_.resources) {
        reporter.check(resource_roots(resource), resource.logical_name, "resource");
    }
    for (const NamedExpr& output : template_.outputs) {
        reporter.check(expression_roots(output.value), output.name, "output");
    }
}

// --- Dependencies ---

NameSet known_roots(NameSet roots, const NameTable& table) {
    // Keeps only roots that name a node in the table; the reserved name counts as one.
    std::erase_if(roots, [&](std::string_view root) { return !table.contains(root); });
    return roots;
}

bool uses_default_providers(const TemplateResource& resource) {
    return !resource.options.provider.has_value();
}

// An unset defaultProvider counts as false.
bool is_default_provider(const TemplateResource& resource) {
    return resource.defaultProvider.value_or(false);
}

// The edges that default providers add: each resource without a provider option depends on
// every other default provider.
size_t default_provider_edge_count(const Template& template_) {
    size_t providers = 0;
    for (const TemplateResource& resource : template_.resources) {
        if (is_default_provider(resource)) ++providers;
    }
    // Take resources A and B that are default providers and C, D, E that are not, none with a
    // provider option. Then providers is 2, A and B add 1 each, C, D and E add 2 each, and the
    // total is 8. Roots that already name a provider are counted too, so this total can be larger
    // than the number of edges actually inserted.
    size_t edges = 0;
    for (const TemplateResource& resource : template_.resources) {
        if (uses_default_providers(resource)) {
            edges += providers - (is_default_provider(resource) ? 1 : 0);
        }
    }
    return edges;
}

// False, with an error, when the default providers would add more edges than the graph holds.
bool build_dependencies(const Template& template_, const NameTable& table,
                        const ShadowSet& shadowed, EvalGraph::DependencyMap& dependencies,
                        GraphReport& report) {
    // The check comes before any set is filled, so on failure the dependencies stay empty and no
    // order is computed.
    const size_t provider_edges = default_provider_edge_count(template_);
    if (provider_edges > kMaxDefaultProviderEdges) {
        report.error(
            "too many dependencies on default providers: " + std::to_string(provider_edges) +
            " exceeds the limit of " + std::to_string(kMaxDefaultProviderEdges));
        return false;
    }
    // Config keys depend on nothing. try_emplace leaves room for a shadowing variable to replace
    // the key's empty set below through insert_or_assign.
    for (const NamedConfigParameter& entry : template_.config) {
        dependencies.try_emplace(entry.name);
    }
    for (const NamedExpr& variable : template_.variables) {
        NameSet roots = known_roots(expression_roots(variable.value), table);
        // A variable "region" with value ${region} reads the config key, not itself. Without this
        // erase, the walk would report the cycle region -> region.
        if (shadowed.contains(variable.name)) roots.erase(variable.name);
        dependencies.insert_or_assign(variable.name, std::move(roots));
    }
    std::vector<std::string_view> default_providers;
    for (const TemplateResource& resource : template_.resources) {
        if (is_default_provider(resource)) default_providers.push_back(resource.logical_name);
    }
    for (const TemplateResource& resource : template_.resources) {
        NameSet roots = known_roots(resource_roots(resource), table);
        if (uses_default_providers(resource)) {
            for (std::string_view provider : default_providers) {
                // A default provider does not depend on itself, matching the minus one in
                // default_provider_edge_count.
                if (provider != resource.logical_name) roots.insert(provider);
            }
        }
        dependencies.insert_or_assign(resource.logical_name, std::move(roots));
    }
    // The map is sorted, so adding the reserved node last does not place it last. It is present
    // even when nothing refers to it.
    dependencies.try_emplace(kReservedNodeName);
    return true;
}

}  // namespace

// Each stage needs the one before it to have succeeded: references need the full name table, and
// dependencies assume every root is known. Cycle errors do not stop the order from being filled.
EvalGraph build_eval_graph(const Template& template_, const SourceMap* source_map) {
    EvalGraph graph;
    GraphReport report(graph.diagnostics);
    NameTable table;
    ShadowSet shadowed;

    declare_names(template_, table, shadowed, report);
    // graph.diagnostics starts empty, so any error found here comes from this stage.
    if (has_errors(graph.diagnostics)) return graph;

    report_undefined_references(template_, table, source_map, report);
    if (has_errors(graph.diagnostics)) return graph;

    if (!build_dependencies(template_, table, shadowed, graph.dependencies, report)) return graph;
    graph.order = graph_detail::topological_order(graph.dependencies, source_map, report);
    return graph;
}

OwnedEvalGraph build_owned_eval_graph(const Template& template_, const SourceMap* source_map) {
    EvalGraph borrowed = build_eval_graph(template_, source_map);
    OwnedEvalGraph owned;
    owned.order.reserve(borrowed.order.size());
    for (std::string_view name : borrowed.order) owned.order.emplace_back(name);
    for (const auto& [name, names] : borrowed.dependencies) {
        OwnedEvalGraph::DependencySet& copy = owned.dependencies[std::string(name)];
        // Both sets order by bytes with std::less<>, so the source arrives in the copy's own
        // order. Hinting at end() appends each name without a fresh search.
        for (std::string_view dependency : names) copy.emplace_hint(copy.end(), dependency);
    }
    // The borrowed graph is discarded, so its diagnostics are moved rather than copied.
    owned.diagnostics = std::move(borrowed.diagnostics);
    return owned;
}

}  // namespace zelkor::core
