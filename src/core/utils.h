// Small shared helpers: folders, whole-file reads and atomic replacement, local and UTC times.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher {

// Creates the folder with its missing parents, mode 0755; an existing folder is success.
Status createFolder(const std::string& path);
// The program's paths are UTF-8 text. The C++ library reads a narrow path text in the system's
// code page on Windows, so every path goes through these two on its way in and out. On Windows
// fsPath gives the long-path form (absolute, normalised, with the \\?\ mark) that no call holds
// to MAX_PATH characters; pathText takes the mark off again.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);

// True only when the path names an existing entry that is not a folder.
bool fileExists(const std::string& path);

// The whole file, read without keeping others from replacing or deleting it meanwhile.
Result<std::string> readWholeFile(const std::string& path);

// Replaces the file's content atomically: a temporary file in the same folder, written, flushed
// to disk, given the mode, and renamed over the old one.
Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode);

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string localTimeWithMillis(std::chrono::system_clock::time_point when);
// Local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localDateTimeSlashes(std::chrono::system_clock::time_point when);
// RFC 3339 in UTC with whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
std::string utcRfc3339Seconds(std::chrono::system_clock::time_point when);
// RFC 3339 in local time with its offset ("Z" at offset zero) and a fraction of up to nine
// digits, trailing zeros dropped, none when zero.
std::string localRfc3339Nano(std::chrono::system_clock::time_point when);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toLowerAscii(std::string_view text);

// The value of one hexadecimal digit (either letter case), or -1.
int hexValue(char c);

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); nothing when an escape is cut
// short or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace launcher
