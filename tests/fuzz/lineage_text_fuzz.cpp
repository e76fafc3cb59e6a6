// The lineage layer's text scanners, which read SQL without parsing it: the BEGIN ... END body,
// the statement pieces of a script, the routine a CALL names and the textual table scan that
// stands in for the parser when it fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lineage/sql_text.h"

namespace {

// Whether `part` is a view into `whole`: the scanners hand out slices, never copies.
bool lies_inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string_view body = zelkor::core::strip_begin_block(text);
    if (!lies_inside(body, text)) __builtin_trap();
    for (const std::string_view piece : zelkor::core::split_script_pieces(body)) {
        if (piece.empty() || !lies_inside(piece, body)) __builtin_trap();
        if (std::optional<std::string> routine = zelkor::core::called_routine_name(piece)) {
            if (routine->find_first_of("` (;\n") != std::string::npos) __builtin_trap();
        }
    }

    // Sorted byte-wise without repeats, as the lineage edges are built in that order.
    const std::vector<std::string> names = zelkor::core::scan_table_refs_textually(text);
    for (size_t i = 1; i < names.size(); ++i) {
        if (!(names[i - 1] < names[i])) __builtin_trap();
    }
    return 0;
}
