// Template parsing: one template text to its syntax tree and the diagnostics found on the way.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/call_allowance.h"
#include "base/yaml.h"
#include "core/ast/template.h"
#include "core/diag.h"

namespace zelkor::core {

struct ParseResult {
    Template template_;  // the empty Template when the text is not one YAML mapping
    Diagnostics diagnostics;
    // The YAML reading stopped because the call's allowance could not pay for the replay of
    // the text's aliases (its error is then the YAML layer's "repetition limit exceeded").
    bool over_allowance = false;
};

// The only entry to template parsing. Never fails as a function: every problem is a diagnostic.
// Renders no Jinja and evaluates nothing. The YAML reading draws from `allowance`, the call's.
ParseResult parse_template_source(std::string_view text, base::CallAllowance& allowance);

// The template of a document already read as YAML (the rendering of a project file reads its
// output once to check it, and the template is built from that reading). Consumes the document.
ParseResult parse_template_document(base::YamlNode& document);

// The same for a text parsed on its own, as the one text of a call: it draws from an allowance
// of its own, sized as a call's for this text would be.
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
