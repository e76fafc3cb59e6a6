/*
 * Tests readFile and template lookup against scratch directory trees. read_file_into_list resolves
 * a path within a project directory and refuses paths that leave it, and files that are not
 * regular, too large or not valid UTF-8. On success it appends the text to a ReadFileList and
 * returns a NUL-delimited marker holding its index; parse_readfile_marker reads such markers back,
 * and expand_readfile_markers replaces them in rendered output with the recorded texts, within a
 * byte bound. make_template_lookup gives the roots that template_loader searches, the project
 * before the root.
 */
#include "core/jinja/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/jinja/markers.h"
#include "core/limits.h"

namespace zelkor::core {
namespace {

namespace fs = std::filesystem;

// A scratch tree: <tmp>/outside.sql beside <tmp>/project, and <tmp>/root above nothing.
class ReadFileTest : public ::testing::Test {
protected:
    // Builds project/sql/q.sql and, one level above the project, outside.sql, which the escape
    // tests aim at.
    void SetUp() override {
        char pattern[] = "/tmp/zelkor-readfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        project_ = base_ / "project";
        fs::create_directories(project_ / "sql");
        write(project_ / "sql" / "q.sql", "select 1\n");
        write(base_ / "outside.sql", "secret\n");
    }
    void TearDown() override { fs::remove_all(base_); }

    static void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    ReadOutcome read(std::string_view path) {
        return read_file_into_list(project_.string(), path, list_);
    }

