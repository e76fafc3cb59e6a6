/*
 * Reads the system clock as whole Unix seconds, splits a seconds count into a UTC calendar date
 * and time of day, and prints the result with a small strftime-like format. fn::timeUtc and
 * fn::dateFormat both follow current_unix_seconds, then civil_time_from_unix, then
 * format_civil_time.
 */
#include "core/eval/clock.h"

#include <chrono>

namespace zelkor::core {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// At least `width` digits, zero-padded.
void append_padded(int64_t value, size_t width, std::string& out) {
    const std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

}  // namespace

int64_t current_unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    // Times before 1970 are clamped to 0, so along this path the conversion below only sees
    // non-negative input.
    return seconds < 0 ? 0 : seconds;
}

CivilTime civil_time_from_unix(int64_t seconds) {
    // For example, 90061 seconds gives days 1 and of_day 3661, which is 1970-01-02 at 01:01:01.
    const int64_t days = seconds / kSecondsPerDay;
    const int64_t of_day = seconds % kSecondsPerDay;
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
    CivilTime time;
    time.year = static_cast<int>(date.year());
    time.month = static_cast<unsigned>(date.month());
    time.day = static_cast<unsigned>(date.day());
    time.hour = static_cast<unsigned>(of_day / 3600);
    time.minute = static_cast<unsigned>(of_day % 3600 / 60);
    time.second = static_cast<unsigned>(of_day % 60);
    return time;
}

std::string format_iso_utc(const CivilTime& time) {
    return format_civil_time("%Y-%m-%dT%H:%M:%SZ", time);
}

std::string format_civil_time(std::string_view format, const CivilTime& time) {
    std::string out;
    out.reserve(format.size() + 16);
    for (size_t i = 0; i < format.size(); ++i) {
        // A % at the very end has no field letter after it, so it is copied as is.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const char field = format[++i];
        switch (field) {
            case 'Y':
                append_padded(time.year, 4, out);
                break;
            case 'm':
                append_padded(time.month, 2, out);
                break;
            case 'd':
                append_padded(time.day, 2, out);
                break;
            case 'H':
                append_padded(time.hour, 2, out);
                break;
            case 'M':
                append_padded(time.minute, 2, out);
                break;
            case 'S':
                append_padded(time.second, 2, out);
                break;
            case '%':
                out += '%';
                break;
            default:
                // Unknown fields are kept as written, so "%q" stays "%q". %Y pads to four digits
                // and the other fields to two.
                out += '%';
                out += field;
        }
    }
    return out;
}

}  // namespace zelkor::core
