#include "core/provider_scope.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "core/jinja/read_file.h"
#include "core/jinja/text_lines.h"
#include "core/jinja/unicode_text.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kProtectMarkerStart("\0PT:", 4);

bool is_document_boundary(const LineInfo& line) {
    const std::string_view trimmed = trim(line.content);
    return trimmed == "---" || trimmed == "...";
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// A text of at least 2 bytes that begins and ends with the same quote loses that pair.
std::string_view unquote_pair(std::string_view text) {
    if (text.size() >= 2 && is_quote(text.front()) && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

size_t skip_blanks(std::string_view content, size_t pos) {
    while (pos < content.size() && (content[pos] == ' ' || content[pos] == '\t')) ++pos;
    return pos;
}

// The state of a quoted run that may go on over several lines.
enum class Quote : uint8_t { kNone, kSingle, kDouble };

// Walks content[pos..] inside a run opened with `quote`; gives the offset just past the closing
// quote, or npos when the run stays open to the end of the content.
size_t find_quote_close(std::string_view content, size_t pos, Quote quote) {
    while (pos < content.size()) {
        const char c = content[pos];
        if (quote == Quote::kSingle) {
            if (c == '\'') {
                if (pos + 1 < content.size() && content[pos + 1] == '\'') {
                    pos += 2;
                    continue;
                }
                return pos + 1;
            }
        } else if (c == '\\') {
            pos += 2;
            continue;
        } else if (c == '"') {
            return pos + 1;
        }
        ++pos;
    }
    return std::string_view::npos;
}

struct BlockScalarSpan {
    size_t header = 0;
    size_t content_indent = 0;
    size_t first = 0;  // the line after the header
    size_t end = 0;    // one past the last content line
    bool mismatch = false;
};

using Spans = std::vector<BlockScalarSpan>;

// What follows "|" or ">": at most one sign and at most one digit, in either order.
struct BlockHeader {
    bool valid = false;
    int digit = -1;  // -1 when none was given
};

BlockHeader read_block_header(std::string_view content, size_t pos) {
    BlockHeader header;
    bool sign = false;
    while (pos < content.size()) {
        const char c = content[pos];
        if ((c == '+' || c == '-') && !sign) {
            sign = true;
        } else if (c >= '0' && c <= '9' && header.digit < 0) {
            header.digit = c - '0';
        } else {
            break;
        }
        ++pos;
    }
    if (header.digit == 0) {
        header.valid = true;  // refused later, as a mismatch, wherever it stands
        return header;
    }
    if (pos < content.size()) {
        if (content[pos] != ' ' && content[pos] != '\t') return header;
        const std::string_view rest = trim(content.substr(pos));
        if (!rest.empty() && !rest.starts_with('#')) return header;
    }
    header.valid = true;
    return header;
}

// Scans the content lines of a block scalar whose header is line `i`, marks them inside and
// gives the span.
BlockScalarSpan scan_block_scalar(const std::vector<LineInfo>& lines, size_t i,
                                  const BlockHeader& header, std::vector<char>& inside) {
    BlockScalarSpan span;
    span.header = i;
    span.first = i + 1;
    const size_t h = lines[i].indent;
    if (header.digit == 0) {
        span.content_indent = h + 1;
        span.end = i + 1;
        span.mismatch = true;
        return span;
    }
    std::optional<size_t> content_indent;
    if (header.digit > 0) content_indent = h + static_cast<size_t>(header.digit);
    size_t end = i + 1;
    bool first_non_blank = true;
    for (size_t j = i + 1; j < lines.size(); ++j) {
        const LineInfo& line = lines[j];
        if (line.blank) continue;
        bool belongs = false;
        if (!content_indent) {
            if (line.indent > h) {
                content_indent = line.indent;
                belongs = true;
            }
        } else {
            belongs = line.indent >= *content_indent;
        }
        if (!belongs) {
            if (first_non_blank && header.digit > 0 && line.indent > h) span.mismatch = true;
            break;
        }
        first_non_blank = false;
        end = j + 1;
    }
    for (size_t j = i + 1; j < end; ++j) inside[j] = 1;
    span.content_indent = content_indent.value_or(h + 1);
    span.end = end;
    return span;
}

// Marks the lines after `i` that continue a quoted scalar opened on line i; gives the index of
// the line after the closing one.
size_t skip_quoted_continuation(const std::vector<LineInfo>& lines, size_t i, Quote quote,
                                std::vector<char>& inside) {
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
        inside[j] = 1;
        if (find_quote_close(lines[j].content, 0, quote) != std::string_view::npos) return j + 1;
    }
    return j;
}

// Pass 1: block scalars and multi-line quoted scalars.
Spans find_block_scalars(const std::vector<LineInfo>& lines, std::vector<char>& inside) {
    Spans spans;
    size_t i = 0;
    while (i < lines.size()) {
        const LineInfo& line = lines[i];
        if (line.blank || line.comment || is_document_boundary(line)) {
            ++i;
            continue;
        }
        const std::string_view content = line.content;
        const size_t start = line_content_start(content).offset;
        const std::optional<MappingKey> key = line_mapping_key(content, start);
        const size_t value = skip_blanks(content, key ? key->value_offset : start);
        if (value < content.size() && (content[value] == '|' || content[value] == '>')) {
            const BlockHeader header = read_block_header(content, value + 1);
            if (header.valid) {
                spans.push_back(scan_block_scalar(lines, i, header, inside));
                i = std::max(spans.back().end, i + 1);
                continue;
            }
        }
        if (key && value < content.size() && is_quote(content[value])) {
            const Quote quote = content[value] == '\'' ? Quote::kSingle : Quote::kDouble;
            if (find_quote_close(content, value + 1, quote) == std::string_view::npos) {
                i = skip_quoted_continuation(lines, i, quote, inside);
                continue;
            }
        }
        ++i;
    }
    return spans;
}

// The package of a `type` line's value, when it names one of the packages.
// A hash set, because both the packages and the type lines are as many as the text makes them.
using PackageSet = std::unordered_set<std::string_view>;

bool names_listed_package(std::string_view value, const PackageSet& packages) {
    if (!value.empty() && is_quote(value.front())) {
        value = unquote_pair(value);
    } else {
        const size_t comment = value.find(" #");
        if (comment != std::string_view::npos) value = trim(value.substr(0, comment));
    }
    // Some ":" must stand neither first nor last: "pkg:" alone names no type.
    if (value.size() < 3 || value.substr(1, value.size() - 2).find(':') == std::string_view::npos) {
        return false;
    }
    const std::string_view package = value.substr(0, value.find(':'));
    return packages.contains(package);
}

struct ProviderRegion {
    size_t start = 0;
    size_t end = 0;
};

bool is_skipped_in_walk(const LineInfo& line, bool inside) {
    return line.blank || line.comment || inside;
}

// A `type` line naming a listed package, with the column c where its key starts.
struct TypeLine {
    size_t line = 0;
    size_t column = 0;
};

std::vector<TypeLine> find_type_lines(const std::vector<LineInfo>& lines,
                                      const std::vector<char>& inside,
                                      const std::vector<std::string>& package_list) {
    const PackageSet packages(package_list.begin(), package_list.end());
    std::vector<TypeLine> type_lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineInfo& line = lines[i];
        if (inside[i] || line.blank || line.comment) continue;
        const size_t c = line_content_start(line.content).offset;
        const std::optional<MappingKey> key = line_mapping_key(line.content, c);
        if (!key || unquote_pair(key->key) != "type") continue;
        if (names_listed_package(trim(line.content.substr(key->value_offset)), packages)) {
            type_lines.push_back(TypeLine{i, c});
        }
    }
    return type_lines;
}

// The level at which a line ends a resource walk: a walk for column c stops at the first
// line whose level is at most c. Document boundaries and tab lines stop every walk (level 0),
// an indented line stops walks for columns beyond its indent, and skipped lines stop none.
constexpr size_t kNeverStops = SIZE_MAX;

std::vector<size_t> walk_stop_levels(const std::vector<LineInfo>& lines,
                                     const std::vector<char>& inside) {
    std::vector<size_t> levels(lines.size(), kNeverStops);
    for (size_t j = 0; j < lines.size(); ++j) {
        const LineInfo& line = lines[j];
        if (is_skipped_in_walk(line, inside[j])) continue;
        levels[j] = is_document_boundary(line) || line.tab ? 0 : line.indent + 1;
    }
    return levels;
}

constexpr size_t kNoStop = SIZE_MAX;

// For each type line, the nearest line in the walk's direction whose level is at most its
// column, or kNoStop. Walking every resource line by line is quadratic when a text holds many
// type lines at one column; instead one pass keeps the lines that can still stop a walk (each
// lower than all those nearer), so a walk is a binary search among them.
std::vector<size_t> nearest_stops(const std::vector<size_t>& levels,
                                  const std::vector<TypeLine>& type_lines, bool forward) {
    std::vector<size_t> stops(type_lines.size(), kNoStop);
    std::vector<size_t> candidates;  // line indices, levels rising toward the back
    const size_t count = levels.size();
    size_t next_query = forward ? type_lines.size() : 0;
    for (size_t step = 0; step < count; ++step) {
        const size_t j = forward ? count - 1 - step : step;
        // The walks that start at line j look at the lines seen before it.
        while (forward ? next_query > 0 && type_lines[next_query - 1].line == j
                       : next_query < type_lines.size() && type_lines[next_query].line == j) {
            const size_t query = forward ? --next_query : next_query++;
            const size_t column = type_lines[query].column;
            const auto beyond =
                std::upper_bound(candidates.begin(), candidates.end(), column,
                                 [&](size_t value, size_t line) { return value < levels[line]; });
            if (beyond != candidates.begin()) stops[query] = *(beyond - 1);
        }
        if (levels[j] == kNeverStops) continue;
        while (!candidates.empty() && levels[candidates.back()] >= levels[j]) {
            candidates.pop_back();
        }
        candidates.push_back(j);
    }
    return stops;
}

// Pass 2, for one `type` line: the lines of its resource, given the lines where its backward
// and forward walks stop.
std::optional<ProviderScopeError> find_region(const std::vector<LineInfo>& lines,
                                              const TypeLine& type_line, size_t back_stop,
                                              size_t forward_stop, ProviderRegion& region) {
    std::optional<size_t> pending_tab;
    region.start = 0;
    if (back_stop != kNoStop) {
        const LineInfo& line = lines[back_stop];
        if (is_document_boundary(line)) {
            region.start = back_stop + 1;
        } else if (line.tab) {
            pending_tab = back_stop;
            region.start = back_stop + 1;
        } else {
            const ContentStart start = line_content_start(line.content);
            region.start =
                start.markers > 0 && start.offset == type_line.column ? back_stop : back_stop + 1;
        }
    }
    region.end = lines.size();
    if (forward_stop != kNoStop) {
        const LineInfo& line = lines[forward_stop];
        if (!is_document_boundary(line) && line.tab) {
            return ProviderScopeError{ProviderScopeErrorKind::TabInIndentation, forward_stop + 1};
        }
        region.end = forward_stop;
    }
    if (pending_tab) {
        return ProviderScopeError{ProviderScopeErrorKind::TabInIndentation, *pending_tab + 1};
    }
    return std::nullopt;
}

std::optional<ProviderScopeError> find_regions(const std::vector<LineInfo>& lines,
                                               const std::vector<char>& inside,
                                               const std::vector<std::string>& packages,
                                               std::vector<ProviderRegion>& regions) {
    const std::vector<TypeLine> type_lines = find_type_lines(lines, inside, packages);
    if (type_lines.empty()) return std::nullopt;
    const std::vector<size_t> levels = walk_stop_levels(lines, inside);
    const std::vector<size_t> back_stops = nearest_stops(levels, type_lines, false);
    const std::vector<size_t> forward_stops = nearest_stops(levels, type_lines, true);
    for (size_t t = 0; t < type_lines.size(); ++t) {
        ProviderRegion region;
        if (auto error =
                find_region(lines, type_lines[t], back_stops[t], forward_stops[t], region)) {
            return error;
        }
        regions.push_back(region);
    }
    return std::nullopt;
}

// Regions may overlap, and many may span most of the text: they are marked through the
// changes of a running count, in one pass, instead of line by line for each region.
std::vector<char> mark_in_region(size_t line_count, const std::vector<ProviderRegion>& regions) {
    std::vector<ptrdiff_t> changes(line_count + 1, 0);
    for (const ProviderRegion& region : regions) {
        ++changes[region.start];
        --changes[region.end];
    }
    std::vector<char> in_region(line_count, 0);
    ptrdiff_t open = 0;
    for (size_t i = 0; i < line_count; ++i) {
        open += changes[i];
        in_region[i] = open > 0 ? 1 : 0;
    }
    return in_region;
}

// Writes the protected text, one marker line in place of each protected span, and the map from
// its lines to the source's.
void build_protected_text(std::string_view source, const std::vector<LineInfo>& lines,
                          const std::vector<const BlockScalarSpan*>& protected_spans,
                          ProtectOutcome& outcome) {
    std::string text;
    text.reserve(source.size());
    outcome.source_line_of.assign(1, 0);
    size_t next_span = 0;
    size_t i = 0;
    while (i < lines.size()) {
        const BlockScalarSpan* span =
            next_span < protected_spans.size() ? protected_spans[next_span] : nullptr;
        if (span == nullptr || i != span->first) {
            text.append(lines[i].text);
            outcome.source_line_of.push_back(i + 1);
            ++i;
            continue;
        }
        const LineInfo& last = lines[span->end - 1];
        const size_t kept_end = last.offset + last.content.size();
        outcome.kept.push_back(source.substr(lines[i].offset, kept_end - lines[i].offset));
        text.append(span->content_indent, ' ');
        text.append(kProtectMarkerStart);
        text += std::to_string(outcome.kept.size() - 1);
        text.push_back('\0');
        text.append(last.terminator);
        outcome.source_line_of.push_back(i + 1);
        i = span->end;
        ++next_span;
    }
    outcome.protected_text = std::move(text);
}

}  // namespace

