// The expression and interpolation parsers: the text as one template string (interpolation and
// property paths), and as a YAML value read as an expression, builtin calls included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/yaml.h"
#include "core/ast/expression.h"
#include "core/ast/interpolation.h"
#include "core/ast/property.h"
#include "core/diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    zelkor::core::Diagnostics diagnostics;
    zelkor::core::has_interpolation_start(text);
    zelkor::core::parse_interpolation(text, diagnostics);

    // A path read from every "${" on, as the interpolation parser would after each start.
    for (size_t start = text.find("${"); start != std::string_view::npos;
         start = text.find("${", start + 2)) {
        size_t pos = start + 2;
        zelkor::core::PropertyAccess access;
        zelkor::core::parse_property_path(text, pos, access, diagnostics);
    }

    zelkor::base::YamlParseResult yaml = zelkor::base::parse_yaml(text);
    if (yaml.ok) zelkor::core::parse_expression(yaml.root, diagnostics);
    return 0;
}
