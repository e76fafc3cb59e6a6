/*
 * Reads stored stack state JSON documents in one streaming pass and reduces each to its shape and
 * the (id, URN) pairs of matching resources. DocumentReader descends from the top object through
 * `checkpoint.latest` or `deployment` into each resource. It appends entries to the index as it
 * goes and records facts about which keys were present. index_checkpoint_document then checks
 * those facts in a fixed order, so each document yields exactly one error kind or one index. The
 * batch functions fan documents out over a pool in which every chunk writes only its own slots,
 * and they fall back to the calling thread when no pool is needed or none can start.
 */
#include "core/checkpoint.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "base/threads.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

using base::JsonReader;
using base::JsonString;

// What a wrongly typed known key was expected to be, in the reader's messages.
constexpr std::string_view kExpectObject = "a JSON object";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectString = "a string";

// The known keys of each object of the document, by position.
constexpr std::array<std::string_view, 3> kTopFields = {"version", "checkpoint", "deployment"};
// Mirrors the positions in kTopFields, so the index that match_field reports can be switched on
// directly; the two must stay in the same order.
enum TopField : size_t { kVersion, kCheckpoint, kDeployment };
constexpr std::array<std::string_view, 1> kCheckpointFields = {"latest"};
constexpr std::array<std::string_view, 1> kSectionFields = {"resources"};
constexpr std::array<std::string_view, 2> kResourceFields = {"urn", "id"};
// Doubles as bit positions in `seen`, which read_resource tests to detect a missing urn.
enum ResourceField : size_t { kUrn, kId };

// What the one pass learns besides the entries; null counts as absent throughout.
struct DocumentFacts {
    bool has_version = false;
    uint64_t version = 0;
    bool has_checkpoint = false;
    // Set only for a non-null `latest`, and read only together with has_checkpoint.
    bool has_latest = false;
    bool has_deployment = false;
};

// Reads one document by its format in a single pass, appending the retained entries to the
// index as it goes. Every read function returns false once the reader has failed.
class DocumentReader {
public:
    DocumentReader(std::string_view document, const TargetFilter* filter, CheckpointIndex& index)
        : reader_(document), filter_(filter), index_(index) {}

    // A key whose value is null returns before its flag is set, so `"checkpoint": null` beside a
    // real `deployment` is a plain deployment document, not kBothSections.
    bool read(DocumentFacts& facts) {
        uint64_t seen = 0;
        const bool read = reader_.read_object(kExpectObject, [&](std::string_view key) {
            size_t field = 0;
            if (!reader_.match_field(key, kTopFields, seen, field)) return false;
            switch (field) {
                case kVersion:
                    if (reader_.take_null()) return true;
                    facts.has_version = true;
                    return reader_.read_u64(facts.version);
                case kCheckpoint:
                    if (reader_.take_null()) return true;
                    facts.has_checkpoint = true;
                    return read_checkpoint(facts);
                case kDeployment:
                    if (reader_.take_null()) return true;
                    facts.has_deployment = true;
                    return read_section();
                default:
                    return reader_.skip_value();
            }
        });
        // Content accepted by read_object still counts as invalid JSON if the reader's finish step
        // fails.
        return read && reader_.finish();
    }

    const base::JsonError& error() const { return reader_.error(); }

private:
    bool read_checkpoint(DocumentFacts& facts) {
        uint64_t seen = 0;
        return reader_.read_object(kExpectObject, [&](std::string_view key) {
            size_t field = 0;
            if (!reader_.match_field(key, kCheckpointFields, seen, field)) return false;
            // An unrecognised key comes back as the list size and its value is skipped.
            if (field == kCheckpointFields.size()) return reader_.skip_value();
            if (reader_.take_null()) return true;
            facts.has_latest = true;
            return read_section();
        });
    }

    // `checkpoint.latest` or `deployment`: an object whose `resources` may be absent.
    bool read_section() {
        uint64_t seen = 0;
        return reader_.read_object(kExpectObject, [&](std::string_view key) {
            size_t field = 0;
            if (!reader_.match_field(key, kSectionFields, seen, field)) return false;
            if (field == kSectionFields.size()) return reader_.skip_value();
            // Every element of `resources` goes through read_resource, which appends only the
            // elements that qualify.
            return reader_.read_array(kExpectSequence, [&] { return read_resource(); });
        });
    }

    bool read_resource() {
        uint64_t seen = 0;
        bool has_id = false;
        const bool read = reader_.read_object(kExpectObject, [&](std::string_view key) {
            size_t field = 0;
            if (!reader_.match_field(key, kResourceFields, seen, field)) return false;
            switch (field) {
                case kUrn:
                    return reader_.read_string(kExpectString, urn_);
                case kId:
                    if (reader_.take_null()) return true;
                    has_id = true;
                    return reader_.read_string(kExpectString, id_);
                default:
                    return reader_.skip_value();
            }
        });
        if (!read) return false;
        // Checked after the object is read, because keys may come in any order. For example, seen
        // == 0b10 means only `id` was met, and the whole document fails.
        if ((seen & (uint64_t{1} << kUrn)) == 0) return reader_.fail_missing_field("urn");
        // A resource with an absent or null id is not an error; it simply contributes no entry.
        if (!has_id) return true;
        // A null filter keeps every resource that has an id.
        if (filter_ != nullptr && !filter_->matches(id_.text())) return true;
        // keep moves the strings into the index's store, so escaped text outlives the reused
        // buffers and the entry's views stay valid.
        index_.entries.emplace_back(index_.owned.keep(std::move(id_)),
                                    index_.owned.keep(std::move(urn_)));
        return true;
    }

