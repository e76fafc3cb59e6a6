/*
 * Tests index_checkpoint_document, which reads a JSON checkpoint, checks its version and sections,
 * and lists id and URN pairs for the resources that have an id, optionally narrowed by a
 * TargetFilter. index_checkpoint_batch does the same for many documents, writing each result into
 * the slot at that document's position. describe flattens each CheckpointResult, error or index,
 * to one line, so each case is a single string comparison. The last tests fix how
 * checkpoint_thread_count and checkpoint_pool_size choose the number of threads.
 */
#include "core/checkpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/limits.h"

namespace zelkor::core {
namespace {

// The result in one line: "error: <text>" or "<shape>: id=urn id=urn".
std::string describe(const CheckpointResult& result) {
    std::string text;
    // A result holds either a read error or an index; the error branch returns early.
    if (const auto* error = std::get_if<CheckpointReadError>(&result)) {
        text.append("error: ").append(checkpoint_read_error_message(*error));
        return text;
    }
    const auto& index = std::get<CheckpointIndex>(result);
    // Entries print in index order, so each expected text also fixes the order.
    text.append(checkpoint_shape_word(index.shape)).append(":");
    for (const auto& [id, urn] : index.entries) text.append(" ").append(id).append("=").append(urn);
    return text;
}

// A null filter lists every resource with an id.
std::string index_text(std::string_view document, const TargetFilter* filter = nullptr) {
    return describe(index_checkpoint_document(document, filter));
}

struct Case {
    std::string_view document;
    std::string_view expected;
};

void expect_cases(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(index_text(c.document), c.expected) << c.document;
}

TEST(CheckpointTest, ReadsBothEncodingsAndTheirShapes) {
    // A checkpoint with no latest, or a null latest, is empty. One with a latest object is listed
    // as resources even when none exist, and so is any deployment. Key order does not matter.
    const Case cases[] = {
        {R"({"version":3,"checkpoint":{}})", "empty:"},
        {R"({"version":3,"checkpoint":{"latest":null}})", "empty:"},
        {R"({"version":3,"checkpoint":{"latest":{}}})", "resources:"},
        {R"({"version":3,"deployment":{}})", "resources:"},
        {R"({"version":3,"deployment":{"resources":[]}})", "resources:"},
        {R"({"deployment":{"resources":[{"urn":"u1","id":"i1"},{"id":"i2","urn":"u2"}]},
             "version":3})",
         "resources: i1=u1 i2=u2"},
        {R"({"version":3,"checkpoint":{"stack":"s","latest":{"manifest":{"time":1},
             "resources":[{"urn":"u1","id":"a/b","type":"t","outputs":{"x":[1,2,{}]}}]}}})",
         "resources: a/b=u1"},
        // Resources without an id are never listed.
        {R"({"version":3,"deployment":{"resources":[{"urn":"u1"},{"urn":"u2","id":null},
             {"urn":"u3","id":"i3"}]}})",
         "resources: i3=u3"},
        // Null counts as absent for the sections.
        {R"({"version":3,"checkpoint":null,"deployment":{}})", "resources:"},
    };
    expect_cases(cases);
}

TEST(CheckpointTest, RefusesWrongVersionsAndSections) {
    // The version must be exactly 3, and exactly one of the two sections must be non-null.
    const Case cases[] = {
        {"{}", "error: no `version` field"},
        {R"({"version":null,"deployment":{}})", "error: no `version` field"},
        {R"({"version":4,"deployment":{}})", "error: unsupported checkpoint version 4; expected 3"},
        {R"({"version":0})", "error: unsupported checkpoint version 0; expected 3"},
        {R"({"version":3})", "error: neither `checkpoint` nor `deployment` is present"},
        {R"({"version":3,"deployment":null})",
         "error: neither `checkpoint` nor `deployment` is present"},
        {R"({"version":3,"checkpoint":{},"deployment":{}})",
         "error: both `checkpoint` and `deployment` are present"},
    };
    expect_cases(cases);
}

