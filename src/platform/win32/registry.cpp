#include "platform/registry.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace launcher::platform {

namespace {

HKEY rootOf(RegistryHive hive) {
    return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

HKEY openInView(RegistryHive hive, const std::wstring& keyPath, REGSAM view) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(rootOf(hive), keyPath.c_str(), 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// The program's own registry view (64-bit) first. A 32-bit installer writes its machine-wide
// records to the 32-bit view (WOW6432Node), so a key the 64-bit view lacks is looked for there
// too. Per-user software keys are shared by both views.
HKEY openForValues(RegistryHive hive, std::string_view keyPath) {
    const std::wstring wide = win32::toWide(keyPath);
    HKEY key = openInView(hive, wide, 0);
    if (key == nullptr && hive == RegistryHive::LocalMachine) {
        key = openInView(hive, wide, KEY_WOW64_32KEY);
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
    // RegGetValueW terminates the text (some writers store it without its null) and, with
    // RRF_RT_REG_SZ and no RRF_NOEXPAND, takes an REG_EXPAND_SZ value too and expands its
    // variables (an install location such as %ProgramFiles%\...). The size it asks for can grow
    // between two calls when the value or the environment changes.
    constexpr DWORD kFlags = RRF_RT_REG_SZ;
    std::optional<std::string> out;
    std::wstring value;
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(key, nullptr, name.c_str(), kFlags, nullptr, nullptr, &bytes);
    for (int attempt = 0; attempt < 4 && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA);
         ++attempt) {
        value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status = ::RegGetValueW(key, nullptr, name.c_str(), kFlags, nullptr, value.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            value.resize(bytes / sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0') {
                value.pop_back();
            }
            out = win32::toUtf8(value);
            break;
        }
    }
    ::RegCloseKey(key);
    return out;
}

}  // namespace launcher::platform
