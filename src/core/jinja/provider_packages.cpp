#include "core/jinja/provider_packages.h"

#include <cstdlib>
#include <optional>

#include "base/utf8.h"
#include "core/jinja/unicode_text.h"
#include "core/provider_scope.h"

namespace zelkor::core {

namespace {

std::string_view unquote_pair(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// Cuts at every "," (quotes do not protect commas); each piece trimmed and unquoted.
void append_comma_separated(std::string_view text, std::vector<std::string>& names) {
    for (;;) {
        const size_t comma = text.find(',');
        const std::string_view name = unquote_pair(trim(text.substr(0, comma)));
        if (!name.empty()) names.emplace_back(name);
        if (comma == std::string_view::npos) return;
        text.remove_prefix(comma + 1);
    }
}

void append_inline_value(std::string_view value, std::vector<std::string>& names) {
    if (value.starts_with('[') && value.size() > 1 && value.ends_with(']')) {
        value = value.substr(1, value.size() - 2);
    }
    append_comma_separated(value, names);
}

// Reads the sequence items after a key with an empty value; gives the index of the first line
// that is not part of the list.
size_t append_block_items(const std::vector<LineInfo>& lines, size_t after, size_t key_column,
                          std::vector<std::string>& names) {
    size_t j = after;
    for (; j < lines.size(); ++j) {
        const LineInfo& line = lines[j];
        if (line.blank || line.comment) continue;
        const ContentStart start = line_content_start(line.content);
        if (start.markers == 0 || line.indent < key_column) break;
        const std::string_view item = unquote_pair(trim(line.content.substr(start.offset)));
        if (!item.empty()) names.emplace_back(item);
    }
    return j;
}

enum class ScanState : uint8_t { kOutside, kRuntime, kOptions };

}  // namespace

ProviderTemplatedPackages packages_from_variable(std::string_view value) {
    ProviderTemplatedPackages names;
    value = trim(value);
    if (value.empty()) return names;
    for (;;) {
        const size_t comma = value.find(',');
        const std::string_view name = trim(value.substr(0, comma));
        if (!name.empty()) names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return names;
}

ProviderTemplatedPackages packages_from_yaml_text(std::string_view yaml_text) {
    ProviderTemplatedPackages names;
    const std::vector<LineInfo> lines = scan_lines(yaml_text);
    ScanState state = ScanState::kOutside;
    size_t options_column = 0;
    size_t i = 0;
    while (i < lines.size()) {
        const LineInfo& line = lines[i];
        const size_t column = line_content_start(line.content).offset;
        const std::optional<MappingKey> found =
            line.blank || line.comment ? std::nullopt : line_mapping_key(line.content, column);
        if (!found) {
            ++i;
            continue;
        }
        const std::string_view key = unquote_pair(found->key);
        const std::string_view value = trim(line.content.substr(found->value_offset));
        // Each state either consumes the line or hands it to the state it falls back to.
        if (state == ScanState::kOptions && (column == 0 || column <= options_column)) {
            state = column == 0 ? ScanState::kOutside : ScanState::kRuntime;
        }
        if (state == ScanState::kRuntime && column == 0) state = ScanState::kOutside;
        switch (state) {
            case ScanState::kOutside:
                if (column == 0 && key == "runtime" && value.empty()) state = ScanState::kRuntime;
                break;
            case ScanState::kRuntime:
                if (key == "options" && value.empty()) {
                    state = ScanState::kOptions;
                    options_column = column;
                }
                break;
            case ScanState::kOptions:
                if (key == "providerTemplatedPackages") {
                    if (!value.empty()) {
                        append_inline_value(value, names);
                    } else {
                        i = append_block_items(lines, i + 1, column, names);
                        continue;
                    }
                }
                break;
        }
        ++i;
    }
    return names;
}

ProviderTemplatedPackages provider_templated_packages(std::string_view yaml_text) {
    const char* variable = std::getenv(kProviderTemplatedPackagesVariable);
    if (variable != nullptr && base::is_valid_utf8(variable)) {
        return packages_from_variable(variable);
    }
    return packages_from_yaml_text(yaml_text);
}

}  // namespace zelkor::core
