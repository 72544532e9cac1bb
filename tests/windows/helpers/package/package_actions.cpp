// Custom actions of the test package (package.wxs), a Windows Installer package that the download
// tests under Wine build with wixl and sign. Like the stand-in installer program, it is told what
// to do by the environment it inherits from the service through msiexec:
// LAUNCHER_TEST_INSTALLER_MARKER names a file to which Report appends the line "ran";
// LAUNCHER_TEST_INSTALLER_REPORT names a file to which it appends one JSON line saying whether
// another program could have replaced the package file while msiexec installs it (it tries to
// rename the file, and to open it for writing). LAUNCHER_TEST_INSTALLER_EXIT chooses the end of
// the installation in the package's sequence: 1602 runs Cancel (the user left), 1603 runs Fail,
// 3010 schedules a restart; anything else installs the payload into the folder named by
// LAUNCHER_TEST_PACKAGE_FOLDER.
#include <windows.h>
// After windows.h:
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "../environment_value.h"

namespace {

std::wstring property(MSIHANDLE install, const wchar_t* name) {
    wchar_t value[MAX_PATH * 4];
    DWORD size = sizeof value / sizeof value[0];
    if (::MsiGetPropertyW(install, name, value, &size) != ERROR_SUCCESS) {
        return {};
    }
    return std::wstring(value, size);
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

// Tries what another program would do to swap the package while it is installed.
std::string report(const std::wstring& package) {
    const std::wstring moved = package + L".moved";
    const bool renamed = ::MoveFileExW(package.c_str(), moved.c_str(), 0) != 0;
    if (renamed) {
        ::MoveFileExW(moved.c_str(), package.c_str(), 0);
    }
    HANDLE writer = ::CreateFileW(package.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool writable = writer != INVALID_HANDLE_VALUE;
    if (writable) {
        ::CloseHandle(writer);
    }
    auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    return "{\"renamed\": " + flag(renamed) + ", \"writable\": " + flag(writable) + "}\n";
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall Report(MSIHANDLE install) {
    const std::wstring marker = environmentValue(L"LAUNCHER_TEST_INSTALLER_MARKER");
    if (!marker.empty() && !appendTo(marker, "ran\n")) {
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring reportFile = environmentValue(L"LAUNCHER_TEST_INSTALLER_REPORT");
    const std::wstring package = property(install, L"OriginalDatabase");
    if (!reportFile.empty() && (package.empty() || !appendTo(reportFile, report(package)))) {
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall Cancel(MSIHANDLE) {
    return ERROR_INSTALL_USEREXIT;
}

extern "C" __declspec(dllexport) UINT __stdcall Fail(MSIHANDLE) {
    return ERROR_INSTALL_FAILURE;
}
