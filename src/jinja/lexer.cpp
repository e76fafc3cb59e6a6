/*
 * Turns template source into tokens on demand, for a parser that reads them through TokenStream.
 * The stream owns a Lexer that appends to the stream's own deque and error. Each Lexer::step cuts
 * the data before the next "{{", "{%" or "{#", then the whole tag, raw block or comment that
 * follows. TokenStream::buffer steps until enough tokens lie ahead, and next drops all but a few
 * tokens behind the current one. A "-" on a closing delimiter is carried in strip_left_next_ and
 * trims the next data piece. A lexing error sets failed_, and finish lexes the rest of the source
 * only to report such an error.
 */
#include "jinja/lexer.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <deque>

#include "base/utf8.h"

namespace zelkor::jinja {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Bytes 0x80 and above count as name characters, so any UTF-8 sequence, lead and continuation
// bytes alike, can stand in a name without being decoded.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Narrows the view without copying; an all-space text becomes empty.
std::string_view trim_right(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

// Operators, longest first so that "//" wins over "/".
constexpr std::array<std::string_view, 25> kOperators = {
    "//", "**", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "~", "<",
    ">",  "=",  "(",  ")",  "[",  "]",  "{", "}", ",", ".", ":", "|",
};

// Tokens the stream keeps behind the current one. The parser holds a reference to a token it
// has just passed for at most a step or two, so a few suffice.
constexpr size_t kTokensKeptBehind = 8;

// Declared here so that Lexer can name lex_raw_block's parameter type before RawTag is defined
// below.
struct RawTag;

}  // namespace

// Cuts the source one piece at a time: the data up to the next tag, then that tag's tokens.
class Lexer {
public:
    // The deque and error are TokenStream's members and must outlive the lexer.
    Lexer(std::string_view source, std::deque<Token>& tokens, Error& error)
        : src_(source), tokens_(tokens), error_(error) {}

    // Lexes the next piece, or pushes the end token after the last one. False on an error.
    bool step();
    bool finished() const { return finished_; }

private:
    // Records the current line_, and always returns false so that callers can write "return
    // fail(...)".
    bool fail(std::string detail) {
        error_.kind = ErrorKind::kSyntax;
        error_.detail = std::move(detail);
        error_.line = line_;
        return false;
    }
    // Every source byte must pass through here, or through a loop that counts '\n', exactly once,
    // or later lines drift.
    void count_lines(std::string_view text) {
        for (char c : text) line_ += c == '\n' ? 1 : 0;
    }
    void push(TokenKind kind, std::string_view text) {
        // In step, data is pushed before its lines are counted, so a data token carries the line
        // it starts on.
        Token token{kind, line_, text, {}};
        tokens_.push_back(std::move(token));
    }
    // The pending left strip is consumed even when the text trims to nothing; empty data pushes no
    // token.
    void push_data(std::string_view text, bool strip_right) {
        if (strip_left_next_) text = trim_left(text);
        if (strip_right) text = trim_right(text);
        strip_left_next_ = false;
        if (!text.empty()) push(TokenKind::kData, text);
    }
    // A "-" right after an opening delimiter strips the data before it; "+" is accepted and
    // changes nothing, since blocks are never trimmed by default.
    char control_after_open() {
        // lex_tag drops the result, because step has already trimmed the preceding data for a "-"
        // by checking the same byte.
        if (pos_ < src_.size() && (src_[pos_] == '-' || src_[pos_] == '+')) return src_[pos_++];
        return 0;
    }
    bool lex_raw_block(size_t tag_start, const RawTag& open);
    bool lex_comment(size_t tag_start);
    bool lex_tag(TokenKind begin, TokenKind end, std::string_view closer);
    bool lex_string(Token& token);
    bool lex_number(Token& token);

