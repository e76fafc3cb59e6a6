/*
 * Exercises the file helpers against a temporary directory: whole-file reads as bytes or checked
 * UTF-8 with their error texts and size limit, metadata that follows symbolic links, path joining
 * and last-component text, and canonical paths with the containment test. Each fixture test gets
 * its own directory from mkdtemp, and TearDown removes it with rm -rf.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zelkor::base {
namespace {

// A fresh directory per test, removed afterwards.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X characters in place, so the array must be writable and dir_
        // is taken from it only after the call.
        char pattern[] = "/tmp/files_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The quotes keep the shell from splitting the path; the test fails if the command exits
        // nonzero.
        const std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string write(const std::string& name, const std::string& contents) {
        const std::string path = join_path(dir_, name);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string dir_;
};

TEST_F(FilesTest, ReadsWholeFilesIncludingNulAndEmpty) {
    // The explicit length keeps the embedded NUL, which a C-string constructor would stop at.
    const std::string text("a\0b\n\xC3\xA9", 6);
    FileResult result = read_file_utf8(write("t.yaml", text));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, text);

    result = read_file_utf8(write("empty.yaml", ""));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value, "");

    // Big enough to need several reads.
    const std::string big(200000, 'x');
    result = read_file_bytes(write("big", big));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value.size(), big.size());
}

TEST_F(FilesTest, ReadFailuresCarryTheOsText) {
    struct Case {
        std::string path;
        std::string error;
    };
    ASSERT_EQ(::mkfifo(join_path(dir_, "fifo").c_str(), 0600), 0);
    ::mkdir(join_path(dir_, "sub").c_str(), 0700);
    // A path with an embedded NUL cannot reach the OS as a C string, so it gets its own message.
    const Case cases[] = {
        {join_path(dir_, "missing"), os_error_text(ENOENT)},
        {join_path(dir_, "sub"), os_error_text(EISDIR)},
        // Must fail at once rather than wait for a writer.
        {join_path(dir_, "fifo"), "not a regular file"},
        {write("bad.yaml", "a\xFF"), "stream did not contain valid UTF-8"},
        {std::string("a\0b", 3), "path contains a NUL byte"},
    };
    for (const Case& c : cases) {
        const FileResult result = read_file_utf8(c.path);
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_EQ(result.error, c.error) << c.path;
    }
    // The OS message ends with the errno value in parentheses, here 2.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    // The size bound holds at its boundary; /proc files report size 0, so the bound is also
    // enforced while reading.
    const std::string four = write("four", "abcd");
    EXPECT_TRUE(read_file_bytes(four, 4).ok);
    // Limit 4 passes and limit 3 fails for the 4-byte file, so the limit is inclusive.
    EXPECT_EQ(read_file_bytes(four, 3).error, "file is larger than the limit of 3 bytes");
    EXPECT_EQ(read_file_bytes("/proc/self/status", 3).error,
              "file is larger than the limit of 3 bytes");
    // Bytes that are not UTF-8 are fine when only bytes are asked for.
    EXPECT_TRUE(read_file_bytes(join_path(dir_, "bad.yaml")).ok);
}

TEST_F(FilesTest, MetadataFollowsLinks) {
    const std::string file = write("f", "x");
    ASSERT_EQ(::symlink(file.c_str(), join_path(dir_, "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", join_path(dir_, "dangling").c_str()), 0);
    EXPECT_TRUE(is_regular_file(join_path(dir_, "link")));
    // A dangling link counts as absent because the check follows it to its missing target.
    EXPECT_FALSE(path_exists(join_path(dir_, "dangling")));
    EXPECT_TRUE(path_exists(dir_));
    EXPECT_FALSE(is_regular_file(dir_));
}

TEST(PathTextTest, JoinAndLastComponent) {
    EXPECT_EQ(join_path("", "Zelkor.yaml"), "Zelkor.yaml");
    EXPECT_EQ(join_path("p", "Zelkor.yaml"), "p/Zelkor.yaml");
    EXPECT_EQ(join_path("p/", "Zelkor.yaml"), "p/Zelkor.yaml");
    EXPECT_EQ(join_path("/", "x"), "/x");

    // A trailing slash is stripped to give q, but a path ending in . or .. or with no name gives
    // an empty component.
    const std::pair<std::string_view, std::string_view> components[] = {
        {"p/Zelkor.dev.yaml", "Zelkor.dev.yaml"},
        {"Zelkor.yaml", "Zelkor.yaml"},
        {"p/q/", "q"},
        {"", ""},
        {"/", ""},
        {"p/..", ""},
        {"p/.", ""},
    };
    for (const auto& [path, last] : components) {
        EXPECT_EQ(last_path_component(path), last) << path;
    }
}

TEST_F(FilesTest, CanonicalPathsAndContainment) {
    ::mkdir(join_path(dir_, "a").c_str(), 0700);
    write("a/f", "x");
    const FileResult root = canonicalize_path(dir_);
    ASSERT_TRUE(root.ok);
    const FileResult via_dots = canonicalize_path(dir_ + "/a/../a/./f");
    ASSERT_TRUE(via_dots.ok);
    // The root is canonicalized too, so the expectation holds even if the temporary directory lies
    // under a link.
    EXPECT_EQ(via_dots.value, root.value + "/a/f");
    const FileResult missing = canonicalize_path(dir_ + "/nope");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, os_error_text(ENOENT));

    EXPECT_TRUE(path_is_within("/a/b", "/a/b"));
    EXPECT_TRUE(path_is_within("/a/b", "/a/b/c"));
    // Containment goes by whole components: /a/bc shares the text prefix /a/b yet is outside it.
    EXPECT_FALSE(path_is_within("/a/b", "/a/bc"));
    EXPECT_FALSE(path_is_within("/a/b", "/a"));
    EXPECT_TRUE(path_is_within("/", "/etc"));
}

}  // namespace
}  // namespace zelkor::base
