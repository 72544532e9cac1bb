// Starting programs, the system URL handler, and the user-environment setter (setx).
// Blocking where a call waits for a program (runInstaller, setUserEnvironmentVariable);
// thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace launcher::platform {

// The first call of the process: on Windows every library loaded from then on (COM and WinRT
// components, delay-loaded parts of the system) is looked for in the system folder only, never
// in the program's folder or the current folder, where anybody who can write there could plant a
// DLL of a system name. A library named by its full path (a registered component) still loads
// from there. Nothing to do on other targets.
void restrictLibrarySearch();
// The program's command-line arguments as UTF-8, program path first, from what main received.
// On Windows they are read again from the wide command line: main's argv is in the ANSI code
// page, which is not UTF-8 on every Windows version the program runs on.
std::vector<std::string> programArguments(int argc, char** argv);
// Starts the program with the arguments without waiting; standard streams on the null device.
Status startProgram(const std::string& path, const std::vector<std::string>& arguments);

// A downloaded installer whose signature has been checked.
struct VerifiedInstaller {
    std::string path;
    // The signature holds, but the revocation server of a certificate of its chain could not be
    // reached, so revocation was not checked for that certificate.
    bool revocationServerOffline = false;
    // On Windows the file, open and shared for reading only while this value lives: nobody can
    // write, rename or delete it, so the file whose signature was checked is the file that
    // starts, and the one a self-extracting installer reads its content from while it runs.
    std::unique_ptr<void, void (*)(void*)> heldFile{nullptr, nullptr};
};
// Checks the installer at `path` before it runs. On Windows the file must carry a valid
// Authenticode signature whose certificates chain to a trusted root, none of them revoked, and,
// where the build names signers, by one of those signers; an installer that fails the check
// must not start. The Linux stand-in checks nothing.
Result<VerifiedInstaller> verifyInstallerSignature(const std::string& path);
// True when the installer is a Windows Installer package (a name ending in .msi, in any letter
// case): no program, but a database that msiexec installs, so the exit code is msiexec's.
inline bool isInstallerPackage(std::string_view path) {
    constexpr std::string_view kExtension = ".msi";
    return path.size() >= kExtension.size() &&
           equalsIgnoreCase(path.substr(path.size() - kExtension.size()), kExtension);
}
// Starts the checked installer with the arguments and waits for its exit code. On Windows a
// package is installed by `msiexec.exe /i "<file>"` from the system folder, the arguments
// following; an installer that needs administrator rights is started through the shell, which
// asks the user for them; `onStartThroughShell` runs just before that start. The Linux stand-in
// runs every file, a package as well, directly.
Result<int> runInstaller(const VerifiedInstaller& installer,
                         const std::vector<std::string>& arguments,
                         const std::function<void()>& onStartThroughShell);
// Opens the target with the system URL handler, without waiting. On Windows that handler takes
// ANSI text: a target the system's ANSI code page cannot hold whole is opened by the shell, with
// the same association, instead.
Status openWithUrlHandler(const std::string& target);
// `cmd /C setx NAME value` with a hidden window, waited for; a non-zero exit is a failure.
Status setUserEnvironmentVariable(const std::string& name, const std::string& value);
// This process's identifier, as the names of its temporary files carry it.
unsigned long currentProcessId();
// True when a process with the identifier runs now (or cannot be examined: a process of
// another user counts as running).
bool isProcessRunning(unsigned long id);
// Ends this process at once with the status, from any thread: no exit handlers, no library
// clean-up (output must be flushed before).
[[noreturn]] void endThisProcess(int status);

}  // namespace launcher::platform
