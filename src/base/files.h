// Whole-file reading and path helpers. Every file the system reads (project templates, files
// named by readFile, included templates, SQL files, the schema store) comes through here, so
// the error texts and the refusal of non-regular files are the same everywhere. A system call
// that fails for want of memory (ENOMEM) throws std::bad_alloc in every function here: it says
// nothing about the path.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/limits.h"

namespace zelkor::base {

// The outcome of reading a file or resolving a path: the value, or an error text.
struct FileResult {
    bool ok = false;
    std::string value;  // the contents or the path, when ok
    std::string error;  // the error text, when not ok
};

// "<os description> (os error N)" for an errno value, built with the thread-safe strerror_r.
std::string os_error_text(int error_number);

// Reads a whole regular file. A directory fails with the EISDIR text, a FIFO, socket or device
// fails without being waited on, and a file past `max_bytes` is refused (a caller with a
// tighter bound of its own passes it, so that nothing beyond it is read).
FileResult read_file_bytes(const std::string& path, size_t max_bytes = kMaxFileBytes);

// As read_file_bytes, and the contents must be UTF-8 ("stream did not contain valid UTF-8").
FileResult read_file_utf8(const std::string& path, size_t max_bytes = kMaxFileBytes);

// True when the path names something the file system reports metadata for (links followed).
bool path_exists(const std::string& path);

// True when the path names a regular file (links followed).
bool is_regular_file(const std::string& path);

// Calls `visit` with the name (raw bytes) of every entry of a directory but "." and "..", in
// the order the file system lists them; an entry that cannot be read is skipped. Fails with the
// os_error_text when the directory cannot be opened. An empty path lists the working directory.
FileResult for_each_directory_entry(const std::string& directory,
                                    const std::function<void(std::string_view name)>& visit);

// Joins a directory and a name with one "/": an empty directory gives the name alone, and a
// directory that already ends with "/" gets none added.
std::string join_path(std::string_view directory, std::string_view name);

// The last component of a path (trailing slashes ignored); empty when there is none, as for
// "", "/" or a path ending in "." or "..".
std::string_view last_path_component(std::string_view path);

// The absolute form of an existing path with every link, "." and ".." resolved. The error is
// the os_error_text of the failure.
FileResult canonicalize_path(const std::string& path);

// True when `candidate` is `root` or lies below it, compared component by component, so that
// /a/bc is not inside /a/b. Both must be canonical.
bool path_is_within(std::string_view root, std::string_view candidate);

}  // namespace zelkor::base
