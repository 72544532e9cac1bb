// Times as text, in local time by the system's time-zone rules or in UTC.
// Never blocks; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace launcher {

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string localTimeWithMillis(std::chrono::system_clock::time_point when);
// Local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localDateTimeSlashes(std::chrono::system_clock::time_point when);
// RFC 3339 in UTC with whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
std::string utcRfc3339Seconds(std::chrono::system_clock::time_point when);
// RFC 3339 in local time with its offset ("Z" at offset zero) and a fraction of up to nine
// digits, trailing zeros dropped, none when zero.
std::string localRfc3339Nano(std::chrono::system_clock::time_point when);

}  // namespace launcher
