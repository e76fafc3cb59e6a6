/*
 * Turns the graph's node kinds and relationships into their exported words, and builds the text
 * identifiers of stack, resource and output nodes. A word is found by indexing a fixed array with
 * the enumerator's value. Each identifier is joined from its pieces with a single allocation.
 */
#include "core/export/graph_model.h"

#include <array>

namespace zelkor::core {

namespace {

// Indexed by the GraphNodeKind value, so the entries must stay in the enum's declaration order;
// the relationship array below follows the same rule.
constexpr std::array<std::string_view, 8> kNodeKindWords = {
    "stack",    "resource", "component",       "component_child",
    "provider", "external", "stack_reference", "output",
};

constexpr std::array<std::string_view, 7> kRelationshipWords = {
    "references",
    "depends_on",
    "parent",
    "provider",
    "contains",
    "exports",
    "consumes_stack_output",
};

// Adds up the piece lengths first, so the result is reserved once and no append has to reallocate.
std::string concat(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (std::string_view piece : pieces) text.append(piece);
    return text;
}

}  // namespace

std::string_view graph_node_kind_word(GraphNodeKind kind) {
    return kNodeKindWords[static_cast<size_t>(kind)];
}

std::string_view graph_relationship_word(GraphRelationship relationship) {
    return kRelationshipWords[static_cast<size_t>(relationship)];
}

// The stack comes before the project in the prefix, although the parameters take the project
// first. For example, project "p" and stack "dev" give
// "urn:zelkor:dev::p::zelkor:zelkor:Stack::p-dev".
std::string stack_node_id(std::string_view project, std::string_view stack) {
    return concat(
        {"urn:zelkor:", stack, "::", project, "::zelkor:zelkor:Stack::", project, "-", stack});
}

std::string resource_urn(std::string_view stack, std::string_view project,
                         std::string_view qualified_type, std::string_view name) {
    return concat({"urn:zelkor:", stack, "::", project, "::", qualified_type, "::", name});
}

std::string output_node_id(std::string_view organization, std::string_view project,
                           std::string_view stack, std::string_view output) {
    return concat({"stackoutput::", organization, "/", project, "/", stack, "::", output});
}

std::string stack_output_reference_id(std::string_view stack_reference_name,
                                      std::string_view output) {
    return concat({"stackoutput::", stack_reference_name, "::", output});
}

}  // namespace zelkor::core
