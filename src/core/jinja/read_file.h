// How templates reach other files: the path rules of readFile, its markers, the list of texts
// it records during one rendering, and the look-up of included templates. Everything read stays
// inside known directories after canonicalisation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_allowance.h"
#include "jinja/jinja.h"

namespace zelkor::core {

// The outcome of a path resolution or a read: the value, or an error text.
struct ReadOutcome {
    bool ok = false;
    std::string value;
    std::string error;
};

// The canonical path of `path` below the project directory, or an error text beginning
// "readFile: ". Absolute paths, paths that do not exist and paths that lead outside the
// directory (through "..", or a link) are refused.
ReadOutcome resolve_project_path(std::string_view project_dir, std::string_view path);

// Reads a regular file of at most kMaxJinjaFileBytes as UTF-8; the error is the system's
// description.
ReadOutcome read_bounded_text_file(const std::string& path);

// The texts that readFile read during one rendering, in call order. readFile appends while the
// engine renders; the driver reads them when it substitutes the markers.
class ReadFileList {
public:
    // Each read draws from `allowance`, the call's, when the rendering serves one (null for a
    // rendering of its own); it must outlive the list's appends.
    explicit ReadFileList(base::CallAllowance* allowance = nullptr) : allowance_(allowance) {}

    // Records the text and gives its index, or nothing when the rendering's total of read bytes
    // would pass kMaxReadFileTotalBytes, its count kMaxReadFileCalls, or the read would cost
    // more than is left of the call's allowance.
    std::optional<size_t> append(std::string text);
    // Whether the last refused append was refused for the call's allowance.
    bool over_allowance() const { return over_allowance_; }

    // Holds the lock while the driver reads the texts.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    // Only under lock().
    const std::vector<std::string>& texts() const { return texts_; }

private:
    std::mutex mutex_;
    base::CallAllowance* allowance_;
    std::vector<std::string> texts_;
    size_t total_bytes_ = 0;
    bool over_allowance_ = false;
};

// The body of readFile for one path: resolves it below the project directory, reads it, records
// it and gives the marker that stands for it; or an error text beginning "readFile: ".
ReadOutcome read_file_into_list(std::string_view project_dir, std::string_view path,
                                ReadFileList& list);

// The global function readFile: one argument, the path, converted to text; gives the marker
// of the recorded text, or fails with the read_file_into_list error as an invalid operation.
jinja::Function read_file_function(std::string project_dir, std::shared_ptr<ReadFileList> list);

// The marker for a recorded text: NUL, "RF:", the index in decimal, NUL.
std::string readfile_marker(size_t index);

// The index a marker names, or nothing when the text is no marker.
std::optional<uint64_t> parse_readfile_marker(std::string_view text);

// An unsigned decimal number that fits 64 bits: an optional "+", then ASCII digits only.
std::optional<uint64_t> parse_marker_number(std::string_view digits);

// Where included templates are looked for.
struct TemplateLookup {
    std::string first_base;
    std::string second_base;
    std::vector<std::string> roots;  // canonical directories, in order
};

// The two bases and the canonical roots for a project directory and an optional root
// directory; a base that cannot be canonicalised gives no root.
TemplateLookup make_template_lookup(std::string_view project_dir, std::string_view root_directory);

// The text of an included template, or nothing (the engine reports a missing template).
std::optional<std::string> template_loader(const TemplateLookup& lookup, std::string_view name);

// The text of a candidate path when it canonicalises into one of the roots and reads.
std::optional<std::string> read_template_in_roots(const std::string& candidate,
                                                  const std::vector<std::string>& roots);

}  // namespace zelkor::core
