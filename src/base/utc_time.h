// The calendar fields of a moment in UTC, for the dates the program writes.
// Pure functions: never block; thread-safe.
#pragma once

#include <chrono>

namespace launcher {

struct UtcFields {
    int year = 0;
    unsigned month = 0;  // 1-12
    unsigned day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    long nanosecond = 0;  // the fraction of the second, rounded down
};

// The date (proleptic Gregorian calendar) and the time of day of the moment in UTC. A moment
// before 1970 rounds down too, to the earlier day and second.
UtcFields utcFields(std::chrono::system_clock::time_point when);

}  // namespace launcher