TEST(CheckpointTest, RefusesDocumentsOutsideTheFormatAsInvalidJson) {
    // Type and syntax faults all come back as invalid JSON with a line and column. The version
    // must be an unsigned integer, so 3.0, "3" and -3 land here rather than as wrong versions.
    const Case cases[] = {
        {R"({"version":3.0,"deployment":{}})",
         "error: invalid JSON: invalid type: floating point `3.0`, expected u64 at line 1 "
         "column 12"},
        {R"({"version":"3","deployment":{}})",
         "error: invalid JSON: invalid type: string \"3\", expected u64 at line 1 column 12"},
        {R"({"version":-3,"deployment":{}})",
         "error: invalid JSON: invalid value: integer `-3`, expected u64 at line 1 column 12"},
        {"[]",
         "error: invalid JSON: invalid type: sequence, expected a JSON object at line 1 "
         "column 1"},
        {R"({"version":3,"checkpoint":[]})",
         "error: invalid JSON: invalid type: sequence, expected a JSON object at line 1 column 27"},
        {R"({"version":3,"checkpoint":{"latest":1}})",
         "error: invalid JSON: invalid type: integer `1`, expected a JSON object at line 1 "
         "column 37"},
        {R"({"version":3,"deployment":{"resources":null}})",
         "error: invalid JSON: invalid type: null, expected a sequence at line 1 column 40"},
        {R"({"version":3,"deployment":{"resources":[7]}})",
         "error: invalid JSON: invalid type: integer `7`, expected a JSON object at line 1 "
         "column 41"},
        {R"({"version":3,"deployment":{"resources":[{"id":"i"}]}})",
         "error: invalid JSON: missing field `urn` at line 1 column 51"},
        {R"({"version":3,"deployment":{"resources":[{"urn":null,"id":"i"}]}})",
         "error: invalid JSON: invalid type: null, expected a string at line 1 column 48"},
        {R"({"version":3,"deployment":{"resources":[{"urn":"u","id":5}]}})",
         "error: invalid JSON: invalid type: integer `5`, expected a string at line 1 column 57"},
        // A known key is known after unescaping, and counts twice even when null.
        {R"({"version":3,"\u0076ersion":3,"deployment":{}})",
         "error: invalid JSON: duplicate field `version` at line 1 column 14"},
        {R"({"version":null,"version":3,"deployment":{}})",
         "error: invalid JSON: duplicate field `version` at line 1 column 17"},
        {R"({"version":3,"deployment":{"resources":[{"urn":"u","urn":"v"}]}})",
         "error: invalid JSON: duplicate field `urn` at line 1 column 52"},
        {R"({"version":3,"deployment":{}} {})",
         "error: invalid JSON: trailing characters at line 1 column 31"},
        // The format is checked before the version, and a bad document is never half read.
        {R"({"version":4,"deployment":{"resources":[{"id":"i"}]}})",
         "error: invalid JSON: missing field `urn` at line 1 column 51"},
    };
    expect_cases(cases);
}

TEST(CheckpointTest, ChecksSkippedValuesForStructureButNotForText) {
    // An ignored field nested 100000 lists deep must still be read through and skipped.
    std::string deep = R"({"version":3,"deployment":{},"extra":)";
    constexpr size_t kDepth = 100000;
    for (size_t i = 0; i < kDepth; ++i) deep += "[";
    for (size_t i = 0; i < kDepth; ++i) deep += "]";
    deep += "}";
    EXPECT_EQ(index_text(deep), "resources:");

    // Skipped values must still be well-formed JSON, though a skipped string may hold bytes that
    // are not UTF-8.
    const Case cases[] = {
        {"{\"version\":3,\"deployment\":{},\"junk\":\"\xff\xfe\"}", "resources:"},
        {R"({"version":3,"deployment":{},"junk":[1,{"a":tru}]})",
         "error: invalid JSON: expected value at line 1 column 48"},
        {R"({"version":3,"deployment":{"resources":[{"urn":"u","id":"i","x":[}]}]}})",
         "error: invalid JSON: expected value at line 1 column 66"},
        // What is read is text and must be UTF-8.
        {"{\"version\":3,\"deployment\":{\"resources\":[{\"urn\":\"u\",\"id\":\"\xff\"}]}}",
         "error: invalid JSON: invalid unicode code point at line 1 column 57"},
        {"{\"version\":3,\"deployment\":{\"resources\":[{\"urn\":\"\xc3\",\"id\":\"i\"}]}}",
         "error: invalid JSON: invalid unicode code point at line 1 column 48"},
    };
    expect_cases(cases);
}

