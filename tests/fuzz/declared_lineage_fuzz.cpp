// The declared-lineage reader: any bytes as the JSON document a lineage output holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/lineage/declared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zelkor::core::parse_declared_lineage(text);
    return 0;
}
