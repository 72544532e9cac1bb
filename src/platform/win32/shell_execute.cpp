#include "platform/win32/shell_execute.h"

// After windows.h:
#include <objbase.h>

namespace launcher::platform::win32 {

namespace {

constexpr wchar_t kOwnerClass[] = L"LauncherServicePromptOwner";

ATOM ownerClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kOwnerClass;
        return ::RegisterClassExW(&windowClass);
    }();
    return atom;
}

// A window of no size in the middle of the primary screen (the prompt is centred on its owner),
// shown so that it can take the foreground, and with no taskbar button of its own.
class PromptOwner {
  public:
    PromptOwner() {
        if (ownerClass() == 0) {
            return;
        }
        const int x = ::GetSystemMetrics(SM_CXSCREEN) / 2;
        const int y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
        window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kOwnerClass, L"", WS_POPUP, x, y, 0, 0,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (window_ == nullptr) {
            return;
        }
        ::ShowWindow(window_, SW_SHOWNORMAL);
        // Succeeds while this process holds the foreground right: it was started by the
        // foreground program, or that program allowed it (AllowSetForegroundWindow). Without
        // the right the prompt still has its owner, and Windows flashes it instead.
        (void)::SetForegroundWindow(window_);
    }
    ~PromptOwner() {
        if (window_ != nullptr) {
            ::DestroyWindow(window_);
        }
    }
    PromptOwner(const PromptOwner&) = delete;
    PromptOwner& operator=(const PromptOwner&) = delete;

    HWND window() const { return window_; }

  private:
    HWND window_ = nullptr;
};

}  // namespace

DWORD shellExecute(SHELLEXECUTEINFOW& info, ShellExecuteCall call) {
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL ok = call(&info);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return error;
}

DWORD shellExecuteInFront(SHELLEXECUTEINFOW& info, ShellExecuteCall call) {
    const PromptOwner owner;
    info.hwnd = owner.window();
    // The owner lives only as long as this call: the start must be complete when it returns.
    // Failures are reported by the caller, never by a message box of the shell's.
    info.fMask |= SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    const DWORD error = shellExecute(info, call);
    info.hwnd = nullptr;
    return error;
}

}  // namespace launcher::platform::win32