    std::string_view src_;
    std::deque<Token>& tokens_;
    Error& error_;
    // Index of the next unread byte of src_.
    size_t pos_ = 0;
    uint32_t line_ = 1;
    // Set by a closing "-%}", "-}}", "-#}" or "-%}" of endraw, and applied to the next data piece
    // only.
    bool strip_left_next_ = false;
    // Set once kEnd is pushed; buffer and finish stop calling step from then on.
    bool finished_ = false;
};

namespace {

// A "{% raw %}" or "{% endraw %}" tag: where it ends and its whitespace controls.
struct RawTag {
    // Index just past the closing "%}".
    size_t end = 0;
    bool strip_before = false;
    bool strip_after = false;
};

// Matches "{%[-+]? word [-]?%}" at `at` ("endraw" may also end with "+%}").
std::optional<RawTag> match_raw_tag(std::string_view src, size_t at, std::string_view word) {
    RawTag tag;
    // Skips the "{%"; the caller has already checked that it is there.
    size_t p = at + 2;
    if (p < src.size() && (src[p] == '-' || src[p] == '+')) {
        tag.strip_before = src[p] == '-';
        ++p;
    }
    while (p < src.size() && is_space(src[p])) ++p;
    // substr clamps at the end, so a source cut short simply fails to match.
    if (src.substr(p, word.size()) != word) return std::nullopt;
    p += word.size();
    // The word must end here, so "{% rawtext %}" is not a raw tag.
    if (p < src.size() && is_name_char(src[p])) return std::nullopt;
    while (p < src.size() && is_space(src[p])) ++p;
    // "+%}" keeps the whitespace after the tag, as a plain "%}" does here; only the closing tag
    // takes it, so "{% raw +%}" is left to fail as an unknown tag.
    if (p < src.size() && (src[p] == '-' || (src[p] == '+' && word == "endraw"))) {
        tag.strip_after = src[p] == '-';
        ++p;
    }
    if (src.substr(p, 2) != "%}") return std::nullopt;
    // Example: "{%- raw -%}" at 0 gives strip_before at 2, the word at 4 to 7, strip_after at 8,
    // and end 11.
    tag.end = p + 2;
    return tag;
}

}  // namespace

bool Lexer::lex_raw_block(size_t tag_start, const RawTag& open) {
    // Counts the opening tag's lines first, so the body token gets the line where the body starts.
    count_lines(src_.substr(tag_start, open.end - tag_start));
    std::optional<RawTag> close;
    size_t close_start = open.end;
    // Tries each later "{%" until one parses as endraw; any other tag in the body stays literal
    // text.
    for (close_start = src_.find("{%", open.end); close_start != std::string_view::npos;
         close_start = src_.find("{%", close_start + 2)) {
        close = match_raw_tag(src_, close_start, "endraw");
        if (close) break;
    }
    if (!close) return fail("missing end of raw directive");
    std::string_view body = src_.substr(open.end, close_start - open.end);
    // The "-" of the opening tag trims the start of the body, and the "-" of the endraw tag trims
    // its end.
    if (open.strip_after) body = trim_left(body);
    if (close->strip_before) body = trim_right(body);
    if (!body.empty()) push(TokenKind::kData, body);
    // Counts the body and the closing tag together; the opening tag was counted above.
    count_lines(src_.substr(open.end, close->end - open.end));
    pos_ = close->end;
    strip_left_next_ = close->strip_after;
    return true;
}

// pos_ is just past "{#"; the comment produces no token.
bool Lexer::lex_comment(size_t tag_start) {
    const size_t close = src_.find("#}", pos_);
    if (close == std::string_view::npos) return fail("missing end of comment tag");
    count_lines(src_.substr(tag_start, close + 2 - tag_start));
    // A "-" right before "#}" trims the leading whitespace of the next data piece.
    strip_left_next_ = close > pos_ && src_[close - 1] == '-';
    pos_ = close + 2;
    return true;
}

// pos_ is on the opening quote. The value goes to token.decoded, while text keeps the source
// spelling with both quotes.
bool Lexer::lex_string(Token& token) {
    const char quote = src_[pos_];
    size_t p = pos_ + 1;
    std::string& out = token.decoded;
    while (true) {
        if (p >= src_.size()) return fail("unexpected end of string");
        const char c = src_[p];
        if (c == quote) break;
        // A raw line break inside a string still advances line_.
        if (c == '\n') ++line_;
        if (c != '\\') {
            out += c;
            ++p;
            continue;
        }
        // A backslash as the last byte of the source has no escape to read.
        if (p + 1 >= src_.size()) return fail("unexpected end of string");
        const char e = src_[p + 1];
        p += 2;
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case '\\':
                out += '\\';
                break;
            case '\'':
                out += '\'';
                break;
            case '"':
                out += '"';
                break;
            // Neither the backslash nor the newline reaches the value.
            case '\n':
                ++line_;
                break;  // a backslash-newline joins lines
            case 'N':
                // Characters by Unicode name would need the whole name table; kept as written
                // they would print something else than asked, so they are refused.
                return fail("\\N character escapes are not supported in strings");
            case 'x':
            case 'u':
            case 'U': {
                const size_t width = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
                uint32_t scalar = 0;
                if (p + width > src_.size()) {
                    return fail("truncated \\" + std::string(1, e) + " escape in string");
                }
                // from_chars stops at the first non-hex byte, so "\x4g" ends before the full width
                // and is refused as truncated.
                auto result = std::from_chars(src_.data() + p, src_.data() + p + width, scalar, 16);
                if (result.ptr != src_.data() + p + width) {
                    return fail("truncated \\" + std::string(1, e) + " escape in string");
                }
                // Surrogates and values above U+10FFFF have no UTF-8 form.
                if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
                    return fail("invalid character escape in string");
                }
                base::append_utf8(out, scalar);
                p += width;
                break;
            }
            default:
                // Up to three octal digits in all; "\101" gives 1*64+0*8+1 = 65, and "\777" gives
                // 511, written as UTF-8.
                if (e >= '0' && e <= '7') {
                    uint32_t scalar = static_cast<uint32_t>(e - '0');
                    for (int i = 0; i < 2 && p < src_.size() && src_[p] >= '0' && src_[p] <= '7';
                         ++i, ++p) {
                        scalar = scalar * 8 + static_cast<uint32_t>(src_[p] - '0');
                    }
                    base::append_utf8(out, scalar);
                } else {
                    // Unknown escapes stay as written, backslash included.
                    out += '\\';
                    out += e;
                }
        }
    }
    token.kind = TokenKind::kString;
    // Spans both quotes; pos_ ends just past the closing one.
    token.text = src_.substr(pos_, p + 1 - pos_);
    pos_ = p + 1;
    return true;
}

