#include "platform/desktop.h"

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_journal.h"
#include "platform/diagnostics.h"
#include "platform/thread.h"
#include "platform/user_env.h"
#include "platform/win32/toast.h"
#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::toUtf8;
using win32::toWide;

namespace {

// ---- The desktop journal: when LAUNCHER_SERVICE_DESKTOP_LOG is set it replaces the desktop.

std::optional<std::string> journalPath() {
    return journal::configuredPath();
}

// With LAUNCHER_SERVICE_SYSTEM_TOASTS=1 toasts go to the system's toast manager even while the
// journal stands in for the rest of the desktop: the real toasts (their layout, buttons and icon)
// can be watched while the tray and the questions are driven through the journal.
bool systemToasts() {
    return getEnv("LAUNCHER_SERVICE_SYSTEM_TOASTS").value_or("") == "1";
}

// ---- The notification-area icon.

constexpr UINT kTrayCallback = WM_APP + 1;  // mouse events on the icon
constexpr UINT kTrayRefresh = WM_APP + 2;   // icon, tooltip or menu changed
constexpr UINT kMenuEntryId = 1;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kWindowClass = L"VeltraneLauncherServiceTray";

// Everything the tray shows; guarded by `mutex`. The window itself is used only on the main
// thread; other threads post to it.
struct TrayState {
    std::mutex mutex;
    std::condition_variable clicked;
    HWND window = nullptr;
    bool quitRequested = false;
    HICON icon = nullptr;
    std::size_t iconBytes = 0;
    std::wstring tooltip;
    std::wstring menuTitle;
    std::string menuTitleUtf8;
    std::string tooltipUtf8;
    bool waitingForClick = false;
    std::uint64_t clicks = 0;
    // Main thread only:
    bool iconAdded = false;
    bool version4 = false;  // the shell accepted NOTIFYICON_VERSION_4 for the icon
    UINT taskbarCreated = 0;
    TrayCallbacks callbacks;
    bool exitReported = false;
};

TrayState& tray() {
    static TrayState state;
    return state;
}

void reportTrayFailure(const std::string& what, DWORD error) {
    reportDiagnostic("Notification-area icon: " + win32::failureText(what, error),
                     DiagnosticKind::Error);
}

// The program's icon (resource 1) at the small-icon size of the current scaling, drawn from
// the image made for that size rather than scaled from another. LoadIconMetric exists only in
// version 6 of the common controls, which the manifest asks for; without it the icon is loaded
// at the system's small-icon size.
HICON loadProgramIcon() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    using LoadIconMetricFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, HICON*);
    if (HMODULE controls = ::LoadLibraryW(L"comctl32.dll"); controls != nullptr) {
        const auto load = reinterpret_cast<LoadIconMetricFn>(
            reinterpret_cast<void*>(::GetProcAddress(controls, "LoadIconMetric")));
        HICON icon = nullptr;
        if (load != nullptr && SUCCEEDED(load(instance, MAKEINTRESOURCEW(1), LIM_SMALL, &icon))) {
            return icon;
        }
    }
    return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                           ::GetSystemMetrics(SM_CXSMICON),
                                           ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
}

void journalTray(const std::string& path) {
    auto& state = tray();
    std::size_t iconBytes = 0;
    std::string tooltip;
    std::vector<std::string> menu;
    {
        std::lock_guard lock(state.mutex);
        iconBytes = state.iconBytes;
        tooltip = state.tooltipUtf8;
        if (!state.menuTitleUtf8.empty()) {
            menu.push_back(state.menuTitleUtf8);
        }
    }
    if (Status s = journal::recordTray(path, iconBytes, tooltip, menu); !s) {
        reportDiagnostic("Notification-area icon: " + s.error().text, DiagnosticKind::Error);
    }
}

// Adds or updates the icon from the current state. Main thread.
void applyTrayState(HWND window) {
    auto& state = tray();
    if (journalPath()) {
        return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallback;
    {
        std::lock_guard lock(state.mutex);
        if (state.icon != nullptr) {
            data.uFlags |= NIF_ICON;
            data.hIcon = state.icon;
        }
        wcsncpy_s(data.szTip, std::size(data.szTip), state.tooltip.c_str(), _TRUNCATE);
    }
    if (!state.iconAdded) {
        // At logon the shell may take longer to answer than Shell_NotifyIcon waits and report a
        // failure for an icon it then adds all the same: an icon that can be modified is there.
        if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
            const DWORD error = ::GetLastError();
            if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) {
                reportTrayFailure("add", error);
                return;
            }
        }
        state.iconAdded = true;
        data.uVersion = NOTIFYICON_VERSION_4;
        state.version4 = ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
        return;
    }
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) {
        reportTrayFailure("modify", ::GetLastError());
    }
}

