// Shared helpers of the built-in filters, tests, globals and string methods.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jinja/renderer.h"

namespace zelkor::jinja {

// The argument at `index` (0 is the filtered value), or else the keyword `name`; null when
// neither is given. A keyword is marked read only when the positional argument is absent.
inline const Value* argument(Call& call, size_t index, std::string_view name) {
    if (index < call.args.size()) return &call.args[index];
    return name.empty() ? nullptr : call.keyword(name);
}

// The argument's truth, `fallback` when absent.
inline bool flag_argument(Call& call, size_t index, std::string_view name, bool fallback) {
    const Value* value = argument(call, index, name);
    return value == nullptr ? fallback : is_truthy(*value);
}

// Text of the filtered value (args[0]); fails on undefined in strict mode.
inline bool subject_text(Call& call, std::string& out) {
    if (call.args.empty()) return call.fail(ErrorKind::kMissingArgument, "missing value");
    return call.text(call.args[0], out);
}

// Items of an iterable argument, as a for loop would visit them.
bool iterable_items(Call& call, const Value& value, std::vector<Value>& items);

// ASCII lower-casing, for comparisons that ignore case.
std::string ascii_lower(std::string_view text);

// Case mapping of text, one scalar value at a time (text_case.cpp): `first` applies to the first
// letter of the text, or of every word when `per_word`, and `rest` to all others.
enum class CaseMapping { kUpper, kLower, kTitle };
std::string map_case(std::string_view text, CaseMapping first, CaseMapping rest, bool per_word);
// Python's islower/isupper: at least one cased letter, and none of the other case.
bool has_only_case(std::string_view text, bool lower);
// The text as str.title() gives it: a cased letter is title-cased right after an uncased
// character (a digit or an apostrophe too) and lower-cased after a cased one.
std::string python_title(std::string_view text);

// The scalar value at text[pos], advancing pos past it; an invalid byte reads as one U+FFFD, so
// that filters counting characters agree with count_scalars.
char32_t next_scalar(std::string_view text, size_t& pos);
// The byte offset where scalar number `index` starts (the text's size when there are fewer).
size_t scalar_offset(std::string_view text, size_t index);
// What str.split() and \s treat as white space.
bool is_space_scalar(char32_t c);
// What \w matches: letters, digits and the underscore.
bool is_word_scalar(char32_t c);

// Filter functions, by file.
// Text filters (filters_text.cpp).
bool filter_capitalize(Call& call, Value& out);
bool filter_escape(Call& call, Value& out);
bool filter_format(Call& call, Value& out);
bool filter_indent(Call& call, Value& out);
bool filter_lines(Call& call, Value& out);
bool filter_lower(Call& call, Value& out);
bool filter_pprint(Call& call, Value& out);
bool filter_replace(Call& call, Value& out);
bool filter_safe(Call& call, Value& out);
bool filter_split(Call& call, Value& out);
bool filter_string(Call& call, Value& out);
bool filter_title(Call& call, Value& out);
bool filter_tojson(Call& call, Value& out);
bool filter_trim(Call& call, Value& out);
bool filter_upper(Call& call, Value& out);
bool filter_urlencode(Call& call, Value& out);
bool method_strip(Call& call, Value& out);
bool method_title(Call& call, Value& out);
bool method_lstrip(Call& call, Value& out);
bool method_rstrip(Call& call, Value& out);
bool method_startswith(Call& call, Value& out);
bool method_endswith(Call& call, Value& out);
// Text layout filters (filters_layout.cpp).
bool filter_center(Call& call, Value& out);
bool filter_filesizeformat(Call& call, Value& out);
bool filter_truncate(Call& call, Value& out);
bool filter_wordcount(Call& call, Value& out);
bool filter_wordwrap(Call& call, Value& out);
// Markup filters (filters_markup.cpp).
bool filter_forceescape(Call& call, Value& out);
bool filter_striptags(Call& call, Value& out);
bool filter_urlize(Call& call, Value& out);
bool filter_xmlattr(Call& call, Value& out);
// Random values and stateful helpers (globals_helpers.cpp).
bool filter_random(Call& call, Value& out);
bool global_cycler(Call& call, Value& out);
bool global_joiner(Call& call, Value& out);
bool global_lipsum(Call& call, Value& out);
// Number and value filters (filters_value.cpp).
bool filter_abs(Call& call, Value& out);
bool filter_attr(Call& call, Value& out);
bool filter_bool(Call& call, Value& out);
bool filter_default(Call& call, Value& out);
bool filter_float(Call& call, Value& out);
bool filter_int(Call& call, Value& out);
bool filter_round(Call& call, Value& out);
// Sequence and map filters (filters_seq.cpp).
bool filter_batch(Call& call, Value& out);
bool filter_length(Call& call, Value& out);
bool filter_dictsort(Call& call, Value& out);
bool filter_first(Call& call, Value& out);
bool filter_groupby(Call& call, Value& out);
bool filter_items(Call& call, Value& out);
bool filter_join(Call& call, Value& out);
bool filter_last(Call& call, Value& out);
bool filter_list(Call& call, Value& out);
bool filter_map(Call& call, Value& out);
bool filter_max(Call& call, Value& out);
bool filter_min(Call& call, Value& out);
bool filter_reject(Call& call, Value& out);
bool filter_rejectattr(Call& call, Value& out);
bool filter_reverse(Call& call, Value& out);
bool filter_select(Call& call, Value& out);
bool filter_selectattr(Call& call, Value& out);
bool filter_slice(Call& call, Value& out);
bool filter_sort(Call& call, Value& out);
bool filter_sum(Call& call, Value& out);
bool filter_unique(Call& call, Value& out);

}  // namespace zelkor::jinja
