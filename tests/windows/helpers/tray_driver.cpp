// Drives the service's tray window and its question dialog as the desktop and the user would.
//
//   tray_driver ACTION [SECONDS]
//
// `click` chooses the Quit menu entry, `close` destroys the tray window, `logoff` announces the
// end of the user's logon, `closeapp` asks the program to end as the Restart Manager does (an
// installer that replaces it), `icon` asks the notification area whether the service's icon is
// there (exit status 1 when it is not), `noicon` waits until the notification area shows no icon
// at all (exit status 3 when one stays; needs no tray window). `left` and `right` click the icon
// with that mouse button, write "menus: N" with the number of menus that opened, choose the menu's
// entry with the mouse, and end once no menu is open. `yes` and `no` press that button of the open
// question dialog, `enter` presses the Return key in it; each first writes to standard output
// (UTF-8) one line per text of the dialog and a last line "default: yes", "default: no" or
// "default: none" for its default button, and ends once the dialog has closed. Waits up to SECONDS
// (default 30) for the window or the dialog; exit status 0 once the message was delivered, 2 when
// no window, icon, menu or dialog appeared, 3 when a menu, the dialog or an icon did not go, 64 for
// a wrong command line.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kWindowClass = L"VeltraneLauncherServiceTray";
constexpr WPARAM kMenuEntryId = 1;
constexpr UINT kIconId = 1;
// The question dialog is a message box: the system's dialog class, found by its title.
constexpr const wchar_t* kDialogClass = L"#32770";
constexpr const wchar_t* kDialogTitle = L"Launcher Service 2.0";

HWND findTrayWindow() {
    if (HWND window = ::FindWindowW(kWindowClass, nullptr); window != nullptr) {
        return window;
    }
    return ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
}

HWND findDialog() {
    return ::FindWindowW(kDialogClass, kDialogTitle);
}

template <typename Find>
HWND waitFor(Find find, int seconds) {
    for (int i = 0; i <= seconds * 10; ++i) {
        if (HWND window = find(); window != nullptr) {
            return window;
        }
        ::Sleep(100);
    }
    return nullptr;
}

void printUtf8Line(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
}

// The window's text, asked of its owner: the control belongs to another process.
std::wstring windowText(HWND window) {
    wchar_t buffer[1024] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                          SMTO_BLOCK, 5000, &copied);
    return buffer;
}

BOOL CALLBACK printStaticText(HWND child, LPARAM /*unused*/) {
    wchar_t className[64] = {};
    ::GetClassNameW(child, className, static_cast<int>(std::size(className)));
    if (::lstrcmpiW(className, L"Static") == 0) {
        if (std::wstring text = windowText(child); !text.empty()) {
            printUtf8Line(text);
        }
    }
    return TRUE;
}

// The button that Return presses carries the default push-button style.
bool isDefault(HWND dialog, int button) {
    HWND control = ::GetDlgItem(dialog, button);
    return control != nullptr &&
           (::GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

constexpr int kEnterKey = 0;

int answerDialog(int button, int seconds) {
    HWND dialog = waitFor(findDialog, seconds);
    if (dialog == nullptr) {
        std::fprintf(stderr, "no question dialog\n");
        return 2;
    }
    ::EnumChildWindows(dialog, printStaticText, 0);
    std::printf("default: %s\n", isDefault(dialog, IDYES)  ? "yes"
                                 : isDefault(dialog, IDNO) ? "no"
                                                           : "none");
    std::fflush(stdout);
    if (button == kEnterKey) {
        // The key goes to the control that has the focus; the dialog's own loop turns Return
        // into the default button's command, as when the user presses it.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) ||
            info.hwndFocus == nullptr) {
            std::fprintf(stderr, "nothing in the dialog has the focus\n");
            return 2;
        }
        ::PostMessageW(info.hwndFocus, WM_KEYDOWN, VK_RETURN, 1);
        ::PostMessageW(info.hwndFocus, WM_KEYUP, VK_RETURN, 0xC0000001);
    } else {
        HWND control = ::GetDlgItem(dialog, button);
        if (control == nullptr) {
            std::fprintf(stderr, "the dialog has no such button\n");
            return 2;
        }
        // As a mouse click on the button does: the dialog ends with that button's answer.
        ::SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_BLOCK, 5000, nullptr);
    }
    if (waitFor([dialog] { return ::IsWindow(dialog) ? nullptr : dialog; }, seconds) == nullptr) {
        std::fprintf(stderr, "the dialog stays open\n");
        return 3;
    }
    return 0;
}