TEST(CheckpointTest, ReturnsViewsForPlainStringsAndCopiesForEscapedOnes) {
    // The first resource's urn and id use escapes; the second's do not.
    const std::string document =
        R"({"version":3,"deployment":{"resources":[{"urn":"u\u002fv","id":"a\/b"},)"
        R"({"urn":"plain","id":"c"}]}})";
    CheckpointResult result = index_checkpoint_document(document, nullptr);
    ASSERT_EQ(describe(result), "resources: a/b=u/v c=plain");
    // Moving the index must not move the texts that views point at.
    CheckpointIndex index = std::move(std::get<CheckpointIndex>(result));
    // True when the text's bytes lie inside the document buffer.
    const auto inside = [&](std::string_view text) {
        return text.data() >= document.data() && text.data() < document.data() + document.size();
    };
    // Escaped strings come back as owned copies outside the document, while plain ones are views
    // into it, so the document must outlive the index.
    EXPECT_FALSE(inside(index.entries[0].first));
    EXPECT_FALSE(inside(index.entries[0].second));
    EXPECT_TRUE(inside(index.entries[1].first));
    EXPECT_TRUE(inside(index.entries[1].second));
    // The owned copy still reads correctly after the move.
    EXPECT_EQ(index.entries[0].first, "a/b");
}

TEST(CheckpointTest, FiltersByFullIdOrLeafName) {
    // The leaf "c" appears at several depths, one URN equals "c", and one id ends in a slash.
    const std::string document =
        R"({"version":3,"deployment":{"resources":[{"urn":"u1","id":"a/b/c"},)"
        R"({"urn":"u2","id":"c"},{"urn":"u3","id":"x/y/c"},{"urn":"u4","id":"a/b"},)"
        R"({"urn":"c","id":"d"},{"urn":"u6","id":"x/c/"}]}})";
    struct FilterCase {
        std::vector<std::string_view> targets;
        std::string_view expected;
    };
    // A target matches an id equal to it or one with the same last segment. Target "a/b/c" has
    // leaf c, so it also matches c and x/y/c. "a/b" matches only a/b, since no other id ends in b.
    const FilterCase cases[] = {
        {{"a/b/c"}, "resources: a/b/c=u1 c=u2 x/y/c=u3"},
        {{"c"}, "resources: a/b/c=u1 c=u2 x/y/c=u3"},
        {{"a/b"}, "resources: a/b=u4"},
        // Only the id is matched, never the URN.
        {{"u2"}, "resources:"},
        // A target ending in "/" has the empty leaf, which an id ending in "/" shares.
        {{"q/"}, "resources: x/c/=u6"},
        {{}, "resources:"},
    };
    for (const FilterCase& c : cases) {
        const TargetFilter filter(c.targets);
        EXPECT_EQ(index_text(document, &filter), c.expected);
    }
    // Without a filter, every resource with an id is listed in document order.
    EXPECT_EQ(index_text(document), "resources: a/b/c=u1 c=u2 x/y/c=u3 a/b=u4 d=c x/c/=u6");
}

// A batch mixing good and broken documents, with the description each must get.
struct Batch {
    std::vector<std::string> documents;
    std::vector<std::string> expected;
};

