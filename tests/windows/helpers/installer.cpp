// A stand-in installer for the download tests under Wine. Its bytes are served and signed as
// they are, so what it does comes from the environment it inherits from the service:
// LAUNCHER_TEST_INSTALLER_MARKER names a file to which it appends the line "ran" (nothing is
// written when unset), and LAUNCHER_TEST_INSTALLER_EXIT is its exit code (decimal, default 0).
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring environmentValue(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

}  // namespace

int main() {
    const std::wstring marker = environmentValue(L"LAUNCHER_TEST_INSTALLER_MARKER");
    if (!marker.empty()) {
        HANDLE file = ::CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 125;
        }
        DWORD written = 0;
        const BOOL ok = ::WriteFile(file, "ran\n", 4, &written, nullptr);
        ::CloseHandle(file);
        if (!ok || written != 4) {
            return 125;
        }
    }
    const std::wstring code = environmentValue(L"LAUNCHER_TEST_INSTALLER_EXIT");
    return code.empty() ? 0 : static_cast<int>(std::wcstol(code.c_str(), nullptr, 10));
}
