// The service log: one compact JSON line per entry in serviceLogFile, rotated at 5 MiB.
// One process-wide lock is held while a call rotates the file and writes its line; the flush to
// disk that follows runs outside it.
// Blocking (a write and a flush to disk); thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

enum LogKind : int {
    kLogInfo = 0,
    kLogDebug = 1,
    kLogTrace = 2,
    kLogWarning = 3,
    kLogError = 4,
    kLogFatal = 5,
};

inline constexpr std::int64_t kLogRotateSize = 5242880;

// Appends one entry; the fatal kind ends the process with status 1 right after the write.
void addLogInfo(std::string_view message, int kind);

// Size of the file, read from the open file; -1 with the failure when it cannot be read.
Result<std::int64_t> getFileSize(const std::string& path);

// Removes the oldest regular file of the log folder when it holds more than five entries.
// Started through startCountedTask, which lowers serviceWaitGroup on every way out.
void cleanUpOldLogFiles();

// The line for one entry (without the line end): UTCFormatter's output.
std::string formatLogLine(std::string_view level, std::string_view message,
                          std::chrono::system_clock::time_point when);

// Level name of a kind: info, debug, trace, warning, error, fatal; any other number is info.
std::string_view logLevelName(int kind);

}  // namespace launcher
