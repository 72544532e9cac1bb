#include "storage/service_log.h"

#include <algorithm>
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
    const auto status = platform::entryStatus(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->kind != platform::EntryKind::file) {
        return fail("stat " + path + ": not a regular file");
    }
    return static_cast<std::int64_t>(status->size);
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
    const auto size = getFileSize(where.serviceLogFile);
    // A readable log file means its folder exists; only otherwise is the folder looked at (and
    // made), which spares a look-up on every ordinary call.
    if (!size && !pathExists(where.serviceLogFolder)) {
        (void)platform::makeFolder(where.serviceLogFolder, 0777);
    }
    const auto now = std::chrono::system_clock::now();
    if (size && *size >= kLogRotateSize) {
        (void)platform::renameEntry(where.serviceLogFile, rotatedName(where.serviceLogFile, now));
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
    auto folder = platform::Folder::open(locations().serviceLogFolder, platform::Links::follow);
    if (!folder) {
        return;
    }
    auto names = folder->list();
    if (!names || names->size() <= 5) {
        return;
    }
    std::ranges::sort(*names);
    // The oldest regular file goes; links and folders are never candidates.
    auto reference = std::chrono::system_clock::now();
    const std::string* candidate = nullptr;
    for (const std::string& name : *names) {
        const auto status = folder->statusOf(name);
        if (status && status->kind == platform::EntryKind::file && status->modified < reference) {
            reference = status->modified;
            candidate = &name;
        }
    }
    if (candidate != nullptr) {
        (void)folder->remove(*candidate);
    }
}

}  // namespace launcher
