// Regular expressions with the RE2 syntax that templates are written in (regex_syntax.h):
// Unicode-aware classes, "$" only at the very end (unless multi-line), leftmost-first matching,
// named groups written (?P<name>...) or (?<name>...). A pattern is translated into the engine's
// syntax before compiling, and refused when it leaves the template syntax, so a pattern means the
// same here as wherever else the template is evaluated. Every search runs under match, depth and
// memory limits, and every walk over a subject is metered for all its searches together: past a
// free share of its subject it draws from the call's allowance, paying for the work the engine
// does inside items too (regex_walk.h). Hitting a limit is reported, never waited out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "base/call_allowance.h"

namespace zelkor::base {

// Byte offsets [begin, end) into the subject.
struct RegexSpan {
    size_t begin = 0;
    size_t end = 0;
};

class RegexMatches;

class Regex {
public:
    // Compiles a pattern; null when the pattern is refused (bad syntax, a construct outside
    // the template syntax, or beyond the size limits). Running out of memory, here or in a
    // search, throws std::bad_alloc.
    static std::unique_ptr<Regex> compile(std::string_view pattern);

    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The number of capturing groups, not counting the whole match.
    size_t capture_count() const { return capture_count_; }

    // True when the pattern text was empty (it then matches at every position).
    bool pattern_is_empty() const { return pattern_is_empty_; }

    // The number of the group with this name, or nothing when no group has it.
    std::optional<size_t> group_number(std::string_view name) const;

private:
    friend class RegexMatches;
    struct Compiled;
    Regex(std::unique_ptr<Compiled> compiled, size_t capture_count, bool pattern_is_empty);

    std::unique_ptr<Compiled> compiled_;
    size_t capture_count_ = 0;
    bool pattern_is_empty_ = false;
};

// The successive non-overlapping matches of a pattern in a subject, left to right. After a
// match the search goes on at its end; after an empty match it goes on one character further,
// and an empty match that begins where the previous match ended is skipped.
class RegexMatches {
public:
    // The pattern, the subject and the allowance must outlive this object. The walk's work
    // beyond its free share is drawn from `allowance`, the call's; a walk that cannot draw what
    // it needs fails.
    RegexMatches(const Regex& regex, std::string_view subject, CallAllowance& allowance);
    ~RegexMatches();
    RegexMatches(const RegexMatches&) = delete;
    RegexMatches& operator=(const RegexMatches&) = delete;

    // Moves to the next match. False when there is none, or when the search failed (see
    // failed()); the walk is then over.
    bool next();

    // True when the walk ended because a limit was hit or the subject is not UTF-8; the
    // matches seen so far are then not the whole answer.
    bool failed() const { return failed_; }

    // The span of the current match.
    RegexSpan match() const;

    // The span of group `index` (0 is the whole match) in the current match, or nothing when
    // the group does not exist or took no part in the match.
    std::optional<RegexSpan> group(size_t index) const;

private:
    struct State;
    // Runs one search from `start`; false when nothing is found or the search failed.
    bool search_from(size_t start);

    const Regex& regex_;
    std::string_view subject_;
    std::unique_ptr<State> state_;
    size_t position_ = 0;
    std::optional<size_t> previous_end_;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace zelkor::base
