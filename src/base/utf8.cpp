#include "base/utf8.h"

namespace zelkor::base {

namespace {

// Length of the sequence a lead byte announces, and the smallest scalar that length may
// encode (anything smaller is an overlong form). Zero length marks a byte that cannot lead.
struct LeadInfo {
    int length;
    char32_t minimum;
};

LeadInfo lead_info(unsigned char lead) {
    if (lead < 0x80) return {1, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, 0x800};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, 0x10000};
    return {0, 0};
}

// The allowed range of the byte after a lead byte: narrower than 80..BF for the leads whose
// sequences could otherwise be overlong, surrogates or past U+10FFFF.
bool valid_second_byte(unsigned char lead, unsigned char byte) {
    switch (lead) {
        case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
        case 0xED: return byte >= 0x80 && byte <= 0x9F;
        case 0xF0: return byte >= 0x90 && byte <= 0xBF;
        case 0xF4: return byte >= 0x80 && byte <= 0x8F;
        default: return (byte & 0xC0) == 0x80;
    }
}

// The length of the maximal subpart of an ill-formed sequence at the start of `bytes`: the
// longest prefix that could still begin a well-formed sequence, at least one byte. Replacing
// each such subpart by one U+FFFD is the usual practice, and what Python's own decoding does.
size_t maximal_invalid_prefix(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const LeadInfo info = lead_info(lead);
    size_t length = 1;
    while (length < static_cast<size_t>(info.length) && length < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[length]);
        const bool fits = length == 1 ? valid_second_byte(lead, byte) : (byte & 0xC0) == 0x80;
        if (!fits) break;
        ++length;
    }
    return length;
}

}  // namespace

bool decode_utf8(std::string_view text, size_t& pos, char32_t& scalar) {
    if (pos >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[pos]);
    const LeadInfo info = lead_info(lead);
    if (info.length == 0 || pos + static_cast<size_t>(info.length) > text.size()) return false;
    if (info.length == 1) {
        scalar = lead;
        ++pos;
        return true;
    }
    char32_t value = lead & (0x7F >> info.length);
    for (int i = 1; i < info.length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + static_cast<size_t>(i)]);
        if ((byte & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < info.minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    scalar = value;
    pos += static_cast<size_t>(info.length);
    return true;
}

bool is_valid_utf8(std::string_view text) {
    size_t pos = 0;
    char32_t scalar = 0;
    while (pos < text.size()) {
        // ASCII runs are the common case; skip them without decoding.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!decode_utf8(text, pos, scalar)) return false;
    }
    return true;
}

size_t count_scalars(std::string_view text) {
    size_t count = 0;
    size_t pos = 0;
    char32_t scalar = 0;
    while (pos < text.size()) {
        if (!decode_utf8(text, pos, scalar)) ++pos;
        ++count;
    }
    return count;
}

void append_utf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    char32_t scalar = 0;
    while (pos < bytes.size()) {
        const size_t start = pos;
        if (decode_utf8(bytes, pos, scalar)) {
            out.append(bytes.substr(start, pos - start));
            continue;
        }
        pos += maximal_invalid_prefix(bytes.substr(start));
        append_utf8(out, 0xFFFD);
    }
    return out;
}

}  // namespace zelkor::base
