// How a render context given by a caller (a dict of strings) divides into the project facts,
// the `config.` entries and the extra variables from which render options are built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelkor::python {

using ContextMap = std::unordered_map<std::string, std::string>;

struct JinjaContextSplit {
    // The six facts; each caller supplies its own default for an absent one.
    std::optional<std::string> project_name;
    std::optional<std::string> stack_name;
    std::optional<std::string> cwd;
    std::optional<std::string> organization;
    std::optional<std::string> root_directory;
    std::optional<std::string> project_dir;
    // Keys that began with "config.", with every leading "config." removed.
    ContextMap config;
    // Every other entry.
    ContextMap extra_variables;
};

// When two keys give the same config name ("config.a" and "config.config.a"), the one whose
// full key is last in byte order wins, so the outcome does not depend on hash order.
JinjaContextSplit split_jinja_context(const ContextMap& context);

// The key after every leading repetition of "config.": "config.config.x" gives "x".
std::string_view strip_config_prefix(std::string_view key);

}  // namespace zelkor::python
