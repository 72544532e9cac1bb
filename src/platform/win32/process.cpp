#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/user_env.h"
#include "platform/win32/installer_trust.h"
#include "platform/win32/shell_execute.h"
#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::commandLine;
using win32::failureText;
using win32::shellExecute;
using win32::systemProgram;
using win32::toWide;

namespace {

// CreateProcess's answer for a program whose manifest asks for administrator rights (740; the
// cross-compiler's headers do not name it).
constexpr DWORD kElevationRequired = 740;

// Starts a command line; the child inherits nothing but null standard streams. Hidden: a
// console program gets no console window (setx); tools and installers show as they are.
// Answers the process handle, or the error code of the failed start.
std::expected<HANDLE, DWORD> start(const std::wstring& application, std::wstring line,
                                   bool hidden) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nullIn = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE nullOut = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    info.StartupInfo.wShowWindow = hidden ? SW_HIDE : SW_SHOWNORMAL;
    info.StartupInfo.hStdInput = nullIn;
    info.StartupInfo.hStdOutput = nullOut;
    info.StartupInfo.hStdError = nullOut;

    // Only the two null handles are handed to the child, not every inheritable handle of the
    // service (listening sockets, log files).
    HANDLE handles[2] = {nullIn, nullOut};
    SIZE_T attributeSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeBuffer(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    bool haveList = false;
    if (nullIn != INVALID_HANDLE_VALUE && nullOut != INVALID_HANDLE_VALUE &&
        ::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
        haveList = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               handles, sizeof handles, nullptr, nullptr);
        if (haveList) {
            info.lpAttributeList = attributes;
        } else {
            ::DeleteProcThreadAttributeList(attributes);
        }
    }

