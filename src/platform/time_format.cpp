/*
 * Breaks time points into calendar fields and prints them in fixed layouts. The local formats go
 * through platform::toLocalTime, whose POSIX version hands the system's fields to localTimeFields;
 * the UTC format takes its fields from utcFields. Fractions are cut, not rounded, so a printed
 * time is never later than the given one.
 */
#include "platform/time_format.h"

#include <cstdio>

#include "base/utc_time.h"
#include "platform/user_env.h"

namespace launcher {

namespace platform {

LocalTime localTimeFields(const std::tm& local, std::chrono::system_clock::time_point when,
                          int utcOffsetSeconds) {
    // Floor keeps the fraction between 0 and 999,999,999 even before 1970: 0.25 s before the epoch
    // floors to -1 s, leaving 750,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    LocalTime out{};
    // std::tm counts years from 1900 and months from 0.
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.nanosecond = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds).count());
    out.utcOffsetSeconds = utcOffsetSeconds;
    return out;
}

}  // namespace platform

namespace {

std::string twoDigits(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

std::string localTimeWithMillis(std::chrono::system_clock::time_point when) {
    const auto t = platform::toLocalTime(when);
    char buffer[64];
    // Integer division cuts to whole milliseconds: 999,999,999 ns prints as .999 and never carries
    // into the seconds.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.nanosecond / 1000000);
    return buffer;
}

std::string localDateTimeSlashes(std::chrono::system_clock::time_point when) {
    const auto t = platform::toLocalTime(when);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

std::string utcRfc3339Seconds(std::chrono::system_clock::time_point when) {
    const UtcFields t = utcFields(when);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

std::string localRfc3339Nano(std::chrono::system_clock::time_point when) {
    const auto t = platform::toLocalTime(when);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string out = buffer;
    if (t.nanosecond != 0) {
        char fraction[16];
        // Padding to nine digits keeps leading zeros: 50,000,000 ns becomes "050000000", then "05"
        // after trimming. The nonzero check above ensures that a digit remains.
        std::snprintf(fraction, sizeof fraction, "%09ld", t.nanosecond);
        std::string digits = fraction;
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
        }
        out += '.';
        out += digits;
    }
    if (t.utcOffsetSeconds == 0) {
        out += 'Z';
    } else {
        // The sign is written separately, so hours and minutes come from the magnitude: -12600 s
        // gives 3 and 210 % 60 = 30, printed as -03:30.
        const int offset = t.utcOffsetSeconds < 0 ? -t.utcOffsetSeconds : t.utcOffsetSeconds;
        out += t.utcOffsetSeconds < 0 ? '-' : '+';
        out += twoDigits(offset / 3600);
        out += ':';
        out += twoDigits((offset / 60) % 60);
    }
    return out;
}

}  // namespace launcher
