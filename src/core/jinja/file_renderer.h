// Rendering of project files during a project load: each file's text is rendered, then checked
// to read as one YAML document, and either failure is phrased with the file's name and hints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/jinja/error.h"
#include "core/jinja/preprocess.h"
#include "core/multi_file.h"

namespace zelkor::core {

// The provider-templated packages of a project: from the environment variable when it is set,
// else from the project's discovered main file (Zelkor.yaml, or Zelkor.yml when that is the
// main file); none when the main file cannot be found or read.
std::vector<std::string> provider_templated_packages_of_project(const std::string& project_dir);

// The renderer a project load uses when its caller gave a Jinja context.
FileRenderer make_file_renderer(PreprocessOptions options);

// The error for a rendered text that does not read as YAML, given the YAML layer's description
// (which ends its first sentence with " at line L column C" when it knows the place).
JinjaError yaml_error_after_rendering(std::string_view rendered, std::string_view file_name,
                                      std::string_view description);

}  // namespace zelkor::core
