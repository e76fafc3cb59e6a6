/*
 * Serves readFile and template includes. It keeps paths inside their base directories, reads
 * bounded UTF-8 files and records each readFile text in a ReadFileList. The template gets back
 * only a NUL-delimited marker naming the text's index, which markers.cpp later swaps back in.
 * ReadFileList is shared between the readFile function and the renderer. Its bounds apply to one
 * rendering, and the optional allowance applies across a call's renderings. The include loader
 * tries a fixed order of base directories and accepts only names with template extensions.
 */
#include "core/jinja/read_file.h"

#include <array>
#include <limits>

#include "base/files.h"
#include "core/limits.h"
#include "jinja/limits.h"

namespace zelkor::core {

namespace {

ReadOutcome failure(std::string error) {
    ReadOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

ReadOutcome success(std::string value) {
    ReadOutcome outcome;
    outcome.ok = true;
    outcome.value = std::move(value);
    return outcome;
}

std::string quoted(std::string_view path) {
    std::string text = "'";
    text.append(path);
    text += "'";
    return text;
}

// The file kinds the included-template look-up accepts, by the end of the name.
constexpr std::array<std::string_view, 5> kTemplateExtensions = {".j2", ".jinja", ".jinja2",
                                                                 ".yaml", ".yml"};

// Matches by suffix only, so "values.yaml" is accepted and "values.yaml.bak" is not.
bool has_template_extension(std::string_view name) {
    for (std::string_view extension : kTemplateExtensions) {
        if (name.ends_with(extension)) return true;
    }
    return false;
}

// The name less every leading "../", then less every leading "..\" of what remains.
std::string_view strip_parent_prefixes(std::string_view name) {
    while (name.starts_with("../")) name.remove_prefix(3);
    while (name.starts_with("..\\")) name.remove_prefix(3);
    // Example: "../..\\x" gives "x", but "..\\../x" gives "../x", since the "../" loop has already
    // finished.
    return name;
}

}  // namespace

// Only a leading '/' is refused outright. Every other path is joined onto the canonical project
// directory and canonicalized before the containment check, so a climb out through ".." is judged
// where it ends up.
ReadOutcome resolve_project_path(std::string_view project_dir, std::string_view path) {
    if (path.starts_with('/')) {
        return failure("readFile: absolute paths are not allowed: " + quoted(path));
    }
    const base::FileResult directory = base::canonicalize_path(std::string(project_dir));
    if (!directory.ok) {
        return failure("readFile: failed to resolve project directory: " + directory.error);
    }
    const base::FileResult resolved =
        base::canonicalize_path(base::join_path(directory.value, path));
    if (!resolved.ok) {
        return failure("readFile: failed to resolve " + quoted(path) + ": " + resolved.error);
    }
    if (!base::path_is_within(directory.value, resolved.value)) {
        return failure("readFile: path " + quoted(path) + " escapes project directory");
    }
    return success(resolved.value);
}

// Both readFile and the include loader read through here, so both share the kMaxJinjaFileBytes
// cap.
ReadOutcome read_bounded_text_file(const std::string& path) {
    // The base reader refuses non-regular files (a FIFO is never waited on), bad UTF-8 and a
    // file past the cap, without reading beyond it.
    base::FileResult read = base::read_file_utf8(path, kMaxJinjaFileBytes);
    if (!read.ok) return failure(std::move(read.error));
    return success(std::move(read.value));
}

// The byte test is written as a subtraction so that it cannot overflow, because total_bytes_ never
// exceeds kMaxReadFileTotalBytes. When a bound refuses a text, neither the count nor the total
// changes.
std::optional<size_t> ReadFileList::append(std::string text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (texts_.size() >= kMaxReadFileCalls) return std::nullopt;
    if (text.size() > kMaxReadFileTotalBytes - total_bytes_) return std::nullopt;
    // The bounds above hold one rendering; the call's allowance holds all its renderings
    // together, so that a project of many files cannot read many times what one file may.
    if (allowance_ != nullptr &&
        !allowance_->spend(kReadFileCallUnits + text.size() * kReadFileByteUnits)) {
        // Recorded so that read_file_into_list can tell the caller which bound refused the text.
        over_allowance_ = true;
        return std::nullopt;
    }
    total_bytes_ += text.size();
    texts_.push_back(std::move(text));
    return texts_.size() - 1;
}

// Resolves, reads and records, in that order. On success it returns the marker rather than the
// text, so the file contents never pass through the engine.
ReadOutcome read_file_into_list(std::string_view project_dir, std::string_view path,
                                ReadFileList& list) {
    ReadOutcome resolved = resolve_project_path(project_dir, path);
    if (!resolved.ok) return resolved;
    ReadOutcome read = read_bounded_text_file(resolved.value);
    if (!read.ok) {
        return failure("readFile: failed to read " + quoted(path) + ": " + read.error);
    }
    const std::optional<size_t> index = list.append(std::move(read.value));
    if (!index) {
        return failure("readFile: failed to read " + quoted(path) +
                       (list.over_allowance()
                            ? std::string(": the files read by this call's renderings together "
                                          "exceed what one call may read")
                            : ": the files read in one rendering exceed the limit of " +
                                  std::to_string(kMaxReadFileCalls) + " files or " +
                                  std::to_string(kMaxReadFileTotalBytes) + " bytes"));
    }
    return success(readfile_marker(*index));
}

// The closure keeps its own copy of project_dir and a share of the list. The list therefore lives
// as long as the environment that holds the function.
jinja::Function read_file_function(std::string project_dir, std::shared_ptr<ReadFileList> list) {
    return [project_dir = std::move(project_dir), list = std::move(list)](jinja::Call& call,
                                                                          jinja::Value& out) {
        // With no argument the call fails as a missing argument. More than one is refused by
        // at_most, and a value that is not text is refused by call.text.
        if (call.args.empty()) {
            return call.fail(jinja::ErrorKind::kMissingArgument, "readFile requires a path");
        }
        if (!call.at_most(1, "readFile")) return false;
        std::string path;
        if (!call.text(call.args[0], path)) return false;
        // A path of many parts is a long walk, however short the file.
        if (!call.charge(jinja::kPathWalkUnits + jinja::kPathWalkUnitsPerByte * path.size())) {
            return false;
        }
        ReadOutcome read = read_file_into_list(project_dir, path, *list);
        if (!read.ok) return call.fail(jinja::ErrorKind::kInvalidOperation, std::move(read.error));
        out = jinja::Value::string(std::move(read.value));
        return true;
    };
}

// Example: index 12 gives NUL, "RF:12", NUL, eight bytes in all.
std::string readfile_marker(size_t index) {
    std::string marker(1, '\0');
    marker += "RF:";
    marker += std::to_string(index);
    marker.push_back('\0');
    return marker;
}

// A leading '+' is accepted, so "+7" gives 7. An empty string or "1a" gives nothing. The test
// value > (max - digit) / 10 refuses exactly the inputs where value * 10 + digit would pass the
// uint64_t maximum.
std::optional<uint64_t> parse_marker_number(std::string_view digits) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<uint64_t> parse_readfile_marker(std::string_view text) {
    constexpr std::string_view kPrefix("\0RF:", 4);
    // Six bytes is the shortest form: four for the prefix, one digit and the closing NUL. The
    // substring takes everything between the prefix and the final NUL.
    if (text.size() < 6 || !text.starts_with(kPrefix) || text.back() != '\0') {
        return std::nullopt;
    }
    return parse_marker_number(text.substr(4, text.size() - 5));
}

// An empty root_directory makes both bases the project directory. Only bases that canonicalize
// join roots, so roots may hold duplicates, or fewer than two entries or none.
TemplateLookup make_template_lookup(std::string_view project_dir, std::string_view root_directory) {
    TemplateLookup lookup;
    lookup.first_base = std::string(project_dir);
    lookup.second_base = std::string(root_directory.empty() ? project_dir : root_directory);
    for (const std::string* base : {&lookup.first_base, &lookup.second_base}) {
        base::FileResult root = base::canonicalize_path(*base);
        if (root.ok) lookup.roots.push_back(std::move(root.value));
    }
    return lookup;
}

// The first root that contains the canonical path decides. A read failure there ends the look-up
// instead of trying the other roots.
std::optional<std::string> read_template_in_roots(const std::string& candidate,
                                                  const std::vector<std::string>& roots) {
    const base::FileResult canonical = base::canonicalize_path(candidate);
    if (!canonical.ok) return std::nullopt;
    for (const std::string& root : roots) {
        if (!base::path_is_within(root, canonical.value)) continue;
        ReadOutcome read = read_bounded_text_file(canonical.value);
        if (!read.ok) return std::nullopt;
        return std::move(read.value);
    }
    return std::nullopt;
}

// The order is the name under the first base, then under the second when it differs, then the name
// without leading parent steps under the second base. For "../shared/a.j2" that last try is
// "shared/a.j2".
std::optional<std::string> template_loader(const TemplateLookup& lookup, std::string_view name) {
    if (!has_template_extension(name) || name.starts_with('/')) return std::nullopt;
    if (auto text =
            read_template_in_roots(base::join_path(lookup.first_base, name), lookup.roots)) {
        return text;
    }
    if (lookup.second_base != lookup.first_base) {
        if (auto text =
                read_template_in_roots(base::join_path(lookup.second_base, name), lookup.roots)) {
            return text;
        }
    }
    const std::string_view stripped = strip_parent_prefixes(name);
    if (stripped != name) {
        return read_template_in_roots(base::join_path(lookup.second_base, stripped), lookup.roots);
    }
    return std::nullopt;
}

}  // namespace zelkor::core
