// Process environment, account name, and the values that differ by target.
// Never blocks; thread-safe (getEnv, setEnv and listEnv share one lock).
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::platform {

std::optional<std::string> getEnv(std::string_view name);
void setEnv(std::string_view name, std::string_view value);
std::vector<std::pair<std::string, std::string>> listEnv();

// A folder variable (USERPROFILE, LOCALAPPDATA, ALLUSERSPROFILE, HOMEDRIVE, HOMEPATH) with the
// target's fallback when unset; empty when the target has none.
std::string folderVariable(std::string_view name);
// What the drive "C:" of a fixed path stands for on this target.
std::string systemDriveRoot();
// The separator written by the path rule.
char pathSeparator();
// True when the file system of this target gives the name a meaning of its own, so that it can
// never be an ordinary file or folder name: on Windows the device names (CON, NUL, COM1, ...,
// also with an extension), names ending in a dot or a blank, and names holding one of < > : " |
// ? * (a colon would name an alternate data stream). Nothing on Linux.
bool isReservedName(std::string_view name);
// The current user's account name (DOMAIN\user on Windows, the login name on Linux).
std::string accountName();

// Broken-down local time with its offset from UTC in seconds.
struct LocalTime {
    int year, month, day, hour, minute, second;
    long nanosecond;
    int utcOffsetSeconds;
};
LocalTime toLocalTime(std::chrono::system_clock::time_point when);
// The date and time fields of the system's broken-down local time, the fraction of the second
// `when` carries, and the given offset: the part of toLocalTime both targets share.
LocalTime localTimeFields(const std::tm& local, std::chrono::system_clock::time_point when,
                          int utcOffsetSeconds);

}  // namespace launcher::platform
