#include "core/export/prepare.h"

#include <optional>
#include <utility>

#include "base/files.h"
#include "core/ast/parse.h"
#include "core/jinja/block_lines.h"
#include "core/jinja/file_renderer.h"
#include "core/jinja/preprocess.h"
#include "core/jinja/provider_packages.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kUnknownProjectName = "unknown";

PrepareExportResult failure(std::string_view prefix, std::string_view detail) {
    PrepareExportResult result;
    result.error = std::string(prefix);
    result.error.append(detail);
    return result;
}

std::optional<std::string> resolve_stack(std::string_view stack, const ExportRenderFacts* facts) {
    if (!stack.empty()) return std::string(stack);
    if (facts != nullptr && facts->stack_name && !facts->stack_name->empty())
        return *facts->stack_name;
    return std::nullopt;
}

std::string resolve_organization(std::string_view organization, const ExportRenderFacts* facts) {
    if (!organization.empty()) return std::string(organization);
    if (facts != nullptr && facts->organization) return *facts->organization;
    return {};
}

// The project is named by the main file alone, read without rendering: block-tag lines are
// dropped so that a Jinja template still parses; a text that does not parse names nothing. Read
// once per call, so it reads within an allowance of its own: drawn from the call's, the main
// file's aliases would be paid twice, and a file that load_project takes would fail here.
std::string project_name_of_main_text(std::string_view main_text) {
    const ParseResult parsed = parse_template_source(strip_jinja_block_lines(main_text));
    return parsed.template_.name ? *parsed.template_.name : std::string(kUnknownProjectName);
}

PreprocessOptions render_options(const std::string& project_dir, const ExportContext& context,
                                 const ExportRenderFacts& facts,
                                 ProviderTemplatedPackages packages) {
    PreprocessOptions options;
    options.project_name = context.project;
    options.stack_name = context.stack;
    options.cwd = facts.cwd.value_or(project_dir);
    options.organization = context.organization;
    options.root_directory = facts.root_directory.value_or(project_dir);
    options.config = facts.config;
    options.project_dir = project_dir;
    options.provider_templated_packages = std::move(packages);
    options.extra_variables = facts.extra_variables;
    return options;
}

}  // namespace

PrepareExportResult prepare_export_project(const std::string& project_dir, std::string_view stack,
                                           std::string_view organization,
                                           const ExportRenderFacts* facts,
                                           base::CallAllowance& allowance) {
    std::optional<std::string> resolved_stack = resolve_stack(stack, facts);
    if (!resolved_stack) return failure(kStackRequiredMessage, "");

    const DiscoverResult discovered = discover_files(project_dir);
    if (!discovered.ok) return failure("Failed to discover project files: ", discovered.error);
    const base::FileResult main_text = base::read_file_utf8(discovered.files.main);
    if (!main_text.ok) return failure("Failed to read main file: ", main_text.error);

    ExportContext context;
    context.organization = resolve_organization(organization, facts);
    context.project = project_name_of_main_text(main_text.value);
    context.stack = std::move(*resolved_stack);

    // The packages matter only to rendering, and a project renders exactly when a context was
    // given.
    std::optional<FileRenderer> renderer;
    if (facts != nullptr) {
        PreprocessOptions options = render_options(project_dir, context, *facts,
                                                   provider_templated_packages(main_text.value));
        options.allowance = &allowance;
        renderer = make_file_renderer(std::move(options));
    }
    LoadedProject loaded =
        load_multi_file_project(project_dir, allowance, renderer ? &*renderer : nullptr);
    if (has_errors(loaded.diagnostics))
        return failure("Failed to load project: ", diagnostics_text(loaded.diagnostics));

    PrepareExportResult result;
    result.ok = true;
    result.prepared.loaded = std::move(loaded);
    result.prepared.context = std::move(context);
    return result;
}

}  // namespace zelkor::core