    JsonReader reader_;
    // May be null; it is shared read-only across threads.
    const TargetFilter* filter_;
    // Entries are written straight into the caller's index, which must outlive the reader.
    CheckpointIndex& index_;
    // Reused for every resource so that escape-free strings cost no allocation.
    JsonString urn_;
    JsonString id_;
};

CheckpointReadError read_error(CheckpointReadErrorKind kind) {
    CheckpointReadError error;
    error.kind = kind;
    return error;
}

}  // namespace

std::string_view checkpoint_shape_word(CheckpointShape shape) {
    return shape == CheckpointShape::kEmpty ? "empty" : "resources";
}

std::string checkpoint_read_error_message(const CheckpointReadError& error) {
    switch (error.kind) {
        case CheckpointReadErrorKind::kInvalidJson:
            return "invalid JSON: " + error.json_message;
        case CheckpointReadErrorKind::kNoVersion:
            return "no `version` field";
        case CheckpointReadErrorKind::kUnsupportedVersion:
            return "unsupported checkpoint version " + std::to_string(error.found_version) +
                   "; expected " + std::to_string(SUPPORTED_CHECKPOINT_VERSION);
        case CheckpointReadErrorKind::kNeitherSection:
            return "neither `checkpoint` nor `deployment` is present";
        case CheckpointReadErrorKind::kBothSections:
            return "both `checkpoint` and `deployment` are present";
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

std::string_view leaf_name(std::string_view text) {
    // "a/b/c" gives "c", "abc" gives "abc", and "a/" gives an empty leaf.
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Repeated targets, or targets with the same leaf, collapse into one set entry each.
TargetFilter::TargetFilter(std::span<const std::string_view> targets) {
    full_.reserve(targets.size());
    leaves_.reserve(targets.size());
    for (std::string_view target : targets) {
        full_.emplace(target);
        leaves_.emplace(leaf_name(target));
    }
}

// With target "proj/vm1", the ids "proj/vm1", "vm1" and "other/vm1" all match, the last two
// through the leaf "vm1".
bool TargetFilter::matches(std::string_view id) const {
    return full_.find(id) != full_.end() || leaves_.find(leaf_name(id)) != leaves_.end();
}

CheckpointResult index_checkpoint_document(std::string_view document, const TargetFilter* filter) {
    CheckpointIndex index;
    DocumentFacts facts;
    DocumentReader reader(document, filter, index);
    // A read failure takes precedence over every other check, so a truncated document never
    // reaches the version or section tests.
    if (!reader.read(facts)) {
        CheckpointReadError error = read_error(CheckpointReadErrorKind::kInvalidJson);
        error.json_message = reader.error().text();
        return error;
    }
    if (!facts.has_version) return read_error(CheckpointReadErrorKind::kNoVersion);
    if (facts.version != SUPPORTED_CHECKPOINT_VERSION) {
        CheckpointReadError error = read_error(CheckpointReadErrorKind::kUnsupportedVersion);
        error.found_version = facts.version;
        return error;
    }
    if (!facts.has_checkpoint && !facts.has_deployment) {
        return read_error(CheckpointReadErrorKind::kNeitherSection);
    }
    if (facts.has_checkpoint && facts.has_deployment) {
        return read_error(CheckpointReadErrorKind::kBothSections);
    }
    // A checkpoint whose `latest` is absent or null is a stack that never deployed, reported as
    // kEmpty rather than as an empty resource list.
    if (facts.has_checkpoint && !facts.has_latest) {
        index.shape = CheckpointShape::kEmpty;
        index.entries.clear();
    }
    return index;
}

void index_checkpoint_chunk(std::span<const std::string_view> documents, const TargetFilter* filter,
                            std::span<CheckpointResult> slots) {
    // Bounded by both spans, so a short `slots` is never overrun and any extra slots stay
    // untouched.
    for (size_t i = 0; i < documents.size() && i < slots.size(); ++i) {
        slots[i] = index_checkpoint_document(documents[i], filter);
    }
}

size_t checkpoint_thread_count(uint64_t parallel) {
    if (parallel != 0) {
        // The clamp matters only where size_t is narrower than 64 bits.
        return static_cast<size_t>(
            std::min<uint64_t>(parallel, std::numeric_limits<size_t>::max()));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell, and that gives one thread.
    return online > 0 ? static_cast<size_t>(online) : 1;
}

size_t checkpoint_pool_size(size_t documents, uint64_t parallel) {
    const size_t threads = checkpoint_thread_count(parallel);
    // For example, 10 documents with parallel = 4 give min(10, 4, kMaxCheckpointThreads), while 1
    // document always runs on the caller.
    if (documents < 2 || threads < 2) return 1;
    return std::min({documents, threads, kMaxCheckpointThreads});
}

void index_checkpoint_batch(std::span<const std::string_view> documents, const TargetFilter* filter,
                            uint64_t parallel, std::span<CheckpointResult> slots,
                            size_t stack_bytes) {
    const size_t pool_size = checkpoint_pool_size(documents.size(), parallel);
    if (pool_size < 2) {
        index_checkpoint_chunk(documents, filter, slots);
        return;
    }
    const std::unique_ptr<base::ThreadPool> pool = base::ThreadPool::start(pool_size, stack_bytes);
    if (pool == nullptr) {
        // Parallelism is an optimisation: without it every document is still indexed.
        index_checkpoint_chunk(documents, filter, slots);
        return;
    }
    // Each range [begin, end) writes a disjoint subspan of `slots`, so the workers share nothing
    // mutable.
    pool->parallel_for(documents.size(), [&](size_t begin, size_t end) {
        index_checkpoint_chunk(documents.subspan(begin, end - begin), filter,
                               slots.subspan(begin, end - begin));
    });
}

}  // namespace zelkor::core
