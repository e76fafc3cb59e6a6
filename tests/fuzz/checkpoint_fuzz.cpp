// The strict JSON reader through checkpoint indexing: the document indexed for every resource
// and for a filter of ids, and skipped whole as one value. The filter may only leave entries
// out: a filtered answer is the unfiltered one less the entries the filter does not match. And
// an indexed document is one the strict reader accepts whole.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "core/checkpoint.h"

namespace {

using zelkor::core::CheckpointIndex;
using zelkor::core::CheckpointReadError;

void check_filtered(const CheckpointIndex& all, const CheckpointIndex& filtered,
                    const zelkor::core::TargetFilter& filter) {
    if (filtered.shape != all.shape) __builtin_trap();
    size_t next = 0;
    for (const auto& entry : all.entries) {
        if (!filter.matches(entry.first)) continue;
        if (next == filtered.entries.size() || filtered.entries[next] != entry) __builtin_trap();
        ++next;
    }
    if (next != filtered.entries.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);

    zelkor::core::CheckpointResult all = zelkor::core::index_checkpoint_document(document, nullptr);
    if (auto* error = std::get_if<CheckpointReadError>(&all)) {
        zelkor::core::checkpoint_read_error_message(*error);
    }

    static const std::string_view kTargets[] = {"table", "proj/ds/table", "a/b", ""};
    static const zelkor::core::TargetFilter filter(kTargets);
    zelkor::core::CheckpointResult filtered =
        zelkor::core::index_checkpoint_document(document, &filter);
    if (all.index() != filtered.index()) __builtin_trap();
    if (auto* index = std::get_if<CheckpointIndex>(&all)) {
        check_filtered(*index, std::get<CheckpointIndex>(filtered), filter);
    }

    zelkor::base::JsonReader reader(document);
    if (reader.skip_value()) reader.finish();
    if (reader.failed()) {
        reader.error().text();
        if (std::holds_alternative<CheckpointIndex>(all)) __builtin_trap();
    }
    return 0;
}
