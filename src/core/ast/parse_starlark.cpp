/*
 * Reads the starlark block into a list of named scripts. parse_starlark_block checks that the
 * block is a mapping and sends each functions entry to read_functions, which passes every named
 * definition to read_function. All of them share one StarlarkBlock, so names are checked for
 * uniqueness across the whole block. Each problem becomes an error or a warning in the shared
 * Diagnostics; a rejected function is left out while the rest are still read.
 */
#include "core/ast/parse_starlark.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "core/ast/yaml_fields.h"

namespace zelkor::core {
namespace {

using base::YamlEntry;
using base::YamlNode;

// One block's functions and the names taken so far.
struct StarlarkBlock {
    // Accepted functions, in the order they were accepted.
    std::vector<StarlarkFunction> functions;
    // Names of accepted functions only, so a definition rejected before the duplicate check never
    // claims its name.
    std::unordered_set<std::string> names;
};

// The script is the value of the key that is exactly "script": the one key of the template
// language that is not matched case-insensitively. The last such entry wins.
std::optional<std::string> find_script(const YamlNode& definition) {
    std::optional<std::string> script;
    for (const YamlEntry& entry : definition.entries) {
        if (entry.key.is_string() && entry.key.text == "script") {
            // Each script entry goes through set_text_or_clear, so the last one decides the
            // result.
            set_text_or_clear(entry.value, script);
        }
    }
    return script;
}

void read_function(const std::string& name, const YamlNode& definition, StarlarkBlock& block,
                   Diagnostics& diagnostics) {
    if (!definition.is_mapping()) {
        append_error(diagnostics,
                     "starlark function '" + name + "' must be a mapping with 'script'",
                     "Expected:\n  " + name + ":\n    script: |\n      def " + name +
                         "(arg):\n          return arg");
        return;
    }
    // The script check runs before the name is inserted, so a definition without a script does not
    // block a later valid one of the same name.
    std::optional<std::string> script = find_script(definition);
    if (!script) {
        append_error(diagnostics, "starlark function '" + name + "' is missing 'script'",
                     "Add a 'script' field with the Starlark function definition:\n  " + name +
                         ":\n    script: |\n      def " + name +
                         "(input):\n          return input");
        return;
    }
    // insert reports false when the name is already taken: the first definition is kept, and each
    // later one is an error.
    if (!block.names.insert(name).second) {
        append_error(diagnostics, "duplicate starlark function '" + name + "'",
                     "Function '" + name +
                         "' is defined more than once in the starlark: block. Each function name "
                         "must be unique. Remove or rename the duplicate.");
        return;
    }
    // Only a warning, so the function is still added. Any '{{' or '{%' anywhere in the script
    // triggers it.
    if (script->find("{{") != std::string::npos || script->find("{%") != std::string::npos) {
        append_warning(diagnostics,
                       "starlark function '" + name + "' script may contain Jinja template syntax",
                       "Jinja preprocessing runs before Starlark compilation. If your script "
                       "contains '{{ }}' or '{% %}' patterns, wrap the script in {% raw "
                       "%}...{% endraw %} to prevent Jinja from processing it:\n\n  script: |\n  "
                       "  {% raw %}\n    def my_func(x):\n        return x\n    {% endraw %}");
    }
    block.functions.push_back(StarlarkFunction{name, std::move(*script)});
}

void read_functions(const YamlNode& value, StarlarkBlock& block, Diagnostics& diagnostics) {
    if (!value.is_mapping()) {
        append_error(diagnostics,
                     "starlark.functions must be a YAML mapping of function names to definitions",
                     "Each function needs a name key and a 'script' field containing the Starlark "
                     "source code");
        return;
    }
    for (const YamlEntry& entry : value.entries) {
        if (entry.key.is_string()) {
            read_function(entry.key.text, entry.value, block, diagnostics);
        }
    }
}

}  // namespace

std::vector<StarlarkFunction> parse_starlark_block(const YamlNode& value,
                                                   Diagnostics& diagnostics) {
    if (!value.is_mapping()) {
        append_error(diagnostics, "starlark: must be a YAML mapping",
                     "Expected:\n  starlark:\n    functions:\n      my_func:\n        script: |\n  "
                     "        def my_func(x):\n              return x");
        return {};
    }
    StarlarkBlock block;
    for (const YamlEntry& entry : value.entries) {
        if (!entry.key.is_string()) {
            continue;
        }
        // When more than one key matches functions, each is read into the same block, so a name
        // defined under two of them is reported as a duplicate.
        if (base::keyword_equals(entry.key.text, "functions")) {
            read_functions(entry.value, block, diagnostics);
        } else {
            append_warning(diagnostics, "unknown key '" + entry.key.text + "' in starlark: block");
        }
    }
    return std::move(block.functions);
}

}  // namespace zelkor::core
