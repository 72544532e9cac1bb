/*
 * Path, file, time and text helpers for the rest of the program. File work goes to the platform
 * layer; the time helpers break a time point into fields and format them through fixed buffers.
 * The text helpers work byte by byte and know ASCII letters only, so the locale has no influence
 * on them. No state is kept between calls.
 */
#include "core/utils.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/user_env.h"

namespace launcher {

namespace fs = std::filesystem;

Status createFolder(const std::string& path) {
    return platform::makeFolders(path, 0755);
}

fs::path fsPath(std::string_view utf8) {
    return platform::filesystemPath(utf8);
}

std::string pathText(const fs::path& path) {
    return platform::filesystemPathText(path);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // Follows symbolic links, so a link to a folder is no file and a dangling link does not exist.
    // A path that cannot be examined also counts as absent.
    const auto status = fs::status(fsPath(path), ec);
    if (ec || !fs::exists(status)) {
        return false;
    }
    return !fs::is_directory(status);
}

Result<std::string> readWholeFile(const std::string& path) {
    return platform::readFile(path);
}

Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
    return platform::replaceFileAtomically(path, content, mode);
}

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
    // The division cuts to milliseconds without rounding: 999999999 ns gives 999, so no carry into
    // the seconds is needed.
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
    // floor rounds towards the past where a plain cast would round towards zero, which keeps the
    // time of day non-negative before 1970: one second before the epoch gives day -1 and 23:59:59,
    // hence "1969-12-31T23:59:59Z".
    const auto days = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(when - days)};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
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
        // Padding to nine digits comes before the zeros are stripped, as it holds the leading
        // zeros: 5000000 ns becomes "005000000" and then ".005". The value is not zero here, so at
        // least one digit stays.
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
        // The sign is taken off before the divisions so that hours and minutes both come out
        // positive: -12600 s gives 12600, then 3 and 210 % 60 = 30, written "-03:30".
        const int offset = t.utcOffsetSeconds < 0 ? -t.utcOffsetSeconds : t.utcOffsetSeconds;
        out += t.utcOffsetSeconds < 0 ? '-' : '+';
        out += twoDigits(offset / 3600);
        out += ':';
        out += twoDigits((offset / 60) % 60);
    }
    return out;
}

// Folds only A to Z; other bytes, such as those of accented letters in UTF-8, must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text before they are read: at i = 0, "%41" (size 3)
            // passes and "%4" (size 2) fails.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // "%4a" gives 4 * 16 + 10 = 74, the letter "J". The byte is not looked at again, so
            // "%2B" stays a plus sign and "%2541" ends as "%41". "%00" puts a null byte into the
            // result, which must then be handled by its length.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace launcher