    PROCESS_INFORMATION process{};
    const BOOL ok = ::CreateProcessW(application.empty() ? nullptr : application.c_str(),
                                     line.data(), nullptr, nullptr, haveList ? TRUE : FALSE,
                                     (hidden ? CREATE_NO_WINDOW : 0) | CREATE_UNICODE_ENVIRONMENT |
                                         (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                     nullptr, nullptr, &info.StartupInfo, &process);
    const DWORD error = ::GetLastError();
    if (haveList) {
        ::DeleteProcThreadAttributeList(attributes);
    }
    if (nullIn != INVALID_HANDLE_VALUE) {
        ::CloseHandle(nullIn);
    }
    if (nullOut != INVALID_HANDLE_VALUE) {
        ::CloseHandle(nullOut);
    }
    if (!ok) {
        return std::unexpected(error);
    }
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

// Starts the program without waiting and lets it go.
Status startDetached(const std::wstring& program, std::wstring line, const std::string& what,
                     bool hidden) {
    auto started = start(program, std::move(line), hidden);
    if (!started) {
        return fail(failureText(what, started.error()));
    }
    ::CloseHandle(*started);
    return {};
}

Result<int> waitForExit(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    const BOOL ok = ::GetExitCodeProcess(process, &code);
    const DWORD error = ::GetLastError();
    ::CloseHandle(process);
    if (!ok) {
        return fail(failureText("wait", error));
    }
    return static_cast<int>(code);
}

// Windows refuses CreateProcess with ERROR_ELEVATION_REQUIRED for a program whose manifest asks
// for administrator rights; a system without the elevation prompt (Wine) never does. So that
// the start through the shell can be exercised there as well, LAUNCHER_SERVICE_ELEVATION_REQUIRED
// may name an installer's file name (without folder) whose direct start is refused the same way
// (for a package, the start of msiexec for it). Unset, as it is outside the program's tests,
// nothing changes.
bool refusedAsNeedingElevation(const std::wstring& installer) {
    const std::wstring name = toWide(getEnv("LAUNCHER_SERVICE_ELEVATION_REQUIRED").value_or(""));
    if (name.empty()) {
        return false;
    }
    const auto slash = installer.find_last_of(L"\\/");
    const std::wstring_view file =
        std::wstring_view(installer).substr(slash == std::wstring::npos ? 0 : slash + 1);
    return ::CompareStringOrdinal(file.data(), static_cast<int>(file.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// Starts a program the way Explorer does, so that Windows asks the user for the administrator
// rights its manifest requests; the prompt is owned by a window of ours in the foreground.
// Answers the process handle to wait on.
Result<HANDLE> startThroughShell(const std::string& path, const std::wstring& program,
                                 const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle is kept to wait on.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (const DWORD error = win32::shellExecuteInFront(info); error != ERROR_SUCCESS) {
        if (error == ERROR_CANCELLED) {
            return fail("exec: " + path +
                        ": the installer needs administrator rights, and the request for them "
                        "was declined");
        }
        return fail(failureText("exec: " + path, error));
    }
    if (info.hProcess == nullptr) {
        return fail("exec: " + path + ": the shell started no process to wait for");
    }
    return info.hProcess;
}

// Opens the reference with the program its association names for "open", as the URL handler
// would, without waiting for that program.
Status openThroughShell(const std::string& target) {
    const std::wstring file = toWide(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The start is complete when the call returns: the calling thread may end right after.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (const DWORD error = shellExecute(info); error != ERROR_SUCCESS) {
        return fail(failureText("exec: shell", error));
    }
    return {};
}

}  // namespace

void restrictLibrarySearch() {
    // Before anything else can load a library. A failure leaves the standard search, which is
    // what a system without this call has; nothing else to do about it.
    (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    std::vector<std::string> arguments = win32::commandLineArguments(::GetCommandLineW());
    if (arguments.empty()) {
        arguments.assign(argv, argv + argc);
    }
    return arguments;
}

Status startProgram(const std::string& path, const std::vector<std::string>& arguments) {
    const std::wstring program = toWide(path);
    return startDetached(program, commandLine(program, arguments), "exec: " + path, false);
}

Result<VerifiedInstaller> verifyInstallerSignature(const std::string& path) {
    if (path.empty()) {
        return fail("exec: no command");
    }
    // The file is opened once, sharing reading only, and held by the answer until the installer
    // has ended.
    HANDLE file = ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(failureText("exec: " + path, ::GetLastError()));
    }
    VerifiedInstaller verified{path, false, {file, [](void* held) { ::CloseHandle(held); }}};
    auto trust = win32::verifyInstaller(path, file);
    if (!trust) {
        return std::unexpected(trust.error());
    }
    verified.revocationServerOffline = trust->revocationServerOffline;
    return verified;
}

Result<int> runInstaller(const VerifiedInstaller& installer,
                         const std::vector<std::string>& arguments,
                         const std::function<void()>& onStartThroughShell) {
    const std::string& path = installer.path;
    const std::wstring file = toWide(path);
    // A package is no program (CreateProcess answers ERROR_BAD_EXE_FORMAT): Windows Installer
    // runs it, from the system folder, while the checked file is still held. A file name holds no
    // double quote, so quoting it plainly is exact.
    const bool package = isInstallerPackage(path);
    const std::wstring program = package ? systemProgram(L"msiexec.exe") : file;
    std::wstring parameters;
    if (package) {
        parameters = L"/i \"" + file + L"\"";
    }
    for (const auto& argument : arguments) {
        if (!parameters.empty()) {
            parameters += L' ';
        }
        parameters += win32::quoteArgument(toWide(argument));
    }
    const std::wstring line =
        win32::quoteArgument(program) + (parameters.empty() ? L"" : L" " + parameters);
    auto started = refusedAsNeedingElevation(file) ? std::unexpected(kElevationRequired)
                                                   : start(program, line, false);
    HANDLE process = nullptr;
    if (started) {
        process = *started;
    } else if (started.error() == kElevationRequired) {
        if (onStartThroughShell) {
            onStartThroughShell();
        }
        auto elevated = startThroughShell(path, program, parameters);
        if (!elevated) {
            return std::unexpected(elevated.error());
        }
        process = *elevated;
    } else {
        return fail(failureText("exec: " + path, started.error()));
    }
    return waitForExit(process);
}

Status openWithUrlHandler(const std::string& target) {
    const std::wstring argument = win32::urlHandlerArgument(target);
    if (win32::lostInSystemAnsiCodePage(argument)) {
        // The handler's entry takes ANSI text: a document path with letters the system's code
        // page lacks (Greek, Chinese on a Western system) would arrive with "?" in their place.
        // The shell opens it with the same association, from the wide text.
        return openThroughShell(target);
    }
    // rundll32 hands the rest of its command line to the handler as it stands.
    const std::wstring program = systemProgram(L"rundll32.exe");
    std::wstring line = win32::quoteArgument(program) + L" url.dll,FileProtocolHandler " + argument;
    return startDetached(program, std::move(line), "exec: rundll32", false);
}

Status setUserEnvironmentVariable(const std::string& name, const std::string& value) {
    const std::wstring program = systemProgram(L"cmd.exe");
    auto started = start(program, commandLine(program, {"/C", "setx", name, value}), true);
    if (!started) {
        return fail(failureText("exec: cmd", started.error()));
    }
    auto code = waitForExit(*started);
    if (!code) {
        return std::unexpected(code.error());
    }
    if (*code != 0) {
        return fail("exit status " + std::to_string(*code));
    }
    return {};
}

unsigned long currentProcessId() {
    return ::GetCurrentProcessId();
}

bool isProcessRunning(unsigned long id) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void endThisProcess(int status) {
    // The C runtime's _exit goes through ExitProcess, which first stops the other threads and
    // then runs every library's detach code; a detach that needs a lock a stopped thread held
    // never returns. The process is ended at once instead.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

}  // namespace launcher::platform
