// A project directory: finding its files, loading each one, and merging them into one template
// with a map from every declared name to the file that declares it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/call_allowance.h"
#include "core/ast/parse.h"
#include "core/ast/template.h"
#include "core/diag.h"

namespace zelkor::core {

// Declaration name (resource, variable, output or component; one name space) to the file name
// of the file that declares it. Copies share one table, which is never changed after the merge,
// so holders on any thread read it without a lock. Iteration order is unspecified.
class SourceMap {
public:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

    SourceMap();
    explicit SourceMap(Table table);

    // The file name for a name, or null when the map does not hold it.
    const std::string* file_of(std::string_view name) const;
    bool empty() const { return table_->empty(); }
    size_t size() const { return table_->size(); }
    const Table& table() const { return *table_; }

private:
    std::shared_ptr<const Table> table_;
};

// The files of a project. Paths are the directory exactly as the caller gave it joined with the
// file name; `extras` are in byte order of their file names.
struct ProjectFiles {
    std::string main;
    std::vector<std::string> extras;
};

struct DiscoverResult {
    bool ok = false;
    ProjectFiles files;
    std::string error;  // when !ok
};

// Finds the main file (Zelkor.yaml, else Zelkor.yml) and the further files
// (Zelkor.<something>.yaml or .yml, regular files only).
DiscoverResult discover_files(const std::string& directory);

// The name a project file goes by in messages and in the SourceMap: the last component of its
// path, or "Zelkor.yaml" when the path has none or that component is not UTF-8 text.
std::string file_display_name(std::string_view path);

// What rendering hands back for one file: the text to parse, or a whole error text that already
// names the file ("Jinja preprocessing failed for ..." or "YAML validation failed for ...").
struct RenderedText {
    bool ok = false;
    std::string text;
    std::string error;
    // The text already read as YAML, when the renderer read it to check it: the template is
    // built from this reading instead of reading the text again (and paying for it twice).
    std::optional<base::YamlNode> document;
};

// Renders one file's text before it is parsed, given the text and the file's display name. The
// Jinja preprocessing supplies it when a caller asks for rendering: it renders, checks that the
// output reads as one YAML document, and phrases both failures with their hints. Without one a
// file is parsed exactly as it is read.
using FileRenderer =
    std::function<RenderedText(std::string_view source, std::string_view file_name)>;

struct LoadFileResult {
    bool ok = false;
    ParseResult parsed;
    std::string error;  // when !ok: "failed to read PATH: ..." or the renderer's error
};

// Reads one file, renders it when a renderer is given, and parses it. The file's bytes grow the
// call's allowance, which its rendering and parsing draw from.
LoadFileResult load_template_file(const std::string& path, std::string_view file_name,
                                  const FileRenderer* renderer, base::CallAllowance& allowance);

// The loaded project. `template_` and `source_map` are empty whenever discovery, reading,
// rendering or parsing of any file gave an error; merge errors leave the merge in place.
struct LoadedProject {
    Template template_;
    SourceMap source_map;
    Diagnostics diagnostics;  // discovery, loading, parsing and merging, in that order
};

// Never fails as a function: every problem becomes a diagnostic.
LoadedProject load_multi_file_project(const std::string& directory, base::CallAllowance& allowance,
                                      const FileRenderer* renderer = nullptr);

// One further file kept for the merge: its display name and template.
struct NamedTemplate {
    std::string file_name;
    Template template_;
};

struct MergeResult {
    Template template_;
    SourceMap source_map;
    Diagnostics diagnostics;  // the merge's own errors
};

// Joins the further files into the main template. Consumes the templates it is given.
MergeResult merge_template_files(Template main, const std::string& main_file_name,
                                 std::vector<NamedTemplate> extras);

// The logical names of a template's resources, in order.
std::vector<std::string_view> resource_name_list(const Template& template_);

}  // namespace zelkor::core
