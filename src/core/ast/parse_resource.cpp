// The `resources` section: resource fields, options, `get` blocks.
#include <string>
#include <utility>

#include "base/unicode.h"
#include "core/ast/expression.h"
#include "core/ast/parse.h"
#include "core/ast/yaml_fields.h"

namespace zelkor::core {
namespace {

using base::YamlEntry;
using base::YamlNode;

// These four templates each bind one ResourceOptions member at compile time, so the option table
// can hold one plain function pointer per keyword.
template <Box<Expr> ResourceOptions::*Field>
void read_expression_option(const YamlNode& value, ResourceOptions& options,
                            Diagnostics& diagnostics) {
    options.*Field = parse_expression(value, diagnostics);
}

template <Box<std::string> ResourceOptions::*Field>
void read_text_option(const YamlNode& value, ResourceOptions& options, Diagnostics&) {
    set_text_or_clear(value, options.*Field);
}

template <Box<std::vector<std::string>> ResourceOptions::*Field>
void read_list_option(const YamlNode& value, ResourceOptions& options, Diagnostics&) {
    std::optional<std::vector<std::string>> texts = parse_string_list(value);
    // A sequence replaces the field with its string items; any other value resets the field,
    // clearing whatever an earlier duplicate key set.
    if (texts) {
        options.*Field = std::move(*texts);
    } else {
        (options.*Field).reset();
    }
}

template <std::optional<bool> ResourceOptions::*Field>
void read_bool_option(const YamlNode& value, ResourceOptions& options, Diagnostics&) {
    set_bool_or_clear(value, options.*Field);
}

// The option is set whatever the value; a mapping fills its three durations.
void read_custom_timeouts(const YamlNode& value, ResourceOptions& options, Diagnostics&) {
    CustomTimeouts timeouts;
    if (value.is_mapping()) {
        for (const YamlEntry& entry : value.entries) {
            if (!entry.key.is_string()) {
                continue;
            }
            const std::string lower = base::to_lower_full(entry.key.text);
            // Keys match case-insensitively and unknown ones are ignored. A repeated duration key
            // is read again, so the last one decides.
            if (lower == "create") {
                set_text_or_clear(entry.value, timeouts.create);
            } else if (lower == "update") {
                set_text_or_clear(entry.value, timeouts.update);
            } else if (lower == "delete") {
                set_text_or_clear(entry.value, timeouts.delete_);
            }
        }
    }
    options.customTimeouts = std::move(timeouts);
}

struct OptionField {
    std::string_view keyword;  // lower case
    void (*read)(const YamlNode& value, ResourceOptions& options, Diagnostics& diagnostics);
};

// Keywords are lower case and distinct, and the lower-cased key is matched by a linear scan; keys
// not listed here are ignored without a diagnostic.
constexpr OptionField kOptionFields[] = {
    {"additionalsecretoutputs", read_list_option<&ResourceOptions::additionalSecretOutputs>},
    {"aliases", read_expression_option<&ResourceOptions::aliases>},
    {"customtimeouts", read_custom_timeouts},
    {"deletebeforereplace", read_bool_option<&ResourceOptions::deleteBeforeReplace>},
    {"dependson", read_expression_option<&ResourceOptions::dependsOn>},
    {"ignorechanges", read_list_option<&ResourceOptions::ignoreChanges>},
    {"import", read_text_option<&ResourceOptions::import_>},
    {"parent", read_expression_option<&ResourceOptions::parent>},
    {"protect", read_expression_option<&ResourceOptions::protect>},
    {"provider", read_expression_option<&ResourceOptions::provider>},
    {"providers", read_expression_option<&ResourceOptions::providers>},
    {"version", read_text_option<&ResourceOptions::version>},
    {"plugindownloadurl", read_text_option<&ResourceOptions::pluginDownloadURL>},
    {"replaceonchanges", read_list_option<&ResourceOptions::replaceOnChanges>},
    {"retainondelete", read_bool_option<&ResourceOptions::retainOnDelete>},
    {"replacewith", read_expression_option<&ResourceOptions::replaceWith>},
    {"deletedwith", read_expression_option<&ResourceOptions::deletedWith>},
    {"hidediffs", read_list_option<&ResourceOptions::hideDiffs>},
};

// Every option starts absent; a value that is not a mapping leaves them so.
ResourceOptions parse_resource_options(const YamlNode& value, Diagnostics& diagnostics) {
    ResourceOptions options;
    if (!value.is_mapping()) {
        return options;
    }
    // A repeated option key, in any letter case, is read again and overwrites the earlier result.
    for (const YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        const std::string lower = base::to_lower_full(entry.key.text);
        for (const OptionField& field : kOptionFields) {
            if (field.keyword == lower) {
                field.read(entry.value, options, diagnostics);
                break;
            }
        }
    }
    return options;
}

ResourceGet parse_resource_get(const YamlNode& value, Diagnostics& diagnostics) {
    ResourceGet get;
    // A non-mapping value reports an error and yields an empty ResourceGet.
    if (!value.is_mapping()) {
        append_error(diagnostics, "get must be an object");
        return get;
    }
    for (const YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        const std::string lower = base::to_lower_full(entry.key.text);
        if (lower == "id") {
            get.id = parse_expression(entry.value, diagnostics);
        } else if (lower == "state" && entry.value.is_mapping()) {
            get.state.clear();
            for (const YamlEntry& state : entry.value.entries) {
                if (state.key.is_string()) {
                    get.state.push_back(
                        NamedExpr{state.key.text, parse_expression(state.value, diagnostics)});
                }
            }
        }
    }
    return get;
}

ResourceProperties parse_resource_properties(const YamlNode& value, Diagnostics& diagnostics) {
    ResourceProperties properties;
    // A non-mapping value, such as a single string, is parsed as one expression and stored in
    // form. A mapping gives one named expression per string key, in document order.
    if (!value.is_mapping()) {
        properties.form = Box<Expr>(parse_expression(value, diagnostics));
        return properties;
    }
    std::vector<NamedExpr>& map = *properties.map();
    map.reserve(value.entries.size());
    for (const YamlEntry& entry : value.entries) {
        if (entry.key.is_string()) {
            map.push_back(NamedExpr{entry.key.text, parse_expression(entry.value, diagnostics)});
        }
    }
    return properties;
}

struct ResourceField {
    std::string_view keyword;  // lower case
    void (*read)(const YamlNode& value, TemplateResource& resource, Diagnostics& diagnostics);
};

constexpr ResourceField kResourceFields[] = {
    {"type",
     [](const YamlNode& v, TemplateResource& r, Diagnostics&) {
         // A non-string type is ignored, so a string type set by an earlier duplicate key
         // survives.
         if (v.is_string()) {
             r.type = v.text;
         }
     }},
    {"name",
     [](const YamlNode& v, TemplateResource& r, Diagnostics&) { set_text_or_clear(v, r.name); }},
    {"properties", [](const YamlNode& v, TemplateResource& r,
                      Diagnostics& d) { r.properties = parse_resource_properties(v, d); }},
    {"options", [](const YamlNode& v, TemplateResource& r,
                   Diagnostics& d) { r.options = parse_resource_options(v, d); }},
    {"get", [](const YamlNode& v, TemplateResource& r,
               Diagnostics& d) { r.get = parse_resource_get(v, d); }},
    {"defaultprovider", [](const YamlNode& v, TemplateResource& r,
                           Diagnostics&) { set_bool_or_clear(v, r.defaultProvider); }},
};

TemplateResource parse_resource(const std::string& logical_name, const YamlNode& value,
                                Diagnostics& diagnostics) {
    TemplateResource resource;
    resource.logical_name = logical_name;
    // A non-mapping value reports an error but still returns a resource carrying its logical name,
    // and the section reader adds it to the list.
    if (!value.is_mapping()) {
        append_error(diagnostics, "resource must be an object");
        return resource;
    }
    // Fields match on the lower-cased key; unknown keys are skipped, and a repeated key is read
    // again.
    for (const YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        const std::string lower = base::to_lower_full(entry.key.text);
        for (const ResourceField& field : kResourceFields) {
            if (field.keyword == lower) {
                field.read(entry.value, resource, diagnostics);
                break;
            }
        }
    }
    return resource;
}

}  // namespace

std::vector<TemplateResource> parse_resources_section(YamlNode& value, Diagnostics& diagnostics) {
    if (!value.is_mapping()) {
        append_error(diagnostics, "resources must be an object");
        return {};
    }
    std::vector<TemplateResource> resources;
    // The reservation counts every entry, including entries with non-string keys, which produce no
    // resource.
    resources.reserve(value.entries.size());
    for (YamlEntry& entry : value.entries) {
        if (entry.key.is_string()) {
            resources.push_back(parse_resource(entry.key.text, entry.value, diagnostics));
        }
        // Every value is replaced by an empty node once it has been read, including the values of
        // non-string keys. The keys stay, so after this returns nothing may read these values from
        // the document again.
        entry.value = YamlNode{};
    }
    return resources;
}

}  // namespace zelkor::core
