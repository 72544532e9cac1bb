// A stand-in installer for the download tests under Wine. Its bytes are served and signed as
// they are, so what it does comes from the environment it inherits from the service:
// LAUNCHER_TEST_INSTALLER_MARKER names a file to which it appends the line "ran" (nothing is
// written when unset), and LAUNCHER_TEST_INSTALLER_EXIT is its exit code (decimal, default 0).
// LAUNCHER_TEST_INSTALLER_REPORT names a file to which it appends one JSON line about how it
// runs: whether another program could have replaced its file meanwhile (it tries to rename its
// own file, and to open it for writing), and whether it was started with standard handles given
// (as the service's own start does; a start through the shell gives none).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "environment_value.h"

namespace {

// Tries what another program would do to swap this installer's file while it runs.
std::string report() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    const std::wstring moved = std::wstring(self, length) + L".moved";
    const bool renamed = ::MoveFileExW(self, moved.c_str(), 0) != 0;
    if (renamed) {
        ::MoveFileExW(moved.c_str(), self, 0);
    }
    HANDLE writer =
        ::CreateFileW(self, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool writable = writer != INVALID_HANDLE_VALUE;
    if (writable) {
        ::CloseHandle(writer);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    const bool handles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
    auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    return "{\"renamed\": " + flag(renamed) + ", \"writable\": " + flag(writable) +
           ", \"standardHandles\": " + flag(handles) + "}\n";
}

bool appendTo(const std::wstring& path, const std::string& text) {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && written == text.size();
}

}  // namespace

int main() {
    const std::wstring marker = environmentValue(L"LAUNCHER_TEST_INSTALLER_MARKER");
    if (!marker.empty() && !appendTo(marker, "ran\n")) {
        return 125;
    }
    const std::wstring reportFile = environmentValue(L"LAUNCHER_TEST_INSTALLER_REPORT");
    if (!reportFile.empty() && !appendTo(reportFile, report())) {
        return 125;
    }
    const std::wstring code = environmentValue(L"LAUNCHER_TEST_INSTALLER_EXIT");
    return code.empty() ? 0 : static_cast<int>(std::wcstol(code.c_str(), nullptr, 10));
}
