#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/limits.h"
#include "base/utf8.h"

namespace zelkor::base {

namespace {

// A path with a NUL byte would be cut short by every system call, silently naming another file.
constexpr std::string_view kNulInPath = "path contains a NUL byte";

bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// strerror_r comes in two flavours (XSI returns int, GNU returns char*); these overloads take
// whichever the C library declares.
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* message, const char*) {
    return message;
}

FileResult failure(std::string error) {
    FileResult result;
    result.error = std::move(error);
    return result;
}

FileResult success(std::string value) {
    FileResult result;
    result.ok = true;
    result.value = std::move(value);
    return result;
}

// Closes the descriptor on every path out of read_file_bytes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// A system call that failed for want of memory ran out of memory like any allocation; it says
// nothing about the file, so it is thrown rather than reported as the file's error.
FileResult os_failure(int error_number) {
    if (error_number == ENOMEM) throw std::bad_alloc();
    return failure(os_error_text(error_number));
}

std::string too_large_text(size_t max_bytes) {
    return "file is larger than the limit of " + std::to_string(max_bytes) + " bytes";
}

// Reads until end of file; the size from fstat is only a hint, since files under /proc report
// 0 and a file may grow while it is read.
FileResult read_open_file(int fd, size_t size_hint, size_t max_bytes) {
    std::string contents;
    contents.reserve(size_hint);
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (count == 0) break;
        if (contents.size() + static_cast<size_t>(count) > max_bytes) {
            return failure(too_large_text(max_bytes));
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
    return success(std::move(contents));
}

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    const char* message = strerror_result(strerror_r(error_number, buffer, sizeof buffer), buffer);
    std::string text = message != nullptr ? message : "Unknown error";
    text += " (os error " + std::to_string(error_number) + ")";
    return text;
}

FileResult read_file_bytes(const std::string& path, size_t max_bytes) {
    if (has_nul(path)) return failure(std::string(kNulInPath));
    // O_NONBLOCK keeps the open itself from waiting for a writer when the path is a FIFO; the
    // file kind is checked before anything is read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return os_failure(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
    if (S_ISDIR(info.st_mode)) return failure(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return failure("not a regular file");
    const auto size = static_cast<size_t>(info.st_size);
    if (size > max_bytes) return failure(too_large_text(max_bytes));
    return read_open_file(fd.get(), size, max_bytes);
}

FileResult read_file_utf8(const std::string& path, size_t max_bytes) {
    FileResult result = read_file_bytes(path, max_bytes);
    if (result.ok && !is_valid_utf8(result.value)) {
        return failure("stream did not contain valid UTF-8");
    }
    return result;
}

namespace {

// The metadata of a path, or false when there is none to be had; out of memory says nothing
// about the path, so it is thrown rather than answered as "no such file".
bool stat_path(const std::string& path, struct stat& info) {
    if (has_nul(path)) return false;
    if (::stat(path.c_str(), &info) == 0) return true;
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
}

}  // namespace

bool path_exists(const std::string& path) {
    struct stat info {};
    return stat_path(path, info);
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat_path(path, info) && S_ISREG(info.st_mode);
}

FileResult for_each_directory_entry(const std::string& directory,
                                    const std::function<void(std::string_view name)>& visit) {
    if (has_nul(directory)) return failure(std::string(kNulInPath));
    std::unique_ptr<DIR, DirectoryCloser> listing(
        ::opendir(directory.empty() ? "." : directory.c_str()));
    if (!listing) return os_failure(errno);
    // readdir signals both the end and a failed entry with null; either ends the listing, except
    // that running out of memory is thrown rather than taken for the end.
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        visit(name);
    }
    if (errno == ENOMEM) throw std::bad_alloc();
    return success({});
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string joined(directory);
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

std::string_view last_path_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." || last == "..") return {};
    return last;
}

FileResult canonicalize_path(const std::string& path) {
    if (has_nul(path)) return failure(std::string(kNulInPath));
    // realpath with a null buffer allocates exactly what the result needs (no PATH_MAX buffer).
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return os_failure(errno);
    return success(resolved.get());
}

bool path_is_within(std::string_view root, std::string_view candidate) {
    if (!candidate.starts_with(root)) return false;
    if (candidate.size() == root.size()) return true;
    // The root "/" already ends with the separator; any other root needs one next.
    return root.ends_with('/') || candidate[root.size()] == '/';
}

}  // namespace zelkor::base