bool Lexer::lex_number(Token& token) {
    size_t p = pos_;
    // After a "." the number is read as an integer only, so "x.0.1" gives two integer subscripts
    // rather than the float 0.1.
    const bool after_dot = !tokens_.empty() && tokens_.back().kind == TokenKind::kOperator &&
                           tokens_.back().text == ".";
    std::string digits;
    // An underscore is skipped only when an accepted digit follows it, so "1_000" reads as "1000",
    // while "1__0" and a trailing "_" end the number.
    auto take_digits = [&](auto accept) {
        while (p < src_.size() && (accept(src_[p]) || (src_[p] == '_' && p + 1 < src_.size() &&
                                                       accept(src_[p + 1])))) {
            if (src_[p] != '_') digits += src_[p];
            ++p;
        }
    };
    int base = 10;
    if (src_[p] == '0' && p + 1 < src_.size()) {
        // OR-ing with 0x20 lowercases a letter, so "0X", "0O" and "0B" work too.
        const char prefix = static_cast<char>(src_[p + 1] | 0x20);
        base = prefix == 'x' ? 16 : (prefix == 'o' ? 8 : (prefix == 'b' ? 2 : 10));
        if (base != 10) p += 2;
    }
    if (base != 10) {
        take_digits([base](char c) {
            if (base == 16) return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
            // Base 8 accepts '0' to '7' and base 2 accepts '0' and '1'.
            return c >= '0' && c < static_cast<char>('0' + base);
        });
        // A bare prefix such as "0x" has no digits to convert.
        if (digits.empty()) return fail("invalid number literal");
    } else {
        take_digits(is_digit);
        bool is_float = false;
        // A fraction needs a digit after the dot, so "1.real" stays the integer 1 followed by ".".
        if (!after_dot && p + 1 < src_.size() && src_[p] == '.' && is_digit(src_[p + 1])) {
            is_float = true;
            digits += '.';
            ++p;
            take_digits(is_digit);
        }
        // The exponent is taken only when digits follow its optional sign; otherwise the "e" is
        // left to be lexed as a name.
        if (!after_dot && p < src_.size() && (src_[p] | 0x20) == 'e') {
            size_t q = p + 1;
            if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
            if (q < src_.size() && is_digit(src_[q])) {
                is_float = true;
                digits += 'e';
                // Appends the sign, if there is one.
                digits.append(src_.substr(p + 1, q - p - 1));
                p = q;
                take_digits(is_digit);
            }
        }
        if (is_float) {
            token.kind = TokenKind::kFloat;
            // strtod reads the collected text, with its underscores already removed.
            token.number = std::strtod(digits.c_str(), nullptr);
            token.text = src_.substr(pos_, p - pos_);
            pos_ = p;
            return true;
        }
    }
    uint64_t magnitude = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // Literals here are never negative, since "-" is an operator. 9223372036854775808 parses as a
    // uint64_t but exceeds INT64_MAX, so it is refused.
    if (result.ec != std::errc() || magnitude > static_cast<uint64_t>(INT64_MAX)) {
        return fail("integer literal out of range: " + std::string(src_.substr(pos_, p - pos_)));
    }
    token.kind = TokenKind::kInteger;
    token.integer = static_cast<int64_t>(magnitude);
    token.text = src_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
}

