// Looking at a template without rendering it: whether it holds Jinja at all, the text with its
// whole-line block tags removed, and the name at the head of a tag body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelkor::core {

// True when the text holds "{{", "{%" or "{#". A text without any of them is plain YAML and
// never needs rendering.
bool has_jinja_syntax(std::string_view text);

// Drops every line that, trimmed, begins with "{%" and ends with "%}", so that a template whose
// values are plain YAML parses without rendering. The kept lines are joined with "\n" (CRLF
// becomes LF) and one final "\n" is kept when the text had one.
std::string strip_jinja_block_lines(std::string_view text);

struct LeadingIdentifier {
    std::string_view name;          // a slice of the body
    bool followed_by_call = false;  // a "(" follows, possibly after whitespace
};

// The identifier at the start of a Jinja tag body, such as `ref` in " ref('orders') "; nothing
// for an empty body, a quoted string or a body that starts with no identifier character.
std::optional<LeadingIdentifier> leading_identifier(std::string_view body);

}  // namespace zelkor::core
