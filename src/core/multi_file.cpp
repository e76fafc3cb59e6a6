#include "core/multi_file.h"

#include <algorithm>

#include "base/files.h"
#include "base/utf8.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kMainFileName = "Zelkor.yaml";
constexpr std::string_view kMainFileNameShort = "Zelkor.yml";
constexpr std::string_view kFurtherPrefix = "Zelkor.";
constexpr std::string_view kFurtherSuffixes[] = {".yaml", ".yml"};
constexpr std::string_view kOverAllowanceDetail =
    ": the aliases of the project's files together replay more than one call may";

// "Zelkor." + a non-empty middle + ".yaml" or ".yml", case-sensitive, on the lossy decoding of
// the raw name. Zelkor.yaml and Zelkor.yml themselves have no middle, so they never qualify.
bool is_further_file_name(std::string_view raw_name) {
    const std::string name = base::decode_utf8_lossy(raw_name);
    if (!name.starts_with(kFurtherPrefix)) return false;
    for (std::string_view suffix : kFurtherSuffixes) {
        if (name.ends_with(suffix) && name.size() > kFurtherPrefix.size() + suffix.size()) {
            return true;
        }
    }
    return false;
}

DiscoverResult discovery_failure(std::string error) {
    DiscoverResult result;
    result.error = std::move(error);
    return result;
}

// The main file is taken by metadata alone (links followed, any kind of entry), so a directory
// named Zelkor.yaml is found here and fails later, at reading.
std::optional<std::string> find_main_file(const std::string& directory) {
    for (std::string_view name : {kMainFileName, kMainFileNameShort}) {
        std::string path = base::join_path(directory, name);
        if (base::path_exists(path)) return path;
    }
    return std::nullopt;
}

// The YAML error of a file whose aliases the call's allowance refused says which file it was
// and why: the text alone is within its own limits, and only the project's files together
// replay more than one call may.
void name_file_over_allowance(ParseResult& parsed, std::string_view file_name) {
    for (Diagnostic& diagnostic : parsed.diagnostics) {
        if (!diagnostic.is_error) continue;
        diagnostic.detail = std::string(file_name);
        diagnostic.detail.append(kOverAllowanceDetail);
        return;
    }
}

LoadedProject failed_load(Diagnostics diagnostics) {
    LoadedProject project;
    project.diagnostics = std::move(diagnostics);
    return project;
}

// --- Merge ---

// The four kinds that share the SourceMap's name space, with the word their messages use.
constexpr std::string_view kResourceWord = "resource";
constexpr std::string_view kVariableWord = "variable";
constexpr std::string_view kOutputWord = "output";
constexpr std::string_view kComponentWord = "component";

std::string_view name_of(const TemplateResource& resource) {
    return resource.logical_name;
}
std::string_view name_of(const NamedExpr& entry) {
    return entry.name;
}
std::string_view name_of(const TemplateComponent& component) {
    return component.key;
}

// The state of one merge: the table being filled and the merge's errors.
struct Merger {
    SourceMap::Table table;
    Diagnostics diagnostics;
    std::string main_file_name;

    template <typename Entry>
    void enter_main(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            table.insert_or_assign(std::string(name_of(entry)), main_file_name);
        }
    }

    // Moves each entry whose name is new into `merged`; a taken name is an error and the entry
    // is dropped.
    template <typename Entry>
    void add_further(std::string_view kind, std::vector<Entry>& entries,
                     const std::string& file_name, std::vector<Entry>& merged) {
        for (Entry& entry : entries) {
            const std::string_view name = name_of(entry);
            const auto found = table.find(name);
            if (found != table.end()) {
                std::string message(kind);
                message.append(" '").append(name).append("' defined in both ");
                message.append(found->second).append(" and ").append(file_name);
                append_error(diagnostics, std::move(message));
                continue;
            }
            table.emplace(std::string(name), file_name);
            merged.push_back(std::move(entry));
        }
    }

    void report_main_only(std::string_view field, const std::string& file_name) {
        std::string message = "'";
        message.append(field).append("' is only allowed in ").append(main_file_name);
        message.append(", found in ").append(file_name);
        append_error(diagnostics, std::move(message));
    }
};

// A stack settings file that happens to match the further-file pattern: config and nothing the
// merge would take.
bool is_settings_file(const Template& file) {
    return !file.config.empty() && file.resources.empty() && file.variables.empty() &&
           file.outputs.empty() && file.components.empty();
}

}  // namespace

// --- SourceMap ---

SourceMap::SourceMap() : table_(std::make_shared<const Table>()) {}

SourceMap::SourceMap(Table table) : table_(std::make_shared<const Table>(std::move(table))) {}

const std::string* SourceMap::file_of(std::string_view name) const {
    const auto found = table_->find(name);
    return found == table_->end() ? nullptr : &found->second;
}

// --- Discovery ---

std::string file_display_name(std::string_view path) {
    const std::string_view last = base::last_path_component(path);
    if (last.empty() || !base::is_valid_utf8(last)) return std::string(kMainFileName);
    return std::string(last);
}

