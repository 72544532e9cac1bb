// The steps of the setup program that NSIS cannot take by itself without third-party plugins.
// The setup unpacks this helper into its temporary folder and runs it:
//
//   setup-helper stop PROGRAM                  ends every running service started from PROGRAM
//   setup-helper start PROGRAM                 starts PROGRAM as the user of the desktop
//   setup-helper shortcut LINK PROGRAM APPID   writes a shortcut to PROGRAM carrying the
//                                              application ID that the toasts are shown under
//   setup-helper remove-after PID PATH...      once process PID has ended (at most a minute),
//                                              deletes each PATH: a file, or an empty folder
//
// `remove-after` serves the uninstaller run in place (`uninstall.exe /S _?=FOLDER`, the form
// that waits and reports its exit status): it cannot delete its own file and folder itself.
//
// Exit status: `stop` 0 when none was running, 1 when a running service ended, 2 when one is
// still running after 30 seconds; `start`, `shortcut` and `remove-after` 0 when done, 1 when
// not; 64 for a wrong command line. A reason for a failure goes to standard error.
#include <windows.h>
// After windows.h:
#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <propsys.h>
#include <restartmanager.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The service's tray window (src/platform/win32/desktop.cpp): closing it ends the service after
// its quit line, as at the end of the user's logon.
constexpr const wchar_t* kTrayWindowClass = L"VeltraneLauncherServiceTray";
constexpr DWORD kStopWaitMillis = 30000;

// System.AppUserModel.ID, the property Windows reads a shortcut's application ID from.
constexpr PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
// The browser service of the desktop window, through which the shell's own objects are reached.
constexpr GUID kTopLevelBrowser = {
    0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};

template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

void fail(const wchar_t* what, DWORD code) {
    std::fwprintf(stderr, L"setup-helper: %ls failed (0x%08lx)\n", what,
                  static_cast<unsigned long>(code));
}

bool samePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring imageOf(DWORD processId) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    wchar_t buffer[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(buffer));
    const bool ok = ::QueryFullProcessImageNameW(process, 0, buffer, &size) != FALSE;
    ::CloseHandle(process);
    return ok ? std::wstring(buffer, size) : std::wstring();
}

// The tray windows of services started from `program`, top-level and message-only ones.
std::vector<HWND> trayWindows(const std::wstring& program) {
    std::vector<HWND> found;
    for (HWND parent : {static_cast<HWND>(nullptr), HWND_MESSAGE}) {
        HWND window = nullptr;
        while ((window = ::FindWindowExW(parent, window, kTrayWindowClass, nullptr)) != nullptr) {
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            if (samePath(imageOf(processId), program)) {
                found.push_back(window);
            }
        }
    }
    return found;
}

// Whether a running program holds the file: Windows refuses to open a running image for
// writing.
bool inUse(const std::wstring& program) {
    HANDLE file = ::CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    ::CloseHandle(file);
    return false;
}

void keepProcess(std::vector<HANDLE>& processes, DWORD processId) {
    if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId); process != nullptr) {
        processes.push_back(process);
    }
}

// The Restart Manager reaches the service in every session of the machine (another user's
// too) and asks it to end as Windows does for an installer: WM_QUERYENDSESSION and WM_ENDSESSION
// with ENDSESSION_CLOSEAPP, which the service answers by ending. Gives the number of processes
// it found holding the file.
unsigned askRestartManager(const std::wstring& program, std::vector<HANDLE>& processes) {
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return 0;
    }
    unsigned count = 0;
    LPCWSTR files[] = {program.c_str()};
    if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        UINT needed = 0;
        UINT size = 0;
        DWORD reasons = 0;
        std::vector<RM_PROCESS_INFO> list;
        DWORD status = ERROR_MORE_DATA;
        // The list may grow between two calls; a few rounds settle it.
        for (int round = 0; round < 5 && status == ERROR_MORE_DATA; ++round) {
            list.resize(needed);
            size = needed;
            status = ::RmGetList(session, &needed, &size, list.data(), &reasons);
        }
        if (status == ERROR_SUCCESS) {
            for (UINT i = 0; i < size; ++i) {
                keepProcess(processes, list[i].Process.dwProcessId);
            }
            count = size;
        }
        if (count > 0) {
            ::RmShutdown(session, 0, nullptr);
        }
    }
    ::RmEndSession(session);
    return count;
}

