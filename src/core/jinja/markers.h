// Putting the texts that readFile read in place of their markers once rendering is done, so that
// the engine never sees, escapes or transforms file contents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// Rewrites every line of the rendered output that holds a NUL byte. A line that is one marker
// (whitespace around it aside) becomes the file's lines, each indented like the marker; a marker
// inside other text is replaced by the file's text as it stands. Markers that name no recorded
// text are dropped (whole line) or kept (inline). Returns false when the result would pass
// `max_bytes` (at most kMaxPreprocessedBytes, less when the call can pay for less).
bool expand_readfile_markers(std::string_view output, const std::vector<std::string>& texts,
                             size_t max_bytes, std::string& out);

}  // namespace zelkor::core