LineInfo describe_line(std::string_view source, const TextLine& piece) {
    LineInfo line;
    line.content = piece.content;
    line.terminator = piece.terminator;
    line.offset = piece.offset;
    line.text = source.substr(piece.offset, piece.content.size() + piece.terminator.size());
    while (line.indent < line.content.size() && line.content[line.indent] == ' ') {
        ++line.indent;
    }
    line.blank = is_blank(line.content);
    line.tab =
        !line.blank && line.indent < line.content.size() && line.content[line.indent] == '\t';
    line.comment = trim_start(line.content).starts_with('#');
    return line;
}

std::vector<LineInfo> scan_lines(std::string_view source) {
    std::vector<LineInfo> lines;
    // Sized once: growing by doubling would hold up to twice the lines while it copies.
    lines.reserve(static_cast<size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
    for_each_line(source,
                  [&](const TextLine& piece) { lines.push_back(describe_line(source, piece)); });
    return lines;
}

ContentStart line_content_start(std::string_view content) {
    ContentStart start;
    size_t pos = 0;
    while (pos < content.size() && content[pos] == ' ') ++pos;
    for (;;) {
        if (content.substr(pos, 2) == "- ") {
            pos += 2;
            while (pos < content.size() && content[pos] == ' ') ++pos;
            ++start.markers;
        } else if (pos + 1 == content.size() && content[pos] == '-') {
            ++pos;
            ++start.markers;
            break;
        } else {
            break;
        }
    }
    start.offset = pos;
    return start;
}

std::optional<MappingKey> line_mapping_key(std::string_view content, size_t start) {
    size_t pos = start;
    while (pos < content.size()) {
        const char c = content[pos];
        if (c == '"' || c == '\'') {
            pos = find_quote_close(content, pos + 1, c == '\'' ? Quote::kSingle : Quote::kDouble);
            if (pos == std::string_view::npos) return std::nullopt;
            continue;
        }
        if (c == '#' && (pos == start || content[pos - 1] == ' ')) return std::nullopt;
        if (c == ':' &&
            (pos + 1 == content.size() || content[pos + 1] == ' ' || content[pos + 1] == '\t')) {
            return MappingKey{trim(content.substr(start, pos - start)), pos + 1};
        }
        ++pos;
    }
    return std::nullopt;
}

ProtectOutcome protect_provider_blocks(std::string_view source,
                                       const std::vector<std::string>& packages) {
    ProtectOutcome outcome;
    const std::vector<LineInfo> lines = scan_lines(source);
    std::vector<char> inside(lines.size(), 0);
    const Spans spans = find_block_scalars(lines, inside);

    std::vector<ProviderRegion> regions;
    if (auto error = find_regions(lines, inside, packages, regions)) {
        outcome.error = error;
        return outcome;
    }
    if (regions.empty()) return outcome;

    const std::vector<char> in_region = mark_in_region(lines.size(), regions);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].tab && !inside[i] && in_region[i]) {
            outcome.error = ProviderScopeError{ProviderScopeErrorKind::TabInIndentation, i + 1};
            return outcome;
        }
    }
    std::vector<const BlockScalarSpan*> protected_spans;
    for (const BlockScalarSpan& span : spans) {
        if (!in_region[span.header]) continue;
        if (span.mismatch) {
            outcome.error = ProviderScopeError{ProviderScopeErrorKind::IndentIndicatorMismatch,
                                               span.header + 1};
            return outcome;
        }
        if (span.first < span.end) protected_spans.push_back(&span);
    }
    if (protected_spans.empty()) return outcome;
    build_protected_text(source, lines, protected_spans, outcome);
    return outcome;
}

