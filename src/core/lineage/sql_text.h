// The text-level handling of SQL for lineage: what can be known without parsing. A script is
// cut into statement pieces and freed of an enclosing BEGIN ... END; a CALL is recognised from
// the start of a text; and when the parser cannot help, fully qualified table names are
// scanned for in the text itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The body of a script written as BEGIN ... END (an optional ";" after END), or the trimmed
// text itself when it is not one.
std::string_view strip_begin_block(std::string_view script);

// The statements of a script, split at every ";" outside quotes and comments, each trimmed;
// empty pieces are dropped and comments stay inside their piece.
std::vector<std::string_view> split_script_pieces(std::string_view script);

// The routine a text calls when it starts with CALL: the name up to the first space, "(", ";"
// or line feed, with backquotes removed; none otherwise.
std::optional<std::string> called_routine_name(std::string_view text);

// Names of the form a.b.c found in the text without parsing it, sorted byte-wise without
// repeats: backquoted ones from the raw text, bare ones from the text with quoted runs and
// comments removed.
std::vector<std::string> scan_table_refs_textually(std::string_view text);

}  // namespace zelkor::core
