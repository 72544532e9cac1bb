#include "platform/registry.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace launcher::platform {

namespace {

HKEY rootOf(RegistryHive hive) {
    return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The program's own registry view (64-bit), with no explicit view selection.
HKEY openForValues(RegistryHive hive, std::string_view keyPath) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(rootOf(hive), win32::toWide(keyPath).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

}  // namespace

bool registryKeyExists(RegistryHive hive, std::string_view keyPath) {
    HKEY key = openForValues(hive, keyPath);
    if (key == nullptr) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

std::optional<std::string> readRegistryString(RegistryHive hive, std::string_view keyPath,
                                              std::string_view valueName) {
    HKEY key = openForValues(hive, keyPath);
    if (key == nullptr) {
        return std::nullopt;
    }
    const std::wstring name = win32::toWide(valueName);
    std::optional<std::string> out;
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(value.data()), &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            value.resize(size / sizeof(wchar_t));
            // Stored texts usually carry their terminating null; some writers omit it.
            while (!value.empty() && value.back() == L'\0') {
                value.pop_back();
            }
            out = win32::toUtf8(value);
        }
    }
    ::RegCloseKey(key);
    return out;
}

}  // namespace launcher::platform