RestoreOutcome restore_provider_blocks(std::string_view rendered,
                                       const std::vector<std::string_view>& kept,
                                       size_t max_bytes) {
    RestoreOutcome outcome;
    std::string& text = outcome.text;
    text.reserve(rendered.size());
    size_t number = 0;
    std::string_view rest = rendered;
    size_t offset = 0;
    while (!rest.empty()) {
        const TextLine line = take_line(rest, offset);
        ++number;
        if (line.content.find(kProtectMarkerStart) == std::string_view::npos) {
            text.append(line.content);
            text.append(line.terminator);
            continue;
        }
        const std::string_view trimmed = trim(line.content);
        std::optional<uint64_t> index;
        if (trimmed.starts_with(kProtectMarkerStart) && trimmed.size() >= 5 &&
            trimmed.back() == '\0' && std::count(trimmed.begin(), trimmed.end(), '\0') == 2) {
            index = parse_marker_number(trimmed.substr(4, trimmed.size() - 5));
        }
        if (!index) {
            outcome.error =
                ProviderScopeError{ProviderScopeErrorKind::MovedByWhitespaceControl, number};
            return outcome;
        }
        if (*index >= kept.size()) {
            outcome.error = ProviderScopeError{ProviderScopeErrorKind::UnknownRegionMarker, number};
            return outcome;
        }
        text.append(kept[*index]);
        text.append(line.terminator);
        // A marker repeated by a loop restores its block once per copy.
        if (text.size() > std::min(max_bytes, kMaxPreprocessedBytes)) {
            outcome.too_large = true;
            text.clear();
            return outcome;
        }
    }
    return outcome;
}

}  // namespace zelkor::core