// Picks each document's outcome by index. i % 3 == 2 gets an unsupported version; otherwise i % 5
// == 4 gets an integer id; all others get a good document with id "id<i>". For example, i = 4 is
// the integer-id case, while i = 14 is the version case, because % 3 is tested first.
Batch mixed_batch(int count) {
    Batch batch;
    for (int i = 0; i < count; ++i) {
        if (i % 3 == 2) {
            batch.documents.push_back(R"({"version":2,"deployment":{}})");
            batch.expected.push_back("error: unsupported checkpoint version 2; expected 3");
        } else if (i % 5 == 4) {
            batch.documents.push_back(R"({"version":3,"deployment":{"resources":[{"id":1}]})");
            batch.expected.push_back(
                "error: invalid JSON: invalid type: integer `1`, expected a string at line 1 "
                "column 47");
        } else {
            const std::string id = "id" + std::to_string(i);
            batch.documents.push_back(
                R"({"version":3,"deployment":{"resources":[{"urn":"u","id":")" + id + R"("}]}})");
            batch.expected.push_back("resources: " + id + "=u");
        }
    }
    return batch;
}

void expect_batch(const Batch& batch, uint64_t parallel, size_t stack_bytes) {
    // Views into batch.documents, which outlives the call.
    const std::vector<std::string_view> views(batch.documents.begin(), batch.documents.end());
    // One slot per document, filled in place, so slot i must describe document i.
    std::vector<CheckpointResult> slots(views.size());
    index_checkpoint_batch(views, nullptr, parallel, slots, stack_bytes);
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(describe(slots[i]), batch.expected[i]) << "parallel " << parallel << ", " << i;
    }
}

TEST(CheckpointTest, BatchesKeepInputOrderForEveryThreadCount) {
    // Counts 0 and 1 and a parallel of 1000 against few documents cover the cases where the pool
    // shrinks or is not used.
    for (int count : {0, 1, 2, 40}) {
        const Batch batch = mixed_batch(count);
        for (uint64_t parallel : {0, 1, 2, 3, 1000}) {
            expect_batch(batch, parallel, base::kPoolThreadStackBytes);
        }
    }
}

TEST(CheckpointTest, BatchFallsBackToOneThreadWhenThePoolCannotStart) {
    // No system grants a stack this large, so no pool thread can start.
    expect_batch(mixed_batch(12), 4, size_t{1} << 60);
}

TEST(CheckpointTest, ThreadCountZeroMeansTheOnlineProcessors) {
    // Zero asks sysconf for the online processors; any other count is taken as given.
    EXPECT_EQ(checkpoint_thread_count(0), static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(checkpoint_thread_count(5), 5u);
}

TEST(CheckpointTest, PoolSizeIsTheSmallestOfDocumentsThreadsAndTheCap) {
    const size_t online = checkpoint_thread_count(0);
    struct PoolCase {
        size_t documents;
        uint64_t parallel;
        size_t expected;  // 1: on the calling thread
    };
    // The expected size is the smallest of documents, threads (0 meaning the online processors)
    // and kMaxCheckpointThreads, but never below 1: zero documents still give 1, and 2^40 or the
    // largest uint64_t are capped.
    const PoolCase cases[] = {
        {0, 8, 1},
        {1, 8, 1},
        {1, 0, 1},
        {40, 1, 1},
        {3, 8, 3},
        {40, 4, 4},
        {3, 0, std::min<size_t>(3, online)},
        {1000, 0, std::min<size_t>(1000, online)},
        {100000, uint64_t{1} << 40, kMaxCheckpointThreads},
        {100000, ~uint64_t{0}, kMaxCheckpointThreads},
    };
    for (const PoolCase& c : cases) {
        EXPECT_EQ(checkpoint_pool_size(c.documents, c.parallel), c.expected)
            << c.documents << " documents, parallel " << c.parallel;
    }
}

}  // namespace
}  // namespace zelkor::core