    fs::path base_;
    fs::path project_;
    // Shared by every read() in a test, so marker indices count up across calls.
    ReadFileList list_;
};

TEST_F(ReadFileTest, RecordsEachReadUnderItsOwnIndex) {
    const ReadOutcome first = read("sql/q.sql");
    ASSERT_TRUE(first.ok) << first.error;
    // The marker holds NUL bytes, so the expected string is built with an explicit length of 6; a
    // plain literal would stop at the first NUL.
    EXPECT_EQ(first.value, std::string("\0RF:0\0", 6));
    // A path that normalises to the same file is recorded again under index 1; reads are not
    // merged.
    const ReadOutcome second = read("./sql/../sql/q.sql");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value, std::string("\0RF:1\0", 6));
    // texts() is read while the lock returned by lock() is held.
    auto lock = list_.lock();
    ASSERT_EQ(list_.texts().size(), 2u);
    EXPECT_EQ(list_.texts()[1], "select 1\n");
}

TEST_F(ReadFileTest, RefusesPathsThatLeaveTheProject) {
    // The symlink sits inside the project but resolves outside it, so it is refused as an escape;
    // the FIFO is refused as not a regular file.
    fs::create_symlink(base_ / "outside.sql", project_ / "link.sql");
    ASSERT_EQ(::mkfifo((project_ / "pipe.sql").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"../outside.sql", "readFile: path '../outside.sql' escapes project directory"},
        {"../missing.sql", "readFile: failed to resolve '../missing.sql': No such file"},
        {"/etc/hosts", "readFile: absolute paths are not allowed: '/etc/hosts'"},
        {"link.sql", "readFile: path 'link.sql' escapes project directory"},
        {std::string("sql/q.sql\0x", 11),
         std::string("readFile: failed to resolve 'sql/q.sql\0x': path contains a NUL byte", 66)},
        {"pipe.sql", "readFile: failed to read 'pipe.sql': not a regular file"},
        {"", "readFile: failed to read '': Is a directory"},
    };
    for (const Case& c : cases) {
        const ReadOutcome outcome = read(c.path);
        EXPECT_FALSE(outcome.ok) << c.path;
        EXPECT_TRUE(outcome.error.starts_with(c.expected_prefix)) << outcome.error;
    }
    auto lock = list_.lock();
    // No refused read adds anything to the list.
    EXPECT_TRUE(list_.texts().empty());
}

TEST_F(ReadFileTest, RefusesFilesPastTheSizeLimitAndBadUtf8) {
    // The comma expression first creates an empty file, then grows it to one byte past
    // kMaxJinjaFileBytes.
    fs::resize_file((write(project_ / "big.sql", ""), project_ / "big.sql"),
                    kMaxJinjaFileBytes + 1);
    EXPECT_TRUE(read("big.sql").error.starts_with(
        "readFile: failed to read 'big.sql': file is larger than the limit of"));
    // A lone 0xFF byte is never valid UTF-8.
    write(project_ / "bad.sql", "\xff");
    EXPECT_EQ(read("bad.sql").error,
              "readFile: failed to read 'bad.sql': stream did not contain valid UTF-8");
}

TEST_F(ReadFileTest, MissingProjectDirectoryIsReported) {
    // The project directory does not exist, so the error names the directory, not the path.
    const ReadOutcome outcome = read_file_into_list((base_ / "nope").string(), "x", list_);
    EXPECT_TRUE(outcome.error.starts_with("readFile: failed to resolve project directory: No "))
        << outcome.error;
}

TEST(ReadFileListLimits, BoundsCountAndTotalBytes) {
    ReadFileList by_count;
    // The count bound holds even for empty texts: kMaxReadFileCalls appends succeed and the next
    // is refused.
    for (size_t i = 0; i < kMaxReadFileCalls; ++i) ASSERT_TRUE(by_count.append("").has_value());
    EXPECT_FALSE(by_count.append("").has_value());

    ReadFileList by_size;
    const std::string quarter(kMaxReadFileTotalBytes / 4, 'x');
    // Four quarters reach the total byte bound, so even one more byte is refused.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(by_size.append(quarter).has_value());
    EXPECT_FALSE(by_size.append("y").has_value());
}

TEST(ReadFileMarker, ParsesOnlyWellFormedMarkers) {
    using namespace std::string_literals;
    EXPECT_EQ(parse_readfile_marker("\0RF:12\0"s), 12u);
    EXPECT_EQ(parse_readfile_marker("\0RF:+7\0"s), 7u);
    // A leading plus is accepted and the largest uint64_t still parses.
    EXPECT_EQ(parse_readfile_marker("\0RF:18446744073709551615\0"s), UINT64_MAX);
    // Rejected: no digits, a lone sign, a minus, one past uint64_t, a trailing space, a missing
    // closing NUL, a missing leading NUL and another tag.
    for (const std::string& bad :
         {"\0RF:\0"s, "\0RF:+\0"s, "\0RF:-1\0"s, "\0RF:18446744073709551616\0"s, "\0RF:1 \0"s,
          "\0RF:1"s, "RF:1\0"s, "\0PT:1\0"s}) {
        EXPECT_FALSE(parse_readfile_marker(bad).has_value());
    }
}

std::string expand(std::string_view output, const std::vector<std::string>& texts) {
    std::string out;
    // The bound is kMaxPreprocessedBytes, and every expansion here is expected to succeed.
    EXPECT_TRUE(expand_readfile_markers(output, texts, kMaxPreprocessedBytes, out));
    return out;
}

TEST(ExpandReadFileMarkers, WholeLineAndInlineForms) {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {"a\r\nb\r\n", "a\n\nb\n", "", "one\ntwo\n"};
    // Whole-line: each non-empty file line gets the marker's indentation; CRLF files keep CRLF.
    EXPECT_EQ(expand("q: |\n    \0RF:0\0\nz\n"s, texts), "q: |\n    a\r\n    b\nz\n");
    EXPECT_EQ(expand("  \0RF:1\0\r\n"s, texts), "  a\n\n  b\r\n");
    // An empty text leaves an empty line in place of the marker.
    EXPECT_EQ(expand("x\n  \0RF:2\0\ny"s, texts), "x\n\ny");
    // A marker naming no text read in this call is dropped whole-line, copied inline.
    EXPECT_EQ(expand("  \0RF:9\0\nk: \0RF:9\0\n"s, texts), "\nk: \0RF:9\0\n"s);
    // Inline: the file's text without its final line break, inner breaks kept, no re-indent.
    EXPECT_EQ(expand("key: \0RF:3\0 end\n"s, texts), "key: one\ntwo end\n");
    // Two markers on one line make the inline form: nothing, then `one\ntwo`, then the line's own
    // break.
    EXPECT_EQ(expand("\0RF:2\0\0RF:3\0\n"s, texts), "one\ntwo\n");
    // A lone NUL that does not form a marker is copied as is.
    EXPECT_EQ(expand("a \0 b\n"s, texts), "a \0 b\n"s);
    EXPECT_EQ(expand("plain\n"s, texts), "plain\n");
}

TEST(ExpandReadFileMarkers, StopsAtTheOutputLimit) {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {std::string(kMaxJinjaFileBytes, 'x')};
    std::string output;
    // One more copy than fits: floor(kMaxPreprocessedBytes / kMaxJinjaFileBytes) + 1 markers, so
    // the expanded text passes the bound.
    for (size_t i = 0; i * kMaxJinjaFileBytes <= kMaxPreprocessedBytes; ++i) {
        output += "k: \0RF:0\0\n"s;
    }
    std::string out;
    EXPECT_FALSE(expand_readfile_markers(output, texts, kMaxPreprocessedBytes, out));
    // A smaller bound, what is left of the call's allowance, stops it sooner.
    EXPECT_TRUE(expand_readfile_markers("k: \0RF:0\0\n"s, texts, kMaxJinjaFileBytes + 4, out));
    EXPECT_FALSE(expand_readfile_markers("k: \0RF:0\0\n"s, texts, kMaxJinjaFileBytes, out));
}

class TemplateLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelkor-loader-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        root_ = base_ / "root";
        // The project sits two levels below the root, as root/stacks/app.
        project_ = root_ / "stacks" / "app";
        fs::create_directories(project_);
    }
    void TearDown() override { fs::remove_all(base_); }

    static void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path base_;
    fs::path root_;
    fs::path project_;
};

