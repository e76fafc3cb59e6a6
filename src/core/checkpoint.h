// Checkpoint indexing: a stored stack state document (a checkpoint with its resources under
// `checkpoint.latest`, or a deployment with them under `deployment`) read in one pass and reduced
// to the shape of the document and the (id, URN) pairs of the resources a caller asks about.
//
// Callers may use an empty answer to authorise deleting what a stack once owned, so anything
// that cannot be read with certainty is an error, never an empty answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/keyed_hash.h"
#include "base/limits.h"

namespace zelkor::core {

inline constexpr uint64_t SUPPORTED_CHECKPOINT_VERSION = 3;

enum class CheckpointShape {
    kResources,  // entries come from `checkpoint.latest` or `deployment`
    kEmpty,      // a checkpoint without `latest`: the stack never deployed
};

// "resources" or "empty".
std::string_view checkpoint_shape_word(CheckpointShape shape);

// The answer for one document. Texts are views into the document, or into `owned` for strings
// that carried escapes; the index is valid as long as the document's bytes.
struct CheckpointIndex {
    CheckpointShape shape = CheckpointShape::kResources;
    std::vector<std::pair<std::string_view, std::string_view>> entries;  // (id, urn)
    base::JsonStringStore owned;
};

enum class CheckpointReadErrorKind {
    kInvalidJson,
    kNoVersion,
    kUnsupportedVersion,
    kNeitherSection,
    kBothSections,
};

struct CheckpointReadError {
    CheckpointReadErrorKind kind = CheckpointReadErrorKind::kInvalidJson;
    std::string json_message;    // kInvalidJson: the reader's message with its position
    uint64_t found_version = 0;  // kUnsupportedVersion
};

std::string checkpoint_read_error_message(const CheckpointReadError& error);

// Which resources a caller asks about: the ids as given, and their leaf names (the text after
// the last '/'). Built once and then only read, so threads may share it.
class TargetFilter {
public:
    explicit TargetFilter(std::span<const std::string_view> targets);

    // Whether a resource id is asked about, in full or by its leaf name.
    bool matches(std::string_view id) const;

private:
    // Keyed, so that no list of targets can be chosen to share one bucket; hashes views and
    // strings alike, so lookups by view copy nothing.
    using TextSet = std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>>;

    TextSet full_;
    TextSet leaves_;
};

// The text after the last '/' of `text`, or all of it.
std::string_view leaf_name(std::string_view text);

using CheckpointResult = std::variant<CheckpointIndex, CheckpointReadError>;

// Indexes one document. Pure: safe to call from many threads at once.
CheckpointResult index_checkpoint_document(std::string_view document, const TargetFilter* filter);

// Indexes documents[i] into slots[i] for every i, in order; the spans have the same length.
void index_checkpoint_chunk(std::span<const std::string_view> documents, const TargetFilter* filter,
                            std::span<CheckpointResult> slots);

// The pool size `parallel` asks for: itself, or the number of online processors for 0 (1 when
// the system cannot tell).
size_t checkpoint_thread_count(uint64_t parallel);

// The threads a batch of `documents` runs on: 1 (the calling thread) when there are fewer than
// two documents or fewer than two threads are asked for, else a pool of
// min(documents, threads, kMaxCheckpointThreads).
size_t checkpoint_pool_size(size_t documents, uint64_t parallel);

// Indexes every document into the slot of the same index, on checkpoint_pool_size threads; a
// pool is made for the call and ended before this returns, and when it cannot be started the
// documents are indexed on the calling thread.
// An exception thrown while indexing is rethrown here, after every thread has ended.
// `stack_bytes` is the stack of each pool thread.
void index_checkpoint_batch(std::span<const std::string_view> documents, const TargetFilter* filter,
                            uint64_t parallel, std::span<CheckpointResult> slots,
                            size_t stack_bytes = base::kPoolThreadStackBytes);

}  // namespace zelkor::core
