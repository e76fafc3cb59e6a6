// Preparation shared by the graph exports: settles the stack, organization and project that
// every exported identifier embeds, turns the caller's render context into rendering options,
// and loads the project (rendered exactly when the caller gave a context).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/multi_file.h"

namespace zelkor::core {

// The three texts stamped on every exported graph, node and edge. The organization is kept as
// resolved, possibly empty; the graph builders put their placeholder in its place.
struct ExportContext {
    std::string organization;
    std::string project;
    std::string stack;
};

// The caller's render context, already split into its parts (the Python layer's
// split_jinja_context gives exactly these). Only these four of the six project facts are used:
// the project name comes from the main file and the directory is always the argument.
struct ExportRenderFacts {
    std::optional<std::string> stack_name;
    std::optional<std::string> organization;
    std::optional<std::string> cwd;
    std::optional<std::string> root_directory;
    std::unordered_map<std::string, std::string> config;  // "config." prefixes removed
    std::unordered_map<std::string, std::string> extra_variables;
};

struct PreparedExportProject {
    LoadedProject loaded;  // its diagnostics hold warnings only
    ExportContext context;
};

struct PrepareExportResult {
    bool ok = false;
    PreparedExportProject prepared;  // when ok
    // When not ok, the whole ValueError text: "stack is required: exported node ids embed the
    // stack name", or one beginning "Failed to discover project files: ", "Failed to read main
    // file: " or "Failed to load project: ".
    std::string error;
};

inline constexpr std::string_view kStackRequiredMessage =
    "stack is required: exported node ids embed the stack name";

// `facts` is null when the caller gave no context: the project is then loaded unrendered.
// The project's loading and rendering draw from `allowance`, the export call's.
PrepareExportResult prepare_export_project(const std::string& project_dir, std::string_view stack,
                                           std::string_view organization,
                                           const ExportRenderFacts* facts,
                                           base::CallAllowance& allowance);

}  // namespace zelkor::core
