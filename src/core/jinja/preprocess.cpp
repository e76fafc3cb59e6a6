#include "core/jinja/preprocess.h"

#include <algorithm>
#include <memory>

#include "base/text_search.h"
#include "core/jinja/block_lines.h"
#include "core/jinja/filters.h"
#include "core/jinja/markers.h"
#include "core/jinja/read_file.h"
#include "core/jinja/render_context.h"
#include "core/limits.h"
#include "core/provider_scope.h"
#include "jinja/jinja.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kProtectMarkerStart("\0PT:", 4);

bool needs_protection(std::string_view source, const std::vector<std::string>& packages) {
    if (source.empty() || packages.empty()) return false;
    if (source.find('\0') != std::string_view::npos) return false;
    // The name test only saves the scan: a source in which no name occurs holds no type line
    // naming one, so the scan would find nothing to protect either.
    if (packages.size() > kMaxPackageNameSearches) return true;
    return std::any_of(packages.begin(), packages.end(), [&](const std::string& package) {
        return base::contains_text(source, package);
    });
}

PreprocessResult failed(JinjaError error) {
    PreprocessResult result;
    result.error = std::move(error);
    return result;
}

// The most bytes the rendered text may have: the limit of one rendering, or less when the call
// it serves can pay for less.
size_t rendered_text_cap(const PreprocessOptions& options) {
    if (options.allowance == nullptr) return kMaxPreprocessedBytes;
    return static_cast<size_t>(
        std::min<uint64_t>(kMaxPreprocessedBytes, options.allowance->left() / kRenderedByteUnits));
}

JinjaError too_large_error(size_t cap) {
    JinjaError error;
    if (cap < kMaxPreprocessedBytes) {
        error.message = "the rendered text exceeds the " + std::to_string(cap) +
                        " bytes this call may still render once read files and protected blocks"
                        " are put in place: the renderings of one call share one allowance";
        return error;
    }
    error.message = "the rendered text exceeds the limit of " +
                    std::to_string(kMaxPreprocessedBytes) +
                    " bytes once read files and protected blocks are put in place";
    return error;
}

// Pays for the rendered text from the call's allowance: every byte of it is read as YAML and
// built into the template, however few bytes the template wrote itself.
bool pay_for_rendered_text(const PreprocessOptions& options, size_t bytes) {
    return options.allowance == nullptr || options.allowance->spend(bytes * kRenderedByteUnits);
}

// The engine numbers the lines of the text it compiled. When protection folded blocks into
// marker lines, those numbers are moved back to the lines of the text the caller wrote, so the
// error names and shows the line the author sees. Errors inside included templates keep theirs.
JinjaError engine_failure(std::string_view source, std::string_view filename, jinja::Error error,
                          const ProtectOutcome& protection) {
    if (protection.protected_text && error.template_name == filename && error.line > 0 &&
        error.line < protection.source_line_of.size()) {
        error.line = cut_to_32_bits(protection.source_line_of[error.line]);
    }
    return jinja_error_from_engine_error(source, error);
}

void set_up_environment(jinja::Environment& env, const PreprocessOptions& options,
                        const std::shared_ptr<ReadFileList>& read_files) {
    env.set_undefined_mode(jinja::UndefinedMode::kStrict);
    env.set_work_budget(options.work_budget);
    if (options.shared_budget) env.share_work_budget(options.shared_budget);
    register_filters(env);
    env.set_method_hook(&dict_method_callback);
    env.add_function("readFile", read_file_function(options.project_dir, read_files));
    env.set_loader([lookup = make_template_lookup(options.project_dir, options.root_directory)](
                       std::string_view name) { return template_loader(lookup, name); });
    if (options.template_misses) env.share_template_misses(options.template_misses);
}

PreprocessResult unchanged() {
    PreprocessResult result;
    result.unchanged = true;
    return result;
}

// Everything after the shortcut, for a source that holds Jinja syntax.
PreprocessResult render_source(const PreprocessOptions& options, const jinja::Map& context,
                               std::string_view source, std::string_view filename);

}  // namespace

PreprocessResult preprocess_jinja_source(const PreprocessOptions& options, std::string_view source,
                                         std::string_view filename) {
    if (!has_jinja_syntax(source)) return unchanged();
    return render_source(options, build_render_context(options), source, filename);
}

PreprocessResult preprocess_jinja_source(const PreprocessOptions& options,
                                         const jinja::Map& context, std::string_view source,
                                         std::string_view filename) {
    if (!has_jinja_syntax(source)) return unchanged();
    return render_source(options, context, source, filename);
}

namespace {

PreprocessResult render_source(const PreprocessOptions& options, const jinja::Map& context,
                               std::string_view source, std::string_view filename) {
    ProtectOutcome protection;
    if (needs_protection(source, options.provider_templated_packages)) {
        protection = protect_provider_blocks(source, options.provider_templated_packages);
        if (protection.error)
            return failed(jinja_error_from_provider_scope(source, *protection.error));
    }
    const std::string_view engine_text =
        protection.protected_text ? std::string_view(*protection.protected_text) : source;

    // Shared with the readFile function, which the environment may keep until it is destroyed.
    auto read_files = std::make_shared<ReadFileList>(options.allowance);
    jinja::Environment env;
    set_up_environment(env, options, read_files);

    jinja::Error compile_error;
    if (!env.compile(std::string(filename), std::string(engine_text), compile_error)) {
        return failed(engine_failure(source, filename, std::move(compile_error), protection));
    }
    jinja::RenderResult rendered = env.render(filename, context);
    if (!rendered.ok) {
        return failed(engine_failure(source, filename, std::move(rendered.error), protection));
    }

    std::string output = std::move(rendered.output);
    const size_t cap = rendered_text_cap(options);
    if (output.find(kProtectMarkerStart) != std::string::npos) {
        RestoreOutcome restored = restore_provider_blocks(output, protection.kept, cap);
        if (restored.error) return failed(jinja_error_from_provider_scope(source, *restored.error));
        if (restored.too_large) return failed(too_large_error(cap));
        output = std::move(restored.text);
    }

    const auto lock = read_files->lock();
    PreprocessResult result;
    if (output.find('\0') == std::string::npos) {
        result.output = std::move(output);
    } else if (!expand_readfile_markers(output, read_files->texts(), cap, result.output)) {
        return failed(too_large_error(cap));
    }
    if (!pay_for_rendered_text(options, result.output.size())) return failed(too_large_error(cap));
    return result;
}

}  // namespace

std::optional<JinjaError> validate_jinja_source(std::string_view source,
                                                std::string_view filename) {
    if (!has_jinja_syntax(source)) return std::nullopt;
    jinja::Environment env;
    jinja::Error error;
    if (env.compile(std::string(filename), std::string(source), error)) return std::nullopt;
    return jinja_error_from_engine_error(source, error);
}

}  // namespace zelkor::core
