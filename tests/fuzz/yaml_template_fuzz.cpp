// The YAML layer and the template parser: any bytes through libyaml, the value tree and the
// section readers, down to the text form of every diagnostic.
//
// A document that reads is written again in another presentation (flow style, every string
// double-quoted with every character outside printable ASCII escaped, every number in a plain
// canonical form, explicit keys) and read back. The YAML layer must give the same tree, so no
// scalar changes kind or value with its presentation; the template parser sees only the tree,
// so it must give the same template and the same diagnostics.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "base/yaml.h"
#include "core/ast/parse.h"
#include "core/diag.h"

namespace {

using zelkor::base::YamlKind;
using zelkor::base::YamlNode;

// Aliases let a small text stand for a tree many times its size; such trees are not rewritten.
constexpr size_t kMaxRewrittenBytes = size_t{1} << 20;

void write_hex(std::string& out, char escape, uint32_t value, int digits) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    out += '\\';
    out += escape;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 15];
}

bool write_string(std::string_view text, std::string& out) {
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            out += text[pos++];
            continue;
        }
        char32_t scalar = 0;
        if (!zelkor::base::decode_utf8(text, pos, scalar)) return false;
        write_hex(out, 'U', scalar, 8);
    }
    out += '"';
    return true;
}

// A float that reads back as a float: shortest round-trip digits, with ".0" added when they
// would otherwise read as an integer.
void write_float(double value, std::string& out) {
    if (std::isnan(value)) {
        out += ".nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-.inf" : ".inf";
        return;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view digits(buffer, static_cast<size_t>(written.ptr - buffer));
    out += digits;
    if (digits.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// The tree's depth is bounded by the YAML layer, so the recursion is too.
bool write_node(const YamlNode& node, std::string& out) {
    if (out.size() > kMaxRewrittenBytes) return false;
    switch (node.kind) {
        case YamlKind::Null:
            out += "null";
            return true;
        case YamlKind::Bool:
            out += node.bool_value ? "true" : "false";
            return true;
        case YamlKind::Int:
            out += std::to_string(node.int_value);
            return true;
        case YamlKind::UInt:
            out += std::to_string(node.uint_value);
            return true;
        case YamlKind::Float:
            write_float(node.float_value, out);
            return true;
        case YamlKind::String:
            return write_string(node.text, out);
        case YamlKind::Sequence:
            out += '[';
            for (const YamlNode& item : node.items) {
                if (!write_node(item, out)) return false;
                out += ", ";
            }
            out += ']';
            return true;
        case YamlKind::Mapping:
            out += '{';
            for (const zelkor::base::YamlEntry& entry : node.entries) {
                out += "? ";
                if (!write_node(entry.key, out)) return false;
                out += " : ";
                if (!write_node(entry.value, out)) return false;
                out += ", ";
            }
            out += '}';
            return true;
    }
    return false;
}

// Equality of kind and content, a NaN equal to a NaN and -0 apart from 0.
bool same_tree(const YamlNode& a, const YamlNode& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case YamlKind::Float:
            return (std::isnan(a.float_value) && std::isnan(b.float_value)) ||
                   std::memcmp(&a.float_value, &b.float_value, sizeof(double)) == 0;
        case YamlKind::Sequence:
            if (a.items.size() != b.items.size()) return false;
            for (size_t i = 0; i < a.items.size(); ++i) {
                if (!same_tree(a.items[i], b.items[i])) return false;
            }
            return true;
        case YamlKind::Mapping:
            if (a.entries.size() != b.entries.size()) return false;
            for (size_t i = 0; i < a.entries.size(); ++i) {
                if (!same_tree(a.entries[i].key, b.entries[i].key) ||
                    !same_tree(a.entries[i].value, b.entries[i].value)) {
                    return false;
                }
            }
            return true;
        default:
            return zelkor::base::yaml_equal(a, b);
    }
}

// A NaN is unequal to itself, so templates holding one cannot be compared whole.
bool holds_nan(const YamlNode& node) {
    if (node.kind == YamlKind::Float) return std::isnan(node.float_value);
    for (const YamlNode& item : node.items) {
        if (holds_nan(item)) return true;
    }
    for (const zelkor::base::YamlEntry& entry : node.entries) {
        if (holds_nan(entry.key) || holds_nan(entry.value)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zelkor::core::ParseResult parsed = zelkor::core::parse_template_source(text);
    std::string report;
    zelkor::core::write_diagnostics(parsed.diagnostics, report);

    const zelkor::base::YamlParseResult yaml = zelkor::base::parse_yaml(text);
    // Text the YAML reader refuses is an error of the template too.
    if (!yaml.ok && !zelkor::core::has_errors(parsed.diagnostics)) __builtin_trap();
    std::string rewritten;
    if (!yaml.ok || !write_node(yaml.root, rewritten)) return 0;

    const zelkor::base::YamlParseResult again = zelkor::base::parse_yaml(rewritten);
    if (!again.ok || !same_tree(yaml.root, again.root)) __builtin_trap();
    const zelkor::core::ParseResult reparsed = zelkor::core::parse_template_source(rewritten);
    if (reparsed.diagnostics != parsed.diagnostics) __builtin_trap();
    if (!holds_nan(yaml.root) && !(reparsed.template_ == parsed.template_)) __builtin_trap();
    return 0;
}
