// Shows what the service's start through the shell hands to ShellExecuteExW, the call that shows
// the consent prompt for administrator rights (Wine has no such prompt): it runs the service's own
// code (src/platform/win32/shell_execute.cpp) with a recorder in place of ShellExecuteExW, and
// prints one JSON line of what the recorder saw during the call: whether the owner window given
// is a window of this process, shown and in the foreground, the flags of the call, and whether
// the window is gone after it. The first argument "fail" makes the recorded call fail as a
// declined prompt does, and the line then carries the error the service got back.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/shell_execute.h"

namespace {

struct Seen {
    HWND owner = nullptr;
    bool window = false;
    bool ours = false;
    bool visible = false;
    bool foreground = false;
    ULONG mask = 0;
};

Seen seen;
bool failing = false;

BOOL WINAPI recordStart(SHELLEXECUTEINFOW* info) {
    seen.owner = info->hwnd;
    seen.window = ::IsWindow(info->hwnd) != FALSE;
    DWORD process = 0;
    if (seen.window) {
        ::GetWindowThreadProcessId(info->hwnd, &process);
    }
    seen.ours = process == ::GetCurrentProcessId();
    seen.visible = ::IsWindowVisible(info->hwnd) != FALSE;
    seen.foreground = seen.window && ::GetForegroundWindow() == info->hwnd;
    seen.mask = info->fMask;
    if (failing) {
        ::SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    return TRUE;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    failing = argc > 1 && std::wstring(argv[1]) == L"fail";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = L"C:\\setup.exe";
    info.nShow = SW_SHOWNORMAL;
    const DWORD error = launcher::platform::win32::shellExecuteInFront(info, recordStart);
    std::printf(
        "{\"error\": %lu, \"window\": %s, \"ours\": %s, \"visible\": %s, "
        "\"foreground\": %s, \"noAsync\": %s, \"noErrorUi\": %s, \"keepsProcess\": %s, "
        "\"destroyed\": %s}\n",
        static_cast<unsigned long>(error), flag(seen.window), flag(seen.ours), flag(seen.visible),
        flag(seen.foreground), flag((seen.mask & SEE_MASK_NOASYNC) != 0),
        flag((seen.mask & SEE_MASK_FLAG_NO_UI) != 0),
        flag((seen.mask & SEE_MASK_NOCLOSEPROCESS) != 0),
        flag(seen.owner != nullptr && !::IsWindow(seen.owner)));
    return 0;
}
