// Drives the service's tray window as the desktop would: `tray_driver click` chooses the Quit
// menu entry, `close` destroys the window, `logoff` announces the end of the user's logon.
// Waits for the window up to the seconds given as second argument (default 30); exit status 0
// once the message was delivered, 2 when no window appeared.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const wchar_t* kWindowClass = L"VeltraneLauncherServiceTray";
constexpr WPARAM kMenuEntryId = 1;

HWND findTrayWindow() {
    if (HWND window = ::FindWindowW(kWindowClass, nullptr); window != nullptr) {
        return window;
    }
    return ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: tray_driver click|close|logoff [seconds]\n");
        return 64;
    }
    const int tries = argc == 3 ? std::atoi(argv[2]) * 10 : 300;
    HWND window = nullptr;
    for (int i = 0; i <= tries && window == nullptr; ++i) {
        window = findTrayWindow();
        if (window == nullptr) {
            ::Sleep(100);
        }
    }
    if (window == nullptr) {
        std::fprintf(stderr, "no tray window\n");
        return 2;
    }
    if (std::strcmp(argv[1], "click") == 0) {
        ::PostMessageW(window, WM_COMMAND, kMenuEntryId, 0);
    } else if (std::strcmp(argv[1], "close") == 0) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    } else if (std::strcmp(argv[1], "logoff") == 0) {
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                              nullptr);
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                              nullptr);
    } else {
        std::fprintf(stderr, "unknown action %s\n", argv[1]);
        return 64;
    }
    return 0;
}
