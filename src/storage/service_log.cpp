#include "storage/service_log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/product.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/tasks.h"
#include "platform/time_format.h"
#include "storage/locations.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

// Set, under logMutex, by the fatal entry that ends the process: no line follows it while its
// flush to disk and the end of the process are under way.
bool ending = false;

std::string rotatedName(const std::string& logFile, std::chrono::system_clock::time_point when) {
    // 14 digits of UTC time: YYYYMMDDhhmmss.
    std::string stamp = utcRfc3339Seconds(when);
    std::string digits;
    for (char c : stamp) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return logFile + "." + digits + ".log";
}

}  // namespace

std::string_view logLevelName(int kind) {
    switch (kind) {
        case kLogDebug:
            return "debug";
        case kLogTrace:
            return "trace";
        case kLogWarning:
            return "warning";
        case kLogError:
            return "error";
        case kLogFatal:
            return "fatal";
        default:
            return "info";
    }
}

std::string formatLogLine(std::string_view level, std::string_view message,
                          std::chrono::system_clock::time_point when) {
    // Members in the byte order of their names.
    std::string line = "{\"launcher-service-version\":";
    line += json::quote(launcherServiceVersion);
    line += ",\"level\":";
    line += json::quote(level);
    line += ",\"msg\":";
    line += json::quote(message);
    line += ",\"time\":";
    line += json::quote(utcRfc3339Seconds(when));
    line += '}';
    return line;
}

Result<std::int64_t> getFileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(fsPath(path), ec);
    if (ec) {
        return fail("stat " + path + ": " + ec.message());
    }
    return static_cast<std::int64_t>(size);
}

namespace {

// The part of addLogInfo under the log lock: the rotation when due and the one append of the
// line. Nothing (no value) once a fatal entry has been written.
std::optional<Result<platform::PendingAppend>> appendEntry(std::string_view message, int kind,
                                                           bool* openFailed) {
    std::lock_guard lock(logMutex());
    if (ending) {
        return std::nullopt;
    }
    ending = kind == kLogFatal;
    const Locations& where = locations();
    std::error_code ec;
    const auto size = getFileSize(where.serviceLogFile);
    // A readable log file means its folder exists; only otherwise is the folder looked at (and
    // made), which spares a look-up on every ordinary call.
    if (!size && !fs::exists(fsPath(where.serviceLogFolder), ec)) {
        (void)platform::makeFolder(where.serviceLogFolder, 0777);
    }
    const auto now = std::chrono::system_clock::now();
    if (size && *size >= kLogRotateSize) {
        fs::rename(fsPath(where.serviceLogFile), fsPath(rotatedName(where.serviceLogFile, now)),
                   ec);
        startCountedTask(cleanUpOldLogFiles);
    }
    std::string line;
    if (kind != kLogDebug && kind != kLogTrace) {
        line = formatLogLine(logLevelName(kind), message, now);
        line += '\n';
    }
    return platform::appendWithoutFlush(where.serviceLogFile, line, 0644, openFailed);
}

}  // namespace

void addLogInfo(std::string_view message, int kind) {
    // The lock covers the rotation and the one write, which keeps every line whole and the lines
    // in the order of their times; the flush to disk runs after it, so that other writers need
    // not wait for the disk. The open file is flushed: a rotation in between renames it, and the
    // line still reaches the disk.
    bool openFailed = false;
    if (auto appended = appendEntry(message, kind, &openFailed)) {
        const Status flushed =
            *appended ? (*appended)->flushToDisk() : Status(std::unexpected(appended->error()));
        if (!flushed) {
            if (openFailed) {
                printLine(flushed.error().text);
            } else {
                printErrorLine("Failed to write to log, " + flushed.error().text);
            }
        }
    }
    // A fatal entry ends the process even when it could not be written: the caller relies on
    // never coming back.
    if (kind == kLogFatal) {
        endProcess(1);
    }
}

void cleanUpOldLogFiles() {
    const std::string folder = locations().serviceLogFolder;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec || entries.size() <= 5) {
        return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return pathText(a.path().filename()) < pathText(b.path().filename());
    });
    auto reference = fs::file_time_type::clock::now();
    const fs::directory_entry* candidate = nullptr;
    for (const auto& entry : entries) {
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError)) {
            continue;
        }
        const auto modified = entry.last_write_time(entryError);
        if (!entryError && modified < reference) {
            reference = modified;
            candidate = &entry;
        }
    }
    if (candidate != nullptr) {
        fs::remove(candidate->path(), ec);
    }
}

}  // namespace launcher