DiscoverResult discover_files(const std::string& directory) {
    std::optional<std::string> main = find_main_file(directory);
    if (!main) return discovery_failure("no Zelkor.yaml found in " + directory);

    DiscoverResult result;
    result.files.main = std::move(*main);
    size_t further_count = 0;
    const base::FileResult listed =
        base::for_each_directory_entry(directory, [&](std::string_view name) {
            if (!is_further_file_name(name)) return;
            // Counted before the metadata test, so a directory flooded with matching names is
            // not walked file by file.
            if (++further_count > kMaxProjectFurtherFiles) return;
            std::string path = base::join_path(directory, name);
            if (base::is_regular_file(path)) result.files.extras.push_back(std::move(path));
        });
    if (!listed.ok) {
        return discovery_failure("failed to read directory " + directory + ": " + listed.error);
    }
    if (further_count > kMaxProjectFurtherFiles) {
        return discovery_failure("failed to read directory " + directory + ": more than " +
                                 std::to_string(kMaxProjectFurtherFiles) + " project files");
    }
    // All paths share the directory, so this is the byte order of the file names.
    std::stable_sort(result.files.extras.begin(), result.files.extras.end());
    result.ok = true;
    return result;
}

// --- Loading ---

LoadFileResult load_template_file(const std::string& path, std::string_view file_name,
                                  const FileRenderer* renderer, base::CallAllowance& allowance) {
    LoadFileResult result;
    base::FileResult read = base::read_file_utf8(path);
    if (!read.ok) {
        // The path goes into a message, which must be text even when a file name is not UTF-8.
        result.error = "failed to read " + base::decode_utf8_lossy(path) + ": " + read.error;
        return result;
    }
    allowance.add_input(read.value.size());
    if (renderer == nullptr) {
        result.parsed = parse_template_source(read.value, allowance);
    } else {
        RenderedText rendered = (*renderer)(read.value, file_name);
        if (!rendered.ok) {
            result.error = std::move(rendered.error);
            return result;
        }
        result.parsed = rendered.document ? parse_template_document(*rendered.document)
                                          : parse_template_source(rendered.text, allowance);
    }
    if (result.parsed.over_allowance) name_file_over_allowance(result.parsed, file_name);
    result.ok = true;
    return result;
}

LoadedProject load_multi_file_project(const std::string& directory, base::CallAllowance& allowance,
                                      const FileRenderer* renderer) {
    Diagnostics diagnostics;
    DiscoverResult discovered = discover_files(directory);
    if (!discovered.ok) {
        append_error(diagnostics, std::move(discovered.error));
        return failed_load(std::move(diagnostics));
    }

    const std::string main_name = file_display_name(discovered.files.main);
    LoadFileResult main = load_template_file(discovered.files.main, main_name, renderer, allowance);
    if (!main.ok) {
        append_error(diagnostics, std::move(main.error));
        return failed_load(std::move(diagnostics));
    }
    bool failed = has_errors(main.parsed.diagnostics);
    append_diagnostics(diagnostics, std::move(main.parsed.diagnostics));
    if (failed) return failed_load(std::move(diagnostics));

    // Every further file is read and reported, even after one has failed; only the templates
    // that could still be merged are kept.
    std::vector<NamedTemplate> kept;
    for (const std::string& path : discovered.files.extras) {
        std::string name = file_display_name(path);
        LoadFileResult loaded = load_template_file(path, name, renderer, allowance);
        if (!loaded.ok) {
            append_error(diagnostics, name + ": " + loaded.error);
            failed = true;
        } else {
            failed = failed || has_errors(loaded.parsed.diagnostics);
            append_diagnostics(diagnostics, std::move(loaded.parsed.diagnostics));
        }
        if (failed) {
            kept.clear();
            continue;
        }
        kept.push_back({std::move(name), std::move(loaded.parsed.template_)});
    }
    if (failed) return failed_load(std::move(diagnostics));

    MergeResult merged =
        merge_template_files(std::move(main.parsed.template_), main_name, std::move(kept));
    append_diagnostics(diagnostics, std::move(merged.diagnostics));
    LoadedProject project;
    project.template_ = std::move(merged.template_);
    project.source_map = std::move(merged.source_map);
    project.diagnostics = std::move(diagnostics);
    return project;
}

// --- Merge ---

MergeResult merge_template_files(Template main, const std::string& main_file_name,
                                 std::vector<NamedTemplate> extras) {
    Merger merger;
    merger.main_file_name = main_file_name;
    // No duplicate test inside the main file: the evaluation graph reports those.
    merger.enter_main(main.resources);
    merger.enter_main(main.variables);
    merger.enter_main(main.outputs);
    merger.enter_main(main.components);

    for (NamedTemplate& extra : extras) {
        Template& file = extra.template_;
        if (is_settings_file(file)) continue;
        if (file.name) merger.report_main_only("name", extra.file_name);
        if (file.description) merger.report_main_only("description", extra.file_name);
        if (!file.config.empty()) merger.report_main_only("config", extra.file_name);
        if (!file.starlark.empty()) merger.report_main_only("starlark", extra.file_name);
        merger.add_further(kResourceWord, file.resources, extra.file_name, main.resources);
        merger.add_further(kVariableWord, file.variables, extra.file_name, main.variables);
        merger.add_further(kOutputWord, file.outputs, extra.file_name, main.outputs);
        merger.add_further(kComponentWord, file.components, extra.file_name, main.components);
    }

    MergeResult result;
    result.template_ = std::move(main);
    result.source_map = SourceMap(std::move(merger.table));
    result.diagnostics = std::move(merger.diagnostics);
    return result;
}

std::vector<std::string_view> resource_name_list(const Template& template_) {
    std::vector<std::string_view> names;
    names.reserve(template_.resources.size());
    for (const TemplateResource& resource : template_.resources) {
        names.push_back(resource.logical_name);
    }
    return names;
}

}  // namespace zelkor::core