int stop(const std::wstring& program) {
    std::vector<HANDLE> processes;
    bool wasRunning = inUse(program);
    wasRunning = askRestartManager(program, processes) > 0 || wasRunning;
    // The tray window's close message: the Restart Manager may be missing or find nothing (a
    // system without it, a service whose file it was not told of); it reaches this session only.
    for (HWND window : trayWindows(program)) {
        wasRunning = true;
        DWORD processId = 0;
        ::GetWindowThreadProcessId(window, &processId);
        keepProcess(processes, processId);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    const ULONGLONG deadline = ::GetTickCount64() + kStopWaitMillis;
    bool ended = true;
    for (HANDLE process : processes) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        ended = ::WaitForSingleObject(process, left) == WAIT_OBJECT_0 && ended;
        ::CloseHandle(process);
    }
    while (inUse(program) || !trayWindows(program).empty()) {
        if (::GetTickCount64() >= deadline) {
            ended = false;
            break;
        }
        ::Sleep(100);
    }
    if (!ended) {
        std::fwprintf(stderr, L"setup-helper: %ls is still running\n", program.c_str());
        return 2;
    }
    return wasRunning ? 1 : 0;
}

bool isLocalSystem() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    bool system = false;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        system = ::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid,
                                  WinLocalSystemSid) != FALSE;
    }
    ::CloseHandle(token);
    return system;
}

// Asks the desktop's own shell process to start the program: it runs with the token of the user
// who is logged on, not with the setup's administrator token, as when the user starts it.
HRESULT startThroughDesktop(const std::wstring& program) {
    Com<IShellWindows> windows;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_IShellWindows, windows.out());
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT none{};
    ::VariantInit(&none);
    long desktopWindow = 0;
    Com<IDispatch> desktop;
    hr = windows->FindWindowSW(&none, &none, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                               &desktop.p);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    Com<IServiceProvider> services;
    Com<IShellBrowser> browser;
    Com<IShellView> view;
    Com<IDispatch> background;
    Com<IShellFolderViewDual> folderView;
    Com<IDispatch> application;
    Com<IShellDispatch2> shell;
    if (FAILED(hr = desktop->QueryInterface(IID_IServiceProvider, services.out())) ||
        FAILED(hr = services->QueryService(kTopLevelBrowser, IID_IShellBrowser, browser.out())) ||
        FAILED(hr = browser->QueryActiveShellView(&view.p)) ||
        FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out())) ||
        FAILED(hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.out())) ||
        FAILED(hr = folderView->get_Application(&application.p)) ||
        FAILED(hr = application->QueryInterface(IID_IShellDispatch2, shell.out()))) {
        return hr;
    }
    VARIANT show{};
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    BSTR file = ::SysAllocString(program.c_str());
    hr = shell->ShellExecute(file, none, none, none, show);
    ::SysFreeString(file);
    return hr;
}

int start(const std::wstring& program) {
    const HRESULT hr = startThroughDesktop(program);
    if (SUCCEEDED(hr)) {
        return 0;
    }
    // No shell desktop to ask (none runs in this session, or the system has none of its
    // objects). Under the system account that is a deployment without a user: the service then
    // starts at the next logon instead of in the system's own session.
    if (isLocalSystem()) {
        fail(L"start through the desktop", static_cast<DWORD>(hr));
        return 1;
    }
    std::fwprintf(stderr,
                  L"setup-helper: no desktop shell to start through (0x%08lx): started "
                  L"directly\n",
                  static_cast<unsigned long>(hr));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        fail(L"start", ::GetLastError());
        return 1;
    }
    return 0;
}

// Whether the saved shortcut gives the application ID back when the shell reads it.
bool carriesAppId(const std::wstring& link, const std::wstring& appId) {
    Com<IShellLinkW> shellLink;
    Com<IPersistFile> file;
    Com<IPropertyStore> properties;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  shellLink.out())) ||
        FAILED(shellLink->QueryInterface(IID_IPersistFile, file.out())) ||
        FAILED(file->Load(link.c_str(), STGM_READ)) ||
        FAILED(shellLink->QueryInterface(IID_IPropertyStore, properties.out()))) {
        return false;
    }
    PROPVARIANT value{};
    if (FAILED(properties->GetValue(kAppUserModelId, &value))) {
        return false;
    }
    const bool same = value.vt == VT_LPWSTR && value.pwszVal != nullptr && appId == value.pwszVal;
    ::PropVariantClear(&value);
    return same;
}

