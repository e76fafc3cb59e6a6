#include "core/jinja/provider_packages.h"

#include <cstdlib>
#include <optional>

#include "base/utf8.h"
#include "core/jinja/text_lines.h"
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

enum class ScanState : uint8_t { kOutside, kRuntime, kOptions };

// The scan of runtime / options / providerTemplatedPackages, fed one line at a time so that the
// text's lines are never all held at once: a YAML text of short lines would otherwise keep
// tens of bytes per line, many times the text itself.
class PackageScan {
public:
    explicit PackageScan(ProviderTemplatedPackages& names) : names_(names) {}

    void visit(const LineInfo& line) {
        if (in_block_list_ && take_block_item(line)) return;
        const size_t column = line_content_start(line.content).offset;
        const std::optional<MappingKey> found =
            line.blank || line.comment ? std::nullopt : line_mapping_key(line.content, column);
        if (!found) return;
        const std::string_view key = unquote_pair(found->key);
        const std::string_view value = trim(line.content.substr(found->value_offset));
        // Each state either consumes the line or hands it to the state it falls back to.
        if (state_ == ScanState::kOptions && (column == 0 || column <= options_column_)) {
            state_ = column == 0 ? ScanState::kOutside : ScanState::kRuntime;
        }
        if (state_ == ScanState::kRuntime && column == 0) state_ = ScanState::kOutside;
        switch (state_) {
            case ScanState::kOutside:
                if (column == 0 && key == "runtime" && value.empty()) state_ = ScanState::kRuntime;
                break;
            case ScanState::kRuntime:
                if (key == "options" && value.empty()) {
                    state_ = ScanState::kOptions;
                    options_column_ = column;
                }
                break;
            case ScanState::kOptions:
                if (key == "providerTemplatedPackages") {
                    if (!value.empty()) {
                        append_inline_value(value, names_);
                    } else {
                        in_block_list_ = true;
                        list_key_column_ = column;
                    }
                }
                break;
        }
    }

private:
    // A line after a key with an empty value: a sequence item of the list (taken), a blank or
    // comment line (passed over), or the end of the list, which the caller then looks at in
    // the Options state.
    bool take_block_item(const LineInfo& line) {
        if (line.blank || line.comment) return true;
        const ContentStart start = line_content_start(line.content);
        if (start.markers == 0 || line.indent < list_key_column_) {
            in_block_list_ = false;
            return false;
        }
        const std::string_view item = unquote_pair(trim(line.content.substr(start.offset)));
        if (!item.empty()) names_.emplace_back(item);
        return true;
    }

    ProviderTemplatedPackages& names_;
    ScanState state_ = ScanState::kOutside;
    size_t options_column_ = 0;
    bool in_block_list_ = false;
    size_t list_key_column_ = 0;
};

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
    PackageScan scan(names);
    for_each_line(yaml_text,
                  [&](const TextLine& piece) { scan.visit(describe_line(yaml_text, piece)); });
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
