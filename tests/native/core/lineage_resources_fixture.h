// A lineage builder over one parsed template body, for the tests of the resource producers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/parse.h"
#include "core/lineage/bigquery.h"
#include "core/lineage/dbt.h"
#include "core/lineage/model.h"

namespace zelkor::core::testing {

// `parsed` is declared before `builder`, so the template is parsed before the builder is
// constructed; the options' fixed parts are "app" and "dev".
struct LineageFixture {
    ParseResult parsed;
    LineageBuilder builder;

    // `urns` maps logical names to dependency-graph ids; `files` maps resource keys to files.
    LineageFixture(std::string_view yaml, std::optional<std::string> default_project,
                   std::initializer_list<std::pair<std::string, std::string>> urns = {},
                   std::string project_dir = {}, std::string organization = "acme",
                   SourceMap::Table files = {})
        : parsed(parse_template_source(yaml)),
          builder(LineageOptions{std::move(organization), "app", "dev", std::move(project_dir),
                                 SourceMap(std::move(files))},
                  std::move(default_project)) {
        // A YAML error fails the test with the first diagnostic's message, but construction goes
        // on so the test's own checks still run.
        EXPECT_TRUE(parsed.diagnostics.empty())
            << (parsed.diagnostics.empty() ? "" : parsed.diagnostics[0].message);
        // Each pair lets nodes made for that logical name point to the given id through a
        // defined_by edge.
        for (const auto& [name, urn] : urns) builder.urn_map.emplace(name, urn);
    }

    // Runs the per-resource resolution over every top-level resource, in order.
    LineageFixture& resolve() {
        // The dbt collection is gathered from all resources before any resource is resolved, so
        // each resource can see every model. Collection warnings go into builder.diagnostics with
        // the rest.
        const VariableTable table = make_variable_table(parsed.template_.variables);
        LiteralMemo memo;
        const StaticScope variables{table, memo};
        const DbtCollection dbt =
            collect_dbt_resources(parsed.template_.resources, variables, builder.diagnostics);
        for (const TemplateResource& resource : parsed.template_.resources)
            resolve_bigquery_resource(builder, resource, resource.logical_name, variables, dbt);
        // Returns the fixture so a lookup can follow in the same expression.
        return *this;
    }

    std::optional<LineageNode> node(std::string_view id) const {
        return find_lineage_node(builder.nodes, id);
    }

    std::optional<LineageEdgeAttributes> edge(std::string_view source, std::string_view target,
                                              LineageRelationship relationship) const {
        return find_lineage_edge(builder.edges, {source, target, relationship});
    }

    std::vector<std::string> node_ids() const {
        std::vector<std::string> ids;
        // Ids come in the order builder.nodes yields them.
        for (const auto& [id, node] : builder.nodes) ids.emplace_back(id);
        return ids;
    }

    // "message | detail" of every diagnostic; all must be warnings.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Diagnostic& d : builder.diagnostics) {
            // An error-level diagnostic fails the test, but its text is still returned for
            // comparison.
            EXPECT_FALSE(d.is_error) << d.message;
            out.push_back(d.message + " | " + d.detail);
        }
        return out;
    }
};

using Texts = std::vector<std::string>;

inline LineageEdgeAttributes attributes(LineageResolution resolution,
                                        std::optional<SqlRole> role = std::nullopt,
                                        std::optional<SqlProvenance> provenance = std::nullopt,
                                        std::optional<std::string> via = std::nullopt) {
    // Fields are filled in the order resolution, role, provenance, via. Omitted ones stay empty,
    // matching an edge that has no role, provenance or via.
    return {resolution, role, provenance, std::move(via)};
}

}  // namespace zelkor::core::testing
