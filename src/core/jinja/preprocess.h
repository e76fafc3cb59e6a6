// The single entry point of template rendering: decides whether a text needs rendering at all,
// keeps provider-templated blocks away from the engine, renders with the system's filters,
// readFile and include loader and a context of configuration, project facts and environment,
// and puts protected blocks and read files in place afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/call_allowance.h"
#include "core/jinja/error.h"
#include "jinja/jinja.h"
#include "jinja/limits.h"
#include "jinja/template_misses.h"
#include "jinja/value.h"

namespace zelkor::core {

// What the caller gives for one file.
struct PreprocessOptions {
    std::string project_name;
    std::string stack_name;
    std::string cwd;
    std::string organization;
    std::string root_directory;  // empty means none
    // Configuration values; keys have lost their "config." prefix but may still hold a
    // namespace before a ":".
    std::unordered_map<std::string, std::string> config;
    std::string project_dir;  // the base of readFile paths and the first base of includes
    std::vector<std::string> provider_templated_packages;
    std::unordered_map<std::string, std::string> extra_variables;
    // The template names the include loader missed, shared by the renderings of one call (its
    // loader is the same for every file); null gives each rendering its own.
    std::shared_ptr<jinja::TemplateMisses> template_misses;
    // Work units of the rendering; the engine's default suits every real template, and a
    // smaller one lets instrumented builds (the fuzz targets) end runaway loops as quickly.
    uint64_t work_budget = jinja::kDefaultWorkBudget;
    // The budget the rendering spends from instead, shared with the other renderings of one
    // call; null gives the rendering work_budget units of its own.
    std::shared_ptr<jinja::WorkBudget> shared_budget;
    // The allowance of the call the rendering serves: its readFile reads and its rendered text
    // (read files and protected blocks put in place) draw from it, beside the bounds of one
    // rendering. Null for a rendering of its own (one text given to preprocess_jinja, whose
    // one rendering is the call, or a test).
    base::CallAllowance* allowance = nullptr;
};

struct PreprocessResult {
    std::optional<JinjaError> error;
    // True when the source needed no rendering: it is the result as it stands, not copied.
    bool unchanged = false;
    std::string output;  // the rendered text, when rendered

    // The resulting text, given the source the call was made with.
    std::string_view text(std::string_view source) const {
        return unchanged ? source : std::string_view(output);
    }
};

// `filename` names the template inside the engine (error texts, escaping by extension); it is
// not opened.
PreprocessResult preprocess_jinja_source(const PreprocessOptions& options, std::string_view source,
                                         std::string_view filename);

// The same with the rendering context of the options (build_render_context) built by the
// caller, who renders many files with one set of options and builds it once for all of them.
PreprocessResult preprocess_jinja_source(const PreprocessOptions& options,
                                         const jinja::Map& context, std::string_view source,
                                         std::string_view filename);

// Whether `source` compiles as a template under the engine's default settings, with none of
// the system's filters, functions or loader: the error when it does not.
std::optional<JinjaError> validate_jinja_source(std::string_view source, std::string_view filename);

}  // namespace zelkor::core
