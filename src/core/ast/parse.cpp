/*
 * Turns template text into a Template syntax tree. parse_template_source reads the text as YAML
 * under a call allowance, then parse_template_document walks the top-level mapping, lower-cases
 * each string key and hands its value to the matching reader in kSections. Each reader fills one
 * Template field and appends problems to the shared Diagnostics instead of failing. Keys with no
 * reader, and non-string keys, are skipped silently. Components reuse the same section readers for
 * their own fields, and values are passed mutably so that the resources reader can release YAML as
 * it goes.
 */
#include "core/ast/parse.h"

#include <string>
#include <utility>

#include "base/unicode.h"
#include "core/ast/expression.h"
#include "core/ast/parse_starlark.h"
#include "core/ast/yaml_fields.h"

namespace zelkor::core {
namespace {

using base::YamlEntry;
using base::YamlNode;

// A string value sets the field; any other value leaves it as it was.
void set_text_if_string(const YamlNode& value, std::optional<std::string>& field) {
    // Only a string replaces the field, so a later non-string duplicate of the key keeps the
    // earlier text.
    if (value.is_string()) {
        field = value.text;
    }
}

// Each entry with a string key gives (name, parse_expression of its value), in order.
std::vector<NamedExpr> parse_named_expressions(const YamlNode& mapping, Diagnostics& diagnostics) {
    std::vector<NamedExpr> out;
    out.reserve(mapping.entries.size());
    // Entries keep document order; a non-string key drops its entry without a diagnostic, and a
    // repeated name yields two entries.
    for (const YamlEntry& entry : mapping.entries) {
        if (entry.key.is_string()) {
            out.push_back(NamedExpr{entry.key.text, parse_expression(entry.value, diagnostics)});
        }
    }
    return out;
}

// Shared by variables and outputs. A non-mapping value reports the given message and yields an
// empty list, which replaces any list an earlier duplicate key produced.
std::vector<NamedExpr> parse_named_section(const YamlNode& value, const char* error,
                                           Diagnostics& diagnostics) {
    if (!value.is_mapping()) {
        append_error(diagnostics, error);
        return {};
    }
    return parse_named_expressions(value, diagnostics);
}

// A component whose value is not a mapping keeps only its key and, unlike a resource, reports no
// error. Its fields match on the lower-cased key and reuse the top-level section readers, so a
// repeated field is read again and the last one wins.
TemplateComponent parse_component(const std::string& key, YamlNode& value,
                                  Diagnostics& diagnostics) {
    TemplateComponent component;
    component.key = key;
    if (!value.is_mapping()) {
        return component;
    }
    for (YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        const std::string lower = base::to_lower_full(entry.key.text);
        if (lower == "name") {
            set_text_or_clear(entry.value, component.name);
        } else if (lower == "description") {
            set_text_or_clear(entry.value, component.description);
        } else if (lower == "zelkor") {
            component.requiredversion = parse_version_requirement(entry.value, diagnostics);
        } else if (lower == "inputs") {
            component.inputs = parse_config_section(entry.value, diagnostics);
        } else if (lower == "variables") {
            component.variables = parse_variables_section(entry.value, diagnostics);
        } else if (lower == "resources") {
            component.resources = parse_resources_section(entry.value, diagnostics);
        } else if (lower == "outputs") {
            component.outputs = parse_outputs_section(entry.value, diagnostics);
        }
    }
    return component;
}

// Takes the value mutably because the resources inside each component are released as they are
// read.
std::vector<TemplateComponent> parse_components_section(YamlNode& value, Diagnostics& diagnostics) {
    if (!value.is_mapping()) {
        append_error(diagnostics, "components must be an object");
        return {};
    }
    std::vector<TemplateComponent> components;
    for (YamlEntry& entry : value.entries) {
        if (entry.key.is_string()) {
            components.push_back(parse_component(entry.key.text, entry.value, diagnostics));
        }
    }
    return components;
}

// The top-level sections, dispatched on the lower-cased key. A reader may release what it has
// read of the value: the document is read once.
using SectionReader = void (*)(YamlNode& value, Template& out, Diagnostics& diagnostics);

struct Section {
    std::string_view keyword;  // lower case
    SectionReader read;
};

// Captureless lambdas convert to SectionReader pointers, which keeps the table constexpr. Both
// config and configuration assign the same field, so when a document has both, whichever appears
// later replaces the other.
constexpr Section kSections[] = {
    {"name", [](YamlNode& v, Template& t, Diagnostics&) { set_text_if_string(v, t.name); }},
    {"namespace",
     [](YamlNode& v, Template& t, Diagnostics&) { set_text_if_string(v, t.namespace_); }},
    {"description",
     [](YamlNode& v, Template& t, Diagnostics&) { set_text_if_string(v, t.description); }},
    {"zelkor", [](YamlNode& v, Template& t,
                  Diagnostics& d) { t.requiredversion = parse_version_requirement(v, d); }},
    {"config",
     [](YamlNode& v, Template& t, Diagnostics& d) { t.config = parse_config_section(v, d); }},
    {"configuration",
     [](YamlNode& v, Template& t, Diagnostics& d) { t.config = parse_config_section(v, d); }},
    {"variables",
     [](YamlNode& v, Template& t, Diagnostics& d) { t.variables = parse_variables_section(v, d); }},
    {"resources",
     [](YamlNode& v, Template& t, Diagnostics& d) { t.resources = parse_resources_section(v, d); }},
    {"outputs",
     [](YamlNode& v, Template& t, Diagnostics& d) { t.outputs = parse_outputs_section(v, d); }},
    {"components", [](YamlNode& v, Template& t,
                      Diagnostics& d) { t.components = parse_components_section(v, d); }},
    {"starlark",
     [](YamlNode& v, Template& t, Diagnostics& d) { t.starlark = parse_starlark_block(v, d); }},
};

}  // namespace

// Builds a fresh allowance charged with this text's size, so the YAML reading is bounded as a
// single call's would be.
ParseResult parse_template_source(std::string_view text) {
    base::CallAllowance allowance;
    allowance.add_input(text.size());
    return parse_template_source(text, allowance);
}

ParseResult parse_template_source(std::string_view text, base::CallAllowance& allowance) {
    ParseResult result;
    base::YamlParseResult yaml = base::parse_yaml(text, allowance);
    // On a YAML failure no section is read: the template stays empty and only the error and the
    // allowance flag are reported.
    if (!yaml.ok) {
        append_error(result.diagnostics, "failed to parse YAML: " + yaml.error);
        result.over_allowance = yaml.over_allowance;
        return result;
    }
    return parse_template_document(yaml.root);
}

ParseResult parse_template_document(base::YamlNode& document) {
    ParseResult result;
    if (!document.is_mapping()) {
        append_error(result.diagnostics, "expected a YAML mapping at the top level");
        return result;
    }
    // Entries are read in document order and each matched key overwrites its field, so a key
    // repeated in any letter case, such as Name then NAME, keeps the last value.
    for (YamlEntry& entry : document.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        const std::string lower = base::to_lower_full(entry.key.text);
        for (const Section& section : kSections) {
            if (section.keyword == lower) {
                // The value goes mutably to the reader; the resources and components readers
                // release parts of it, which is why the document is consumed.
                section.read(entry.value, result.template_, result.diagnostics);
                break;
            }
        }
    }
    return result;
}

std::optional<Expr> parse_version_requirement(const YamlNode& value, Diagnostics& diagnostics) {
    std::optional<Expr> requirement;
    // A non-mapping value yields no requirement and reports nothing; among the entries, the last
    // requiredversion key wins.
    if (!value.is_mapping()) {
        return requirement;
    }
    for (const YamlEntry& entry : value.entries) {
        if (entry.key.is_string() && base::keyword_equals(entry.key.text, "requiredversion")) {
            requirement = parse_expression(entry.value, diagnostics);
        }
    }
    return requirement;
}

std::vector<NamedConfigParameter> parse_config_section(const YamlNode& value,
                                                       Diagnostics& diagnostics) {
    if (!value.is_mapping()) {
        append_error(diagnostics, "config must be an object");
        return {};
    }
    std::vector<NamedConfigParameter> config;
    config.reserve(value.entries.size());
    for (const YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        NamedConfigParameter named{entry.key.text, {}};
        // A mapping is a full parameter description; any other value becomes the parameter's value
        // expression with every other field absent. For example, region: us-west-2 gives a
        // parameter whose only set field is value.
        if (entry.value.is_mapping()) {
            named.parameter = parse_config_parameter(entry.value, diagnostics);
        } else {
            named.parameter.value = parse_expression(entry.value, diagnostics);
        }
        config.push_back(std::move(named));
    }
    return config;
}

ConfigParameter parse_config_parameter(const YamlNode& value, Diagnostics& diagnostics) {
    ConfigParameter parameter;
    // A non-mapping value gives a default parameter without a diagnostic; parse_config_section
    // only calls this for mappings, but an items value may be anything.
    if (!value.is_mapping()) {
        return parameter;
    }
    for (const YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        const std::string lower = base::to_lower_full(entry.key.text);
        if (lower == "type") {
            set_text_or_clear(entry.value, parameter.type);
        } else if (lower == "name") {
            set_text_or_clear(entry.value, parameter.name);
        } else if (lower == "default") {
            parameter.default_ = parse_expression(entry.value, diagnostics);
        } else if (lower == "value") {
            parameter.value = parse_expression(entry.value, diagnostics);
        } else if (lower == "items") {
            // items recurses into this same reader, so nesting depth follows the YAML's nesting.
            parameter.items = parse_config_parameter(entry.value, diagnostics);
        } else if (lower == "secret") {
            set_bool_or_clear(entry.value, parameter.secret);
        }
    }
    return parameter;
}

std::vector<NamedExpr> parse_variables_section(const YamlNode& value, Diagnostics& diagnostics) {
    return parse_named_section(value, "variables must be an object", diagnostics);
}

std::vector<NamedExpr> parse_outputs_section(const YamlNode& value, Diagnostics& diagnostics) {
    return parse_named_section(value, "outputs must be an object", diagnostics);
}

std::optional<std::vector<std::string>> parse_string_list(const YamlNode& value) {
    if (!value.is_sequence()) {
        return std::nullopt;
    }
    // An empty sequence, or one holding only non-strings, gives an engaged empty list, which
    // callers can tell apart from the nullopt of a non-sequence.
    std::vector<std::string> texts;
    for (const YamlNode& item : value.items) {
        if (item.is_string()) {
            texts.push_back(item.text);
        }
    }
    return texts;
}

}  // namespace zelkor::core
