#include "platform/user_env.h"

#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#define SECURITY_WIN32
#include <secext.h>
#include <security.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::toUtf8;
using win32::toWide;

namespace {

// The program writes its answers with bare line ends, as on every other target; the C
// runtime's text mode would turn each into CR LF.
const bool kBinaryStandardStreams = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
    const std::wstring key = toWide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return toUtf8(value);
        }
        value.resize(length);
    }
}

void setEnv(std::string_view name, std::string_view value) {
    const std::wstring key = toWide(name);
    const std::wstring text = toWide(value);
    // The C runtime keeps its own copy for getenv; _wputenv_s changes both it and the process
    // environment, but removes a variable given an empty value, which Windows itself can hold.
    _wputenv_s(key.c_str(), text.c_str());
    ::SetEnvironmentVariableW(key.c_str(), text.c_str());
}

std::vector<std::pair<std::string, std::string>> listEnv() {
    std::vector<std::pair<std::string, std::string>> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return out;
    }
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\dir" hold the current folder of a drive; they start with '='.
        const auto equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos) {
            out.emplace_back(toUtf8(text), std::string());
        } else {
            out.emplace_back(toUtf8(text.substr(0, equals)), toUtf8(text.substr(equals + 1)));
        }
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

std::string folderVariable(std::string_view name) {
    return getEnv(name).value_or(std::string());
}

std::string systemDriveRoot() {
    return "C:";
}

char pathSeparator() {
    return '\\';
}

bool isReservedName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    if (name.back() == '.' || name.back() == ' ') {
        return true;
    }
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos) {
        return true;
    }
    // Device names are reserved with any extension and in any letter case: "con.txt" opens the
    // console. Trailing blanks before the extension do not help either ("NUL .txt").
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    std::string upper;
    for (const char c : stem) {
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return true;
    }
    if ((upper.starts_with("COM") || upper.starts_with("LPT")) && upper.size() > 3) {
        const std::string_view digit = std::string_view(upper).substr(3);
        // The digits 0-9 and the superscripts 1, 2 and 3 (as UTF-8).
        return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
               digit == "\xC2\xB2" || digit == "\xC2\xB3";
    }
    return false;
}

std::string accountName() {
    ULONG size = 0;
    ::GetUserNameExW(NameSamCompatible, nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::wstring name(size, L'\0');
    if (!::GetUserNameExW(NameSamCompatible, name.data(), &size)) {
        return {};
    }
    name.resize(size);
    return toUtf8(name);
}

LocalTime toLocalTime(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_s(&local, &t);
    std::tm copy = local;
    // The local broken-down time read back as if it were UTC differs from t by the offset.
    return localTimeFields(local, when, static_cast<int>(::_mkgmtime(&copy) - t));
}

}  // namespace launcher::platform