// Takes the icon off the notification area; any thread.
void deleteShellIcon(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

void removeTrayIcon(HWND window) {
    auto& state = tray();
    if (!state.iconAdded) {
        return;
    }
    deleteShellIcon(window);
    state.iconAdded = false;
}

void reportExit(HWND window) {
    auto& state = tray();
    removeTrayIcon(window);
    if (!state.exitReported) {
        state.exitReported = true;
        if (state.callbacks.onExit) {
            state.callbacks.onExit();
        }
    }
}

void deliverClick() {
    auto& state = tray();
    std::lock_guard lock(state.mutex);
    // A click counts only while somebody waits for one.
    if (state.waitingForClick) {
        state.waitingForClick = false;
        ++state.clicks;
        state.clicked.notify_all();
    }
}

void showMenu(HWND window, POINT at) {
    std::wstring title;
    {
        std::lock_guard lock(tray().mutex);
        title = tray().menuTitle;
    }
    if (title.empty()) {
        return;
    }
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    ::AppendMenuW(menu, MF_STRING, kMenuEntryId, title.c_str());
    // The window must be in the foreground, or the menu does not close when clicked elsewhere.
    ::SetForegroundWindow(window);
    const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, window, nullptr));
    // A message after the menu, as Windows documents for menus of notification-area icons:
    // without it the menu, opened again, closes at once.
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (chosen == kMenuEntryId) {
        deliverClick();
    }
}

LRESULT CALLBACK trayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = tray();
    if (state.taskbarCreated != 0 && message == state.taskbarCreated) {
        // Explorer restarted: the old icon is gone and must be added again, drawn for the
        // display scaling of now.
        state.iconAdded = false;
        if (HICON icon = loadProgramIcon(); icon != nullptr) {
            std::lock_guard lock(state.mutex);
            if (state.icon != nullptr) {
                ::DestroyIcon(state.icon);
                state.icon = icon;
            } else {
                ::DestroyIcon(icon);
            }
        }
        applyTrayState(window);
        return 0;
    }
    switch (message) {
        case kTrayRefresh:
            applyTrayState(window);
            return 0;
        case kTrayCallback: {
            const UINT event = LOWORD(lParam);
            // Version 4 follows each click with a notification of its own (NIN_SELECT after the
            // left button, WM_CONTEXTMENU after the right one); answering both the button and its
            // notification would open the menu twice for one click.
            const bool opensMenu = state.version4 ? event == NIN_SELECT || event == NIN_KEYSELECT ||
                                                        event == WM_CONTEXTMENU
                                                  : event == WM_LBUTTONUP || event == WM_RBUTTONUP;
            if (opensMenu) {
                // Version 4 names where the menu belongs, which is not the mouse pointer when
                // the icon was chosen with the keyboard.
                POINT at{};
                if (state.version4) {
                    at = {GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)};
                } else {
                    ::GetCursorPos(&at);
                }
                showMenu(window, at);
            }
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kMenuEntryId) {
                deliverClick();
            }
            return 0;
        case WM_ENDSESSION:
            // The user's logon ends: the icon goes and the exit callback runs; Windows ends the
            // process itself. The Restart Manager (an installer replacing the program) instead
            // waits for the program to end on its own.
            if (wParam != FALSE) {
                reportExit(window);
                if ((lParam & ENDSESSION_CLOSEAPP) != 0) {
                    ::DestroyWindow(window);
                }
            }
            return 0;
        case WM_CLOSE:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            reportExit(window);
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The tray's window, or null while it has none.
HWND trayWindow() {
    auto& state = tray();
    std::lock_guard lock(state.mutex);
    return state.window;
}

// Shows a change: in the journal at once, on the real icon through the tray's own thread.
void postRefresh() {
    if (auto journal = journalPath()) {
        journalTray(*journal);
        return;
    }
    const HWND window = trayWindow();
    if (window != nullptr) {
        ::PostMessageW(window, kTrayRefresh, 0, 0);
    }
}

}  // namespace

Status showToast(std::string_view appId, std::string_view title, std::string_view message,
                 std::span<const ToastAction> actions) {
    if (auto path = journalPath(); path && !systemToasts()) {
        return journal::recordToast(*path, appId, title, message, actions);
    }
    return win32::showSystemToast(appId, title, message, actions);
}

