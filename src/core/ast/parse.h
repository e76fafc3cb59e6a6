// Template parsing: one template text to its syntax tree and the diagnostics found on the way.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/yaml.h"
#include "core/ast/template.h"
#include "core/diag.h"

namespace zelkor::core {

struct ParseResult {
    Template template_;  // the empty Template when the text is not one YAML mapping
    Diagnostics diagnostics;
};

// The only entry to template parsing. Never fails as a function: every problem is a diagnostic.
// Renders no Jinja and evaluates nothing.
ParseResult parse_template_source(std::string_view text);

// The section readers. Each takes one YAML value and the diagnostic list of the parse.
std::optional<Expr> parse_version_requirement(const base::YamlNode& value,
                                              Diagnostics& diagnostics);
std::vector<NamedConfigParameter> parse_config_section(const base::YamlNode& value,
                                                       Diagnostics& diagnostics);
ConfigParameter parse_config_parameter(const base::YamlNode& value, Diagnostics& diagnostics);
std::vector<NamedExpr> parse_variables_section(const base::YamlNode& value,
                                               Diagnostics& diagnostics);
std::vector<NamedExpr> parse_outputs_section(const base::YamlNode& value, Diagnostics& diagnostics);
// Releases each resource's YAML value once its resource is built (the mapping keeps its keys),
// so that a template of many resources is never held twice over, as YAML and as syntax tree.
std::vector<TemplateResource> parse_resources_section(base::YamlNode& value,
                                                      Diagnostics& diagnostics);
// A sequence gives its string items in order (others skipped); any other value gives nothing.
std::optional<std::vector<std::string>> parse_string_list(const base::YamlNode& value);

}  // namespace zelkor::core
