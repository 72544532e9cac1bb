/*
 * Reads and changes the process environment, and derives folders, the account name and local time
 * from POSIX calls. The functions that touch the environment take one function-local mutex and
 * copy what they find into strings before releasing it. Folder lookups prefer the variable itself,
 * then an XDG variable, then a path below HOME.
 */
#include "platform/user_env.h"

#include <pwd.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

extern char** environ;

namespace launcher::platform {

namespace {

// setenv and getenv are not safe against each other; every access takes this lock.
std::mutex& envMutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller must already hold envMutex(). An empty variable counts as unset here, unlike in
// getEnv.
std::string envOr(const char* name, std::string fallback) {
    const char* value = ::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
    std::lock_guard lock(envMutex());
    const char* value = ::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied while the lock is held, since a later setenv may invalidate the pointer.
    return std::string(value);
}

void setEnv(std::string_view name, std::string_view value) {
    std::lock_guard lock(envMutex());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::vector<std::pair<std::string, std::string>> listEnv() {
    std::lock_guard lock(envMutex());
    std::vector<std::pair<std::string, std::string>> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            out.emplace_back(std::string(text), std::string());
        } else {
            out.emplace_back(std::string(text.substr(0, equals)),
                             std::string(text.substr(equals + 1)));
        }
    }
    return out;
}

std::string folderVariable(std::string_view name) {
    std::lock_guard lock(envMutex());
    const std::string key(name);
    // A variable that is set but empty is returned as it is, without a fallback.
    if (const char* value = ::getenv(key.c_str()); value != nullptr) {
        return value;
    }
    // envOr rather than getEnv: the mutex is not recursive, and this function holds it already.
    const std::string home = envOr("HOME", "");
    if (key == "USERPROFILE") {
        return home;
    }
    if (key == "LOCALAPPDATA") {
        return envOr("XDG_DATA_HOME", home + "/.local/share");
    }
    if (key == "ALLUSERSPROFILE") {
        return envOr("XDG_STATE_HOME", home + "/.local/state");
    }
    return {};
}

std::string systemDriveRoot() {
    std::lock_guard lock(envMutex());
    if (const char* drive = ::getenv("SystemDrive"); drive != nullptr && *drive != '\0') {
        return drive;
    }
    // With only HOME=/home/u set, this gives /home/u/.config.
    return envOr("XDG_CONFIG_HOME", envOr("HOME", "") + "/.config");
}

char pathSeparator() {
    return '/';
}

bool isReservedName(std::string_view) {
    return false;
}

std::string accountName() {
    passwd entry{};
    passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &result) == 0 &&
        result != nullptr && result->pw_name != nullptr) {
        // pw_name points into the local buffer, so it must be copied into the returned string.
        return result->pw_name;
    }
    return {};
}

LocalTime toLocalTime(std::chrono::system_clock::time_point when) {
    // Floor rounds towards the past even before 1970, matching the fraction that localTimeFields
    // computes from `when`.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const time_t t = std::chrono::system_clock::to_time_t(seconds);
    tm local{};
    ::localtime_r(&t, &local);
    return localTimeFields(local, when, static_cast<int>(local.tm_gmtoff));
}

}  // namespace launcher::platform
