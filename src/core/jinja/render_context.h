// The names a template sees: extra variables, the zelkor_* project facts, `config` and `env`.
#pragma once

#include <map>
#include <string>

#include "core/jinja/preprocess.h"
#include "jinja/value.h"

namespace zelkor::core {

// Prefix of the environment variables offered to templates under `env`.
inline constexpr std::string_view kJinjaVariablePrefix = "JINJA_VAR_";

// The `env` entries from the process environment as it is now: every JINJA_VAR_* variable,
// keyed by the rest of its name lower-cased; a later variable wins over an earlier one with the
// same key. Variables whose name or value is not UTF-8 are skipped.
std::map<std::string, std::string> jinja_environment_variables();

// The `config` entries: each key loses everything up to its first ":". When two keys reduce to
// the same name, the one whose full key is last in byte order wins, so the choice never
// depends on hash order.
std::map<std::string, std::string> reduced_config(
    const std::unordered_map<std::string, std::string>& config);

// The rendering context, in the order its parts are filled: extra variables, then the project
// facts, `config` and `env`, each replacing an earlier entry of the same name.
jinja::Map build_render_context(const PreprocessOptions& options);

}  // namespace zelkor::core
