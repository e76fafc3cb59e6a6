// The YAML layer and the template parser: any bytes through libyaml, the value tree and the
// section readers, down to the text form of every diagnostic. A text that is no YAML document
// can be no template, so a YAML error must come back as an error of the template.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/yaml.h"
#include "core/ast/parse.h"
#include "core/diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zelkor::core::ParseResult parsed = zelkor::core::parse_template_source(text);
    std::string report;
    zelkor::core::write_diagnostics(parsed.diagnostics, report);
    if (!zelkor::base::parse_yaml(text).ok && !zelkor::core::has_errors(parsed.diagnostics)) {
        __builtin_trap();
    }
    return 0;
}
