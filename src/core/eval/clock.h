// UTC calendar time for fn::timeUtc, fn::timeUnix and fn::dateFormat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelkor::core {

// A moment split into the proleptic Gregorian date and the time of day, in UTC.
struct CivilTime {
    int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// Whole seconds since 1970-01-01T00:00:00Z by the system clock; 0 before that.
int64_t current_unix_seconds();

// Splits whole seconds since the epoch (not negative) into UTC date and time.
CivilTime civil_time_from_unix(int64_t seconds);

// "YYYY-MM-DDTHH:MM:SSZ", the year with at least four digits.
std::string format_iso_utc(const CivilTime& time);

// Expands %Y, %m, %d, %H, %M, %S and %%; any other "%" sequence, and a final "%", stays as
// written.
std::string format_civil_time(std::string_view format, const CivilTime& time);

}  // namespace zelkor::core