void putU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The shortcut file's property-store block (the shell-link and property-store formats Windows
// documents) holding the one property System.AppUserModel.ID as a VT_LPWSTR text.
std::string appIdBlock(const std::wstring& appId) {
    const auto characters = static_cast<std::uint32_t>(appId.size() + 1);
    const std::uint32_t textBytes = (characters * 2 + 3) / 4 * 4;
    const std::uint32_t valueSize = 4 + 4 + 1 + 2 + 2 + 4 + textBytes;
    const std::uint32_t storageSize = 4 + 4 + 16 + valueSize + 4;
    std::string block;
    putU32(block, 8 + storageSize + 4);
    putU32(block, 0xA0000009);  // property-store block
    putU32(block, storageSize);
    putU32(block, 0x53505331);  // "1SPS"
    block.append(reinterpret_cast<const char*>(&kAppUserModelId.fmtid), 16);
    putU32(block, valueSize);
    putU32(block, kAppUserModelId.pid);
    block += '\0';
    block += std::string("\x1f\0\0\0", 4);  // VT_LPWSTR, padding
    putU32(block, characters);
    std::string text(textBytes, '\0');
    for (std::size_t i = 0; i < appId.size(); ++i) {
        text[2 * i] = static_cast<char>(appId[i] & 0xFF);
        text[2 * i + 1] = static_cast<char>((appId[i] >> 8) & 0xFF);
    }
    block += text;
    putU32(block, 0);  // end of the values
    putU32(block, 0);  // end of the storages
    return block;
}

// Adds the application ID's block to a saved shortcut, before the terminal block that ends
// every shortcut file.
bool addAppIdBlock(const std::wstring& link, const std::wstring& appId) {
    std::string content;
    if (FILE* in = ::_wfopen(link.c_str(), L"rb"); in != nullptr) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
            content.append(buffer, got);
        }
        std::fclose(in);
    }
    if (content.size() < 0x4C ||
        content.compare(content.size() - 4, 4, std::string(4, '\0')) != 0) {
        return false;
    }
    content.insert(content.size() - 4, appIdBlock(appId));
    FILE* out = ::_wfopen(link.c_str(), L"wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    return std::fclose(out) == 0 && written;
}

int shortcut(const std::wstring& link, const std::wstring& program, const std::wstring& appId) {
    Com<IShellLinkW> shellLink;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    shellLink.out());
    if (FAILED(hr)) {
        fail(L"shell link", static_cast<DWORD>(hr));
        return 1;
    }
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
    shellLink->SetPath(program.c_str());
    shellLink->SetWorkingDirectory(folder.c_str());
    shellLink->SetIconLocation(program.c_str(), 0);
    Com<IPropertyStore> properties;
    hr = shellLink->QueryInterface(IID_IPropertyStore, properties.out());
    if (SUCCEEDED(hr)) {
        PROPVARIANT value{};
        value.vt = VT_LPWSTR;
        value.pwszVal = const_cast<wchar_t*>(appId.c_str());
        hr = properties->SetValue(kAppUserModelId, value);
        if (SUCCEEDED(hr)) {
            hr = properties->Commit();
        }
    }
    if (FAILED(hr)) {
        fail(L"application ID of the shortcut", static_cast<DWORD>(hr));
        return 1;
    }
    Com<IPersistFile> file;
    hr = shellLink->QueryInterface(IID_IPersistFile, file.out());
    if (SUCCEEDED(hr)) {
        hr = file->Save(link.c_str(), TRUE);
    }
    if (FAILED(hr)) {
        fail(L"save of the shortcut", static_cast<DWORD>(hr));
        return 1;
    }
    // A shell that takes the property but does not save it (Wine's) gets the block written
    // into the file as Windows writes it.
    if (!carriesAppId(link, appId) && !addAppIdBlock(link, appId)) {
        fail(L"application ID block of the shortcut", ::GetLastError());
        return 1;
    }
    return 0;
}

int removeAfter(DWORD processId, const std::vector<std::wstring>& paths) {
    if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId); process != nullptr) {
        const bool ended = ::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
        ::CloseHandle(process);
        if (!ended) {
            fail(L"wait for the uninstaller", WAIT_TIMEOUT);
            return 1;
        }
    }
    int status = 0;
    for (const std::wstring& path : paths) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? ::RemoveDirectoryW(path.c_str()) != FALSE
                                 : ::DeleteFileW(path.c_str()) != FALSE;
        if (!removed && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            fail(path.c_str(), ::GetLastError());
            status = 1;
        }
    }
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring action = argc > 1 ? argv[1] : L"";
    if (action == L"stop" && argc == 3) {
        return stop(argv[2]);
    }
    if (action == L"remove-after" && argc >= 4) {
        return removeAfter(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)),
                           std::vector<std::wstring>(argv + 3, argv + argc));
    }
    const bool known = (action == L"start" && argc == 3) || (action == L"shortcut" && argc == 5);
    if (!known) {
        std::fwprintf(stderr,
                      L"usage: setup-helper stop PROGRAM | start PROGRAM | "
                      L"shortcut LINK PROGRAM APPID | remove-after PID PATH...\n");
        return 64;
    }
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        fail(L"COM", 0);
        return 1;
    }
    const int status = action == L"start" ? start(argv[2]) : shortcut(argv[2], argv[3], argv[4]);
    ::CoUninitialize();
    return status;
}
