// The readers of a template that run before, or instead of, rendering it: the line scan for the
// provider-templated packages, the removal of whole-line block tags and the syntax check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/jinja/block_lines.h"
#include "core/jinja/preprocess.h"
#include "core/jinja/provider_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const std::string& name : zelkor::core::packages_from_yaml_text(text)) {
        if (name.empty()) __builtin_trap();
    }
    for (const std::string& name : zelkor::core::packages_from_variable(text)) {
        if (name.empty() || name.find(',') != std::string::npos) __builtin_trap();
    }

    // Lines are only dropped and line ends only shortened; one final line feed may be kept.
    const std::string stripped = zelkor::core::strip_jinja_block_lines(text);
    if (stripped.size() > text.size()) __builtin_trap();
    zelkor::core::has_jinja_syntax(text);
    zelkor::core::leading_identifier(text);

    zelkor::core::validate_jinja_source(text, "Zelkor.yaml");
    return 0;
}