DialogAnswer askYesNo(std::string_view title, std::string_view text, bool defaultYes) {
    if (auto path = journalPath()) {
        return journal::recordDialog(*path, title, text, defaultYes);
    }
    const int chosen = ::MessageBoxW(nullptr, toWide(text).c_str(), toWide(title).c_str(),
                                     MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST |
                                         (defaultYes ? MB_DEFBUTTON1 : MB_DEFBUTTON2));
    switch (chosen) {
        case IDYES:
            return DialogAnswer::Yes;
        case IDNO:
            return DialogAnswer::No;
        default:
            return DialogAnswer::Unavailable;
    }
}

void runTray(TrayCallbacks callbacks) {
    auto& state = tray();
    state.callbacks = std::move(callbacks);
    state.taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = trayWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);
    // A hidden top-level window rather than a message-only one: only top-level windows receive
    // the broadcasts the tray depends on (TaskbarCreated, WM_ENDSESSION). Where no desktop
    // exists for it, a message-only window still carries the loop, the menu command and quit.
    HWND window =
        ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Veltrane Launcher Service", WS_POPUP, 0,
                          0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        window = ::CreateWindowExW(0, kWindowClass, L"Veltrane Launcher Service", 0, 0, 0, 0, 0,
                                   HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    }
    if (window == nullptr) {
        // Without any window the icon cannot exist; the service still serves until asked to
        // quit.
        reportTrayFailure("create window", ::GetLastError());
        if (state.callbacks.onReady) {
            (void)startDetachedThread(state.callbacks.onReady);
        }
        std::unique_lock lock(state.mutex);
        state.clicked.wait(lock, [&] { return state.quitRequested; });
        lock.unlock();
        if (state.callbacks.onExit) {
            state.callbacks.onExit();
        }
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        state.window = window;
        if (state.quitRequested) {
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
    }
    // The journal records changes only; the real icon is added at once and filled in later.
    if (!journalPath()) {
        applyTrayState(window);
    }
    if (state.callbacks.onReady) {
        (void)startDetachedThread(state.callbacks.onReady);
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    std::lock_guard lock(state.mutex);
    state.window = nullptr;
}

void setTrayIcon(std::span<const std::byte> icoBytes) {
    auto& state = tray();
    // The bytes are those of the program's icon resource (see launcherIcon), which is loaded as
    // the system draws it at the current scaling; the journal needs only their size.
    HICON icon = nullptr;
    if (!journalPath()) {
        icon = loadProgramIcon();
        if (icon == nullptr) {
            reportDiagnostic("Notification-area icon: the icon image cannot be read",
                             DiagnosticKind::Error);
        }
    }
    {
        std::lock_guard lock(state.mutex);
        if (state.icon != nullptr) {
            ::DestroyIcon(state.icon);
        }
        state.icon = icon;
        state.iconBytes = icoBytes.size();
    }
    postRefresh();
}

void setTrayTooltip(std::string_view tooltip) {
    auto& state = tray();
    {
        std::lock_guard lock(state.mutex);
        state.tooltipUtf8 = std::string(tooltip);
        state.tooltip = toWide(tooltip);
    }
    postRefresh();
}

void addTrayMenuEntry(std::string_view title, std::string_view /*tooltip*/) {
    auto& state = tray();
    {
        std::lock_guard lock(state.mutex);
        state.menuTitleUtf8 = std::string(title);
        state.menuTitle = toWide(title);
    }
    postRefresh();
}

void waitForTrayMenuClick() {
    auto& state = tray();
    std::unique_lock lock(state.mutex);
    state.waitingForClick = true;
    const std::uint64_t before = state.clicks;
    state.clicked.wait(lock, [&] { return state.clicks != before; });
}

void removeTrayIconAtExit() {
    if (journalPath()) {
        return;
    }
    const HWND window = trayWindow();
    // The process ends without the tray's own thread: Explorer would keep showing the icon
    // until the mouse passes over it.
    if (window != nullptr) {
        deleteShellIcon(window);
    }
}

void quitTray() {
    auto& state = tray();
    if (auto path = journalPath()) {
        bool running = false;
        {
            std::lock_guard lock(state.mutex);
            running = state.window != nullptr;
        }
        if (running) {
            (void)journal::recordTrayQuit(*path);
        }
    }
    std::lock_guard lock(state.mutex);
    state.quitRequested = true;
    state.clicked.notify_all();
    if (state.window != nullptr) {
        // The process may end before the tray's own thread gets to the close: the icon goes
        // now, or Explorer would keep showing it until the mouse passes over it.
        if (!journalPath()) {
            deleteShellIcon(state.window);
        }
        ::PostMessageW(state.window, WM_CLOSE, 0, 0);
    }
}

}  // namespace launcher::platform