bool Lexer::lex_tag(TokenKind begin, TokenKind end, std::string_view closer) {
    // pos_ is just past the two-byte opener, which becomes the begin token's text.
    push(begin, src_.substr(pos_ - 2, 2));
    control_after_open();
    // While a bracket is open, closers are not looked for, so "{{ {'a': {}}} }}" ends only at the
    // last "}}".
    std::vector<char> brackets;
    while (true) {
        while (pos_ < src_.size() && is_space(src_[pos_])) {
            // Line breaks inside a tag advance line_.
            if (src_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ >= src_.size()) {
            return fail(end == TokenKind::kBlockEnd ? "unexpected end of template, expected '%}'"
                                                    : "unexpected end of template, expected '}}'");
        }
        if (brackets.empty()) {
            const bool minus = src_[pos_] == '-' || src_[pos_] == '+';
            const size_t at = pos_ + (minus ? 1 : 0);
            if (src_.substr(at, 2) == closer &&
                (!minus || src_[pos_] == '-' || end == TokenKind::kBlockEnd)) {
                push(end, src_.substr(pos_, at + 2 - pos_));
                pos_ = at + 2;
                // Only a "-" before the closer strips what follows; src_[at - 1] is that control
                // byte.
                strip_left_next_ = src_[at - 1] == '-' && minus;
                return true;
            }
        }
        Token token{TokenKind::kOperator, line_, {}, {}};
        const char c = src_[pos_];
        if (c == '\'' || c == '"') {
            if (!lex_string(token)) return false;
            // A string token carries the line where the string ends, since line_ has advanced over
            // its breaks.
            token.line = line_;
        } else if (is_digit(c)) {
            if (!lex_number(token)) return false;
        } else if (is_name_start(c)) {
            const size_t start = pos_;
            while (pos_ < src_.size() && is_name_char(src_[pos_])) ++pos_;
            token.kind = TokenKind::kName;
            token.text = src_.substr(start, pos_ - start);
        } else {
            std::string_view op;
            // The first match wins, and longer operators come first.
            for (std::string_view candidate : kOperators) {
                if (src_.substr(pos_, candidate.size()) == candidate) {
                    op = candidate;
                    break;
                }
            }
            if (op.empty()) {
                return fail("unexpected char '" + std::string(1, c) + "'");
            }
            if (op == "(" || op == "[" || op == "{") brackets.push_back(op[0]);
            if (op == ")" || op == "]" || op == "}") {
                static constexpr std::string_view kPairs = "([{)]}";
                // Each closer sits three places after its opener, for example ')' at 3 and '(' at
                // 0.
                const char open = kPairs[kPairs.find(op[0]) - 3];
                if (brackets.empty() || brackets.back() != open) {
                    return fail("unexpected '" + std::string(op) + "'");
                }
                brackets.pop_back();
            }
            token.text = src_.substr(pos_, op.size());
            pos_ += op.size();
        }
        tokens_.push_back(std::move(token));
    }
}

bool Lexer::step() {
    if (pos_ >= src_.size()) {
        push(TokenKind::kEnd, {});
        finished_ = true;
        return true;
    }
    // A "{" not followed by "{", "%" or "#" is plain data, and the search moves past it.
    size_t open = src_.find('{', pos_);
    while (open != std::string_view::npos && open + 1 < src_.size() && src_[open + 1] != '{' &&
           src_[open + 1] != '%' && src_[open + 1] != '#') {
        open = src_.find('{', open + 1);
    }
    // With no opener left, or a "{" as the last byte, the rest of the source is data.
    if (open == std::string_view::npos || open + 1 >= src_.size()) {
        push_data(src_.substr(pos_), false);
        count_lines(src_.substr(pos_));
        pos_ = src_.size();
        return true;
    }
    const char kind = src_[open + 1];
    // A "-" after any opener, comments included, trims the data before it.
    const bool strip_before = open + 2 < src_.size() && src_[open + 2] == '-';
    std::optional<RawTag> raw;
    if (kind == '%') raw = match_raw_tag(src_, open, "raw");
    push_data(src_.substr(pos_, open - pos_), strip_before);
    count_lines(src_.substr(pos_, open - pos_));
    // Sub-lexers expect pos_ just past the opener, and lex_raw_block recounts from `open`.
    pos_ = open + 2;
    if (raw) return lex_raw_block(open, *raw);
    if (kind == '#') return lex_comment(open);
    if (kind == '{') return lex_tag(TokenKind::kVariableBegin, TokenKind::kVariableEnd, "}}");
    return lex_tag(TokenKind::kBlockBegin, TokenKind::kBlockEnd, "%}");
}

TokenStream::TokenStream(std::string_view source) {
    // A single trailing line break of the source is not part of the template.
    if (source.ends_with("\r\n")) {
        source.remove_suffix(2);
    } else if (source.ends_with('\n')) {
        source.remove_suffix(1);
    }
    // lexer_ is declared last, so it is destroyed before the window and error it refers to.
    lexer_ = std::make_unique<Lexer>(source, window_, lex_error_);
    end_.kind = TokenKind::kEnd;
    end_.line = 0;
}

TokenStream::~TokenStream() = default;

// A single step may push many tokens (a whole tag) or none (a comment, or empty data), so it loops
// until `count` tokens lie at or past current_.
bool TokenStream::buffer(size_t count) {
    while (window_.size() - current_ < count) {
        if (failed_ || lexer_->finished()) return false;
        failed_ = !lexer_->step();
    }
    return true;
}

const Token& TokenStream::peek(size_t ahead) {
    // Once lexing is finished, the last token in the window is the kEnd that step pushed.
    if (buffer(ahead + 1)) return window_[current_ + ahead];
    // Past the end the end token repeats; after a lexing error the parse is abandoned anyway.
    return failed_ || window_.empty() ? end_ : window_.back();
}

const Token& TokenStream::next() {
    const Token& token = peek();
    if (token.kind == TokenKind::kEnd) return token;
    ++current_;
    // References stay valid because a deque keeps references to its remaining elements across
    // push_back and erases at the front. Example: when current_ reaches 16, 8 tokens are dropped,
    // current_ becomes 8, and eight tokens remain behind.
    if (current_ >= 2 * kTokensKeptBehind) {
        const size_t drop = current_ - kTokensKeptBehind;
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
        current_ -= drop;
    }
    return token;
}

bool TokenStream::finish(Error& error) {
    while (!failed_ && !lexer_->finished()) {
        // Tokens the parse never reached are discarded piece by piece, so memory stays bounded.
        window_.clear();
        current_ = 0;
        failed_ = !lexer_->step();
    }
    if (!failed_) return true;
    error.kind = lex_error_.kind;
    error.detail = lex_error_.detail;
    error.line = lex_error_.line;
    return false;
}

}  // namespace zelkor::jinja
