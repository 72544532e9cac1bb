/*
 * Converts paths between the program's UTF-8 text and the prefixed wide form given to the file
 * API: apiPath adds the prefix, textOfApiPath takes it off.
 */
#include "platform/win32/file_access.h"

#include "platform/file_ops.h"
#include "platform/win32/wide.h"

namespace launcher::platform {

namespace win32 {

namespace {

constexpr std::wstring_view kLongMark = L"\\\\?\\";
constexpr std::wstring_view kLongUncMark = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDeviceMark = L"\\\\.\\";
constexpr std::wstring_view kNtMark = L"\\??\\";

// The separator is required: "C:x" is relative to the drive's current folder.
bool isDriveAbsolute(std::wstring_view path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

}  // namespace

std::wstring apiPath(std::string_view utf8) {
    std::wstring wide = toWide(utf8);
    // Text with an embedded NUL also stays as it is: c_str() would end there and resolve a shorter
    // path.
    if (wide.empty() || wide.starts_with(kLongMark) || wide.starts_with(kDeviceMark) ||
        wide.starts_with(kNtMark) || wide.find(L'\0') != std::wstring::npos) {
        return wide;
    }
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return wide;  // the API reports what is wrong with it
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // The first call counts the terminator, the second does not: "C:\a" gives 5, then 4. A length
    // of 5 or more would mean the path grew in between.
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    if (isDriveAbsolute(full)) {
        return std::wstring(kLongMark) + full;
    }
    if (full.starts_with(L"\\\\") && !full.starts_with(kDeviceMark)) {
        return std::wstring(kLongUncMark) + full.substr(2);
    }
    return full;
}

std::string textOfApiPath(std::wstring_view wide) {
    if (wide.starts_with(kLongUncMark)) {
        return "\\\\" + toUtf8(wide.substr(kLongUncMark.size()));
    }
    // Other prefixed forms, such as a volume name, keep the prefix; without it they would read as
    // relative paths.
    if (wide.starts_with(kLongMark) && isDriveAbsolute(wide.substr(kLongMark.size()))) {
        return toUtf8(wide.substr(kLongMark.size()));
    }
    return toUtf8(wide);
}

}  // namespace win32

}  // namespace launcher::platform
