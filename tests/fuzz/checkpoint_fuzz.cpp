// The strict JSON reader through checkpoint indexing: the document indexed for every resource
// and for a filter of ids, and skipped whole as one value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "core/checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);

    zelkor::core::CheckpointResult all = zelkor::core::index_checkpoint_document(document, nullptr);
    if (auto* error = std::get_if<zelkor::core::CheckpointReadError>(&all)) {
        zelkor::core::checkpoint_read_error_message(*error);
    }

    static const std::string_view kTargets[] = {"table", "proj/ds/table", "a/b", ""};
    static const zelkor::core::TargetFilter filter(kTargets);
    zelkor::core::index_checkpoint_document(document, &filter);

    zelkor::base::JsonReader reader(document);
    if (reader.skip_value()) reader.finish();
    if (reader.failed()) reader.error().text();
    return 0;
}
