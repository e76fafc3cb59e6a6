// The YAML layer and the template parser: any bytes through libyaml, the value tree and the
// section readers, down to the text form of every diagnostic.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ast/parse.h"
#include "core/diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zelkor::core::ParseResult parsed = zelkor::core::parse_template_source(text);
    std::string report;
    zelkor::core::write_diagnostics(parsed.diagnostics, report);
    return 0;
}
