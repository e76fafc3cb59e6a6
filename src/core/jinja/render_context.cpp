/*
 * Builds the map of names a template sees. Extra variables go in first, then the five zelkor_*
 * project facts, then `config` (keys reduced to what follows their first ":") and `env`
 * (JINJA_VAR_* variables from the process environment). Each later part replaces an earlier entry
 * of the same name, because all of them are gathered in one std::map before being moved into the
 * jinja::Map in byte order of their names.
 */
#include "core/jinja/render_context.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelkor::core {

namespace {

// Sets the entries in the std::map's key order, byte order, each as a string-to-string pair.
jinja::Value string_map(const std::map<std::string, std::string>& entries) {
    jinja::Map map;
    for (const auto& [key, value] : entries) {
        map.set(jinja::Value::string(key), jinja::Value::string(value));
    }
    return jinja::Value::map(std::move(map));
}

}  // namespace

std::map<std::string, std::string> jinja_environment_variables() {
    std::map<std::string, std::string> variables;
    // environ is checked for null as well as for its terminating null pointer, so an empty
    // environment gives an empty map.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, equals);
        const std::string_view value = text.substr(equals + 1);
        if (!name.starts_with(kJinjaVariablePrefix)) continue;
        if (!base::is_valid_utf8(name) || !base::is_valid_utf8(value)) continue;
        // Two variables differing only in case, such as JINJA_VAR_Foo and JINJA_VAR_FOO, both
        // become "foo", and insert_or_assign lets the later one in environ win.
        variables.insert_or_assign(base::to_lower_full(name.substr(kJinjaVariablePrefix.size())),
                                   std::string(value));
    }
    return variables;
}

std::map<std::string, std::string> reduced_config(
    const std::unordered_map<std::string, std::string>& config) {
    std::vector<std::pair<std::string_view, std::string_view>> sorted(config.begin(), config.end());
    // Keys of an unordered_map are unique, so this orders by key alone. Since insert_or_assign
    // keeps the last write, "b:name" beats "a:name" for "name" whatever the hash order.
    std::sort(sorted.begin(), sorted.end());
    std::map<std::string, std::string> reduced;
    for (const auto& [key, value] : sorted) {
        const size_t colon = key.find(':');
        // Only the first colon counts: "x:y:z" becomes "y:z", and a key with no colon stays whole.
        const std::string_view name = colon == std::string_view::npos ? key : key.substr(colon + 1);
        reduced.insert_or_assign(std::string(name), std::string(value));
    }
    return reduced;
}

jinja::Map build_render_context(const PreprocessOptions& options) {
    std::map<std::string, jinja::Value> context;
    for (const auto& [name, value] : options.extra_variables) {
        context.insert_or_assign(name, jinja::Value::string(value));
    }
    const std::pair<const char*, const std::string*> facts[] = {
        {"zelkor_project", &options.project_name},
        {"zelkor_stack", &options.stack_name},
        {"zelkor_cwd", &options.cwd},
        {"zelkor_organization", &options.organization},
        {"zelkor_root_directory", &options.root_directory},
    };
    for (const auto& [name, value] : facts) {
        context.insert_or_assign(name, jinja::Value::string(*value));
    }
    context.insert_or_assign("config", string_map(reduced_config(options.config)));
    context.insert_or_assign("env", string_map(jinja_environment_variables()));

    jinja::Map map;
    // Values are moved out; `context` is not used afterwards.
    for (auto& [name, value] : context) map.set(jinja::Value::string(name), std::move(value));
    return map;
}

}  // namespace zelkor::core
