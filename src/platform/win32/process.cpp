#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/log_info.h"
#include "platform/win32/installer_trust.h"
#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::commandLine;
using win32::failureText;
using win32::systemProgram;
using win32::toWide;

namespace {

// A handle closed when it goes out of scope.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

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

}  // namespace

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

Result<int> runProgramAndWait(const std::string& path, const std::vector<std::string>& arguments) {
    if (path.empty()) {
        return fail("exec: no command");
    }
    const std::wstring program = toWide(path);
    // Only installers are run and waited for; a downloaded file must prove where it came from.
    // The file is opened once, sharing reading only, and held until the installer has ended:
    // nobody can write, rename or delete it in the meantime, so the file whose signature was
    // checked is the file that starts, and the one a self-extracting installer reads its
    // content from while it runs.
    const OwnedHandle file(::CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return fail(failureText("exec: " + path, ::GetLastError()));
    }
    auto trust = win32::verifyInstaller(path, file.get());
    if (!trust) {
        return std::unexpected(trust.error());
    }
    if (trust->revocationServerOffline) {
        addLogInfo("Signature check of " + path +
                       ": the revocation server could not be reached; revocation not checked",
                   kLogWarning);
    }
    auto started = start(program, commandLine(program, arguments), false);
    if (!started) {
        return fail(failureText("exec: " + path, started.error()));
    }
    return waitForExit(*started);
}

Status openWithUrlHandler(const std::string& target) {
    // rundll32 hands the rest of its command line to the handler as it stands.
    const std::wstring program = systemProgram(L"rundll32.exe");
    std::wstring line = win32::quoteArgument(program) + L" url.dll,FileProtocolHandler " +
                        win32::urlHandlerArgument(target);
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

void endThisProcess(int status) {
    // The C runtime's _exit goes through ExitProcess, which first stops the other threads and
    // then runs every library's detach code; a detach that needs a lock a stopped thread held
    // never returns. The process is ended at once instead.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

}  // namespace launcher::platform
