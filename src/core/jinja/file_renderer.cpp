#include "core/jinja/file_renderer.h"

#include <charconv>
#include <memory>
#include <utility>

#include "base/files.h"
#include "base/yaml.h"
#include "core/jinja/provider_packages.h"
#include "core/jinja/render_context.h"

namespace zelkor::core {

namespace {

struct YamlPlace {
    uint64_t line = 0;
    uint64_t column = 0;
};

// Reads the place " at line L column C" of a description; 0 and 0 when there is none. The YAML
// layer's own texts hold no input, so their first place is the failure's; a repeated key is
// quoted before its place and may itself hold such a text, so there the last place counts.
YamlPlace place_in_description(std::string_view description) {
    constexpr std::string_view kAtLine = " at line ";
    constexpr std::string_view kColumn = " column ";
    constexpr std::string_view kRepeatedKey = "duplicate entry ";
    YamlPlace place;
    const size_t at = description.starts_with(kRepeatedKey) ? description.rfind(kAtLine)
                                                            : description.find(kAtLine);
    if (at == std::string_view::npos) return place;
    const char* cursor = description.data() + at + kAtLine.size();
    const char* end = description.data() + description.size();
    uint64_t line = 0;
    uint64_t column = 0;
    auto parsed = std::from_chars(cursor, end, line);
    if (parsed.ec != std::errc() ||
        std::string_view(parsed.ptr, end - parsed.ptr).substr(0, kColumn.size()) != kColumn) {
        return place;
    }
    parsed = std::from_chars(parsed.ptr + kColumn.size(), end, column);
    if (parsed.ec != std::errc()) return place;
    place.line = line;
    place.column = column;
    return place;
}

struct YamlHint {
    std::string_view description_part;
    std::string_view hint;
};

// Tried in this order; the first whose text occurs in the description gives the hint.
constexpr YamlHint kYamlHints[] = {
    {"mapping values are not allowed",
     "Add a space after ':' \u2014 YAML requires 'key: value' not 'key:value'"},
    {"block sequence entries are not allowed",
     "Check indentation \u2014 list items may need more or fewer spaces"},
    {"duplicate entry ",
     "A Jinja loop may have generated duplicate resource names \u2014 use {{ loop.index }}"},
};

// The rendered text read as YAML, its aliases drawing from the call's allowance when the
// rendering serves a call.
base::YamlParseResult read_rendered_yaml(std::string_view text, base::CallAllowance* allowance) {
    if (allowance == nullptr) return base::parse_yaml(text);
    return base::parse_yaml(text, *allowance);
}

constexpr std::string_view kQuotingHint =
    "Jinja output may need quoting \u2014 try wrapping in quotes: \"{{ value }}\"";

}  // namespace

JinjaError yaml_error_after_rendering(std::string_view rendered, std::string_view file_name,
                                      std::string_view description) {
    const YamlPlace place = place_in_description(description);
    JinjaError error;
    error.line = cut_to_32_bits(place.line);
    error.column = cut_to_32_bits(place.column);
    error.message = "YAML parse error after Jinja rendering at " + std::string(file_name) + ":" +
                    std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
                    std::string(description);
    error.source_line = std::string(pick_source_line(rendered, place.line));
    for (const YamlHint& hint : kYamlHints) {
        if (description.find(hint.description_part) != std::string_view::npos) {
            error.hint = std::string(hint.hint);
            return error;
        }
    }
    if (error.source_line.find("{{") != std::string::npos &&
        error.source_line.find("}}") != std::string::npos) {
        error.hint = std::string(kQuotingHint);
    }
    return error;
}

std::vector<std::string> provider_templated_packages_of_project(const std::string& project_dir) {
    const DiscoverResult discovered = discover_files(project_dir);
    std::string main_text;
    if (discovered.ok) {
        base::FileResult read = base::read_file_utf8(discovered.files.main);
        if (read.ok) main_text = std::move(read.value);
    }
    return provider_templated_packages(main_text);
}

FileRenderer make_file_renderer(PreprocessOptions options) {
    // A name that one file's include missed is missing for every file of the load.
    if (!options.template_misses) {
        options.template_misses = std::make_shared<jinja::TemplateMisses>();
    }
    // One context serves every file of the load: rebuilt per file, a context of n entries over
    // n files would cost n * n.
    auto context = std::make_shared<const jinja::Map>(build_render_context(options));
    // One budget for every file of the load: a budget per file would let a project of k files
    // do k times the work of one.
    if (!options.shared_budget) {
        options.shared_budget = std::make_shared<jinja::WorkBudget>(options.work_budget);
    }
    return [options = std::move(options), context = std::move(context)](
               std::string_view source, std::string_view file_name) -> RenderedText {
        RenderedText result;
        PreprocessResult rendered = preprocess_jinja_source(options, *context, source, file_name);
        if (rendered.error) {
            result.error = "Jinja preprocessing failed for " + std::string(file_name) + ": " +
                           format_jinja_error(*rendered.error, file_name);
            return result;
        }
        const std::string_view text = rendered.text(source);
        base::YamlParseResult yaml = read_rendered_yaml(text, options.allowance);
        if (!yaml.ok) {
            result.error = "YAML validation failed for " + std::string(file_name) + ": " +
                           format_jinja_error(
                               yaml_error_after_rendering(text, file_name, yaml.error), file_name);
            return result;
        }
        // The load builds the template from this reading instead of reading the text again.
        result.ok = true;
        result.text = rendered.unchanged ? std::string(source) : std::move(rendered.output);
        result.document = std::move(yaml.root);
        return result;
    };
}

}  // namespace zelkor::core
