// The expression and interpolation parsers: the text as one template string (interpolation and
// property paths), and as a YAML value read as an expression, builtin calls included.
//
// What the interpolation parser gives is written back as template text ("$" doubled in literal
// text, names, quoted subscripts with their quotes escaped, integer subscripts) and must read
// again to the same parts without a diagnostic; the same holds for every property path read on
// its own. A path step the grammar cannot write (a name holding ".", "[" or "}") must never come
// out of the parser either, so the round trip catches it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"
#include "core/ast/expression.h"
#include "core/ast/interpolation.h"
#include "core/ast/property.h"
#include "core/diag.h"

namespace {

using zelkor::core::InterpolationPart;
using zelkor::core::PropertyAccess;
using zelkor::core::PropertyAccessor;
namespace accessor = zelkor::core::accessor;

// The body of "${...}" without the braces.
std::string write_path(const PropertyAccess& access) {
    std::string out;
    for (const PropertyAccessor& step : access.accessors) {
        if (const auto* name = step.as<accessor::Name>()) {
            if (!out.empty()) out += '.';
            out += name->text;
        } else if (const auto* key = step.as<accessor::StringSubscript>()) {
            out += "[\"";
            for (const char c : key->text) {
                if (c == '"') out += '\\';
                out += c;
            }
            out += "\"]";
        } else {
            out += '[' + std::to_string(step.as<accessor::IntSubscript>()->index) + ']';
        }
    }
    return out;
}

std::string write_parts(const std::vector<InterpolationPart>& parts) {
    std::string out;
    for (const InterpolationPart& part : parts) {
        for (const char c : part.text) {
            out += c;
            if (c == '$') out += '$';
        }
        if (part.access) out += "${" + write_path(*part.access) + "}";
    }
    return out;
}

void check_path_round_trip(const PropertyAccess& access) {
    const std::string text = write_path(access) + "}";
    size_t pos = 0;
    PropertyAccess again;
    zelkor::core::Diagnostics diagnostics;
    if (!zelkor::core::parse_property_path(text, pos, again, diagnostics) || pos != text.size() ||
        !(again == access)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    zelkor::core::Diagnostics diagnostics;
    zelkor::core::has_interpolation_start(text);
    const std::vector<InterpolationPart> parts =
        zelkor::core::parse_interpolation(text, diagnostics);
    zelkor::core::Diagnostics reread_diagnostics;
    if (zelkor::core::parse_interpolation(write_parts(parts), reread_diagnostics) != parts ||
        !reread_diagnostics.empty()) {
        __builtin_trap();
    }

    // A path read from every "${" on, as the interpolation parser would after each start.
    for (size_t start = text.find("${"); start != std::string_view::npos;
         start = text.find("${", start + 2)) {
        size_t pos = start + 2;
        PropertyAccess access;
        if (zelkor::core::parse_property_path(text, pos, access, diagnostics)) {
            check_path_round_trip(access);
        }
    }

    zelkor::base::YamlParseResult yaml = zelkor::base::parse_yaml(text);
    if (yaml.ok) zelkor::core::parse_expression(yaml.root, diagnostics);
    return 0;
}