TEST_F(TemplateLookupTest, ProjectFirstThenRootThenStrippedParents) {
    write(root_ / "shared" / "common.yaml", "root");
    write(root_ / "common.j2", "root common");
    write(root_ / "macros.txt", "never");
    write(base_ / "outside.yaml", "outside");
    const TemplateLookup lookup = make_template_lookup(project_.string(), root_.string());
    // Two roots, the project directory and the root directory.
    ASSERT_EQ(lookup.roots.size(), 2u);

    EXPECT_EQ(template_loader(lookup, "shared/common.yaml"), "root");
    write(project_ / "shared" / "common.yaml", "project");
    // Once the same name exists in the project, the project's copy is found first.
    EXPECT_EQ(template_loader(lookup, "shared/common.yaml"), "project");
    // Not beside the project: tried once more as common.j2 in the root directory.
    EXPECT_EQ(template_loader(lookup, "../common.j2"), "root common");
    EXPECT_EQ(template_loader(lookup, "..\\common.j2"), "root common");
    // The .txt file exists in the root yet is not found; absolute paths, paths climbing out of
    // both roots and symlinks to outside files are refused too.
    EXPECT_FALSE(template_loader(lookup, "macros.txt").has_value());
    EXPECT_FALSE(template_loader(lookup, (root_ / "common.j2").string()).has_value());
    EXPECT_FALSE(template_loader(lookup, "../../../outside.yaml").has_value());
    fs::create_symlink(base_ / "outside.yaml", project_ / "link.yaml");
    EXPECT_FALSE(template_loader(lookup, "link.yaml").has_value());
}

TEST_F(TemplateLookupTest, NoRootsFindsNothing) {
    // A missing project directory and an empty root leave no roots, so every lookup finds nothing.
    const TemplateLookup lookup = make_template_lookup((base_ / "gone").string(), "");
    EXPECT_TRUE(lookup.roots.empty());
    EXPECT_FALSE(template_loader(lookup, "x.yaml").has_value());
}

}  // namespace
}  // namespace zelkor::core
