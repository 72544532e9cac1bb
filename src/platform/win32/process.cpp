#include "platform/process.h"

#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::commandLine;
using win32::failureText;
using win32::systemProgram;
using win32::toWide;

namespace {

struct Started {
    HANDLE process = nullptr;
};

// Starts a command line; the child inherits nothing but null standard streams. Hidden: a
// console program gets no console window (setx); tools and installers show as they are.
Result<Started> start(const std::wstring& application, std::wstring line, const std::string& what,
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
        return fail(failureText(what, error));
    }
    ::CloseHandle(process.hThread);
    return Started{process.hProcess};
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

// Whether every signer's certificate chain of a verified file ends in a trusted root. A
// successful WinVerifyTrust already means this on Windows; some implementations of it (Wine)
// accept a signature whose chain is partial or ends in an unknown root, so it is checked here
// again from the chains the verification built.
bool chainsToTrustedRoot(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    if (provider == nullptr || provider->csSigners == 0) {
        return false;
    }
    constexpr DWORD kUntrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                 CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
    for (DWORD i = 0; i < provider->csSigners; ++i) {
        const PCCERT_CHAIN_CONTEXT chain = provider->pasSigners[i].pChainContext;
        if (chain == nullptr || (chain->TrustStatus.dwErrorStatus & kUntrusted) != 0) {
            return false;
        }
    }
    return true;
}

// The Authenticode check of a file about to be run: its signature must be valid, cover the
// file's content, and chain to a trusted root.
Status verifySignature(const std::string& path) {
    const std::wstring widePath = toWide(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation lookup: an offline machine could otherwise install nothing.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (result == ERROR_SUCCESS && !chainsToTrustedRoot(data.hWVTStateData)) {
        result = CERT_E_UNTRUSTEDROOT;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (result == ERROR_SUCCESS) {
        return {};
    }
    std::string reason;
    switch (static_cast<DWORD>(result)) {
        case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
        case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN):
        case static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN):
            reason = "the file carries no signature";
            break;
        case static_cast<DWORD>(TRUST_E_BAD_DIGEST):
            reason = "the file was changed after it was signed";
            break;
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        case static_cast<DWORD>(CERT_E_CHAINING):
            reason = "the signature does not chain to a trusted root";
            break;
        default:
            reason = win32::errorText(static_cast<DWORD>(result));
            break;
    }
    return fail("signature check of " + path + " failed: " + reason);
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
    auto started = start(program, commandLine(program, arguments), "exec: " + path, false);
    if (!started) {
        return std::unexpected(started.error());
    }
    ::CloseHandle(started->process);
    return {};
}

Result<int> runProgramAndWait(const std::string& path, const std::vector<std::string>& arguments) {
    if (path.empty()) {
        return fail("exec: no command");
    }
    // Only installers are run and waited for; a downloaded file must prove where it came from.
    if (Status trusted = verifySignature(path); !trusted) {
        return std::unexpected(trusted.error());
    }
    const std::wstring program = toWide(path);
    auto started = start(program, commandLine(program, arguments), "exec: " + path, false);
    if (!started) {
        return std::unexpected(started.error());
    }
    return waitForExit(started->process);
}

Status openWithUrlHandler(const std::string& target) {
    // rundll32 hands the rest of its command line to the handler as it stands.
    const std::wstring program = systemProgram(L"rundll32.exe");
    std::wstring line = win32::quoteArgument(program) + L" url.dll,FileProtocolHandler " +
                        win32::urlHandlerArgument(target);
    auto started = start(program, std::move(line), "exec: rundll32", false);
    if (!started) {
        return std::unexpected(started.error());
    }
    ::CloseHandle(started->process);
    return {};
}

Status setUserEnvironmentVariable(const std::string& name, const std::string& value) {
    const std::wstring program = systemProgram(L"cmd.exe");
    auto started =
        start(program, commandLine(program, {"/C", "setx", name, value}), "exec: cmd", true);
    if (!started) {
        return std::unexpected(started.error());
    }
    auto code = waitForExit(started->process);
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