// NIM_MODIFY without anything to change succeeds only for an icon the notification area has.
int iconShown(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) ? 0 : 1;
}

// Without a notification area on the X display, Wine draws one in a window of its own, each icon
// a child window there (Wine has no Shell_NotifyIconGetRect to find it otherwise).
HWND findIconWindow() {
    HWND area = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
    return area == nullptr ? nullptr
                           : ::FindWindowExW(area, nullptr, L"__winex11_tray_icon", nullptr);
}

POINT centre(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// A mouse click as the user makes it: the system delivers it to whatever window is there.
void clickAt(POINT at, bool right) {
    ::SetCursorPos(at.x, at.y);
    INPUT input[2] = {};
    input[0].type = INPUT_MOUSE;
    input[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    input[1].type = INPUT_MOUSE;
    input[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    ::SendInput(2, input, sizeof(INPUT));
}

BOOL CALLBACK collectMenu(HWND window, LPARAM menus) {
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (std::wcscmp(className, L"#32768") == 0 && ::IsWindowVisible(window)) {
        reinterpret_cast<std::vector<HWND>*>(menus)->push_back(window);
    }
    return TRUE;
}

// The open pop-up menus, the topmost first.
std::vector<HWND> openMenus() {
    std::vector<HWND> menus;
    ::EnumWindows(collectMenu, reinterpret_cast<LPARAM>(&menus));
    return menus;
}

HWND topMenu() {
    const auto menus = openMenus();
    return menus.empty() ? nullptr : menus.front();
}

int clickIcon(bool right, int seconds) {
    HWND icon = waitFor(findIconWindow, seconds);
    if (icon == nullptr) {
        std::fprintf(stderr, "no icon in the notification area\n");
        return 2;
    }
    clickAt(centre(icon), right);
    if (waitFor(topMenu, seconds) == nullptr) {
        std::fprintf(stderr, "no menu\n");
        return 2;
    }
    // The shell follows a click with further notifications, waiting up to a second for each to
    // be handled; a second menu for the same click would be open by now.
    ::Sleep(2500);
    HWND menu = topMenu();
    std::printf("menus: %zu\n", openMenus().size());
    std::fflush(stdout);
    if (menu == nullptr) {
        std::fprintf(stderr, "the menu closed by itself\n");
        return 2;
    }
    // The menu has its one entry: choose it.
    clickAt(centre(menu), false);
    if (waitFor([] { return topMenu() == nullptr ? ::GetDesktopWindow() : nullptr; }, seconds) ==
        nullptr) {
        std::fprintf(stderr, "a menu stays open\n");
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(
            stderr,
            "usage: tray_driver click|close|logoff|closeapp|icon|noicon|left|right|yes|no|enter "
            "[seconds]\n");
        return 64;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string action = argv[1];
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 30;
    if (action == "left" || action == "right") {
        return clickIcon(action == "right", seconds);
    }
    if (action == "yes" || action == "no" || action == "enter") {
        return answerDialog(action == "yes" ? IDYES : action == "no" ? IDNO : kEnterKey, seconds);
    }
    if (action == "noicon") {
        const bool gone =
            waitFor([] { return findIconWindow() == nullptr ? ::GetDesktopWindow() : nullptr; },
                    seconds) != nullptr;
        if (!gone) {
            std::fprintf(stderr, "an icon stays in the notification area\n");
        }
        return gone ? 0 : 3;
    }
    HWND window = waitFor(findTrayWindow, seconds);
    if (window == nullptr) {
        std::fprintf(stderr, "no tray window\n");
        return 2;
    }
    if (action == "click") {
        ::PostMessageW(window, WM_COMMAND, kMenuEntryId, 0);
    } else if (action == "close") {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    } else if (action == "logoff") {
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                              nullptr);
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                              nullptr);
    } else if (action == "closeapp") {
        // The Restart Manager's request: the session goes on, only this program is to end.
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_BLOCK, 5000,
                              nullptr);
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_BLOCK, 5000,
                              nullptr);
    } else if (action == "icon") {
        return iconShown(window);
    } else {
        std::fprintf(stderr, "unknown action %s\n", argv[1]);
        return 64;
    }
    return 0;
}
