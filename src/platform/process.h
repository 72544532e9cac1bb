// Starting programs, the system URL handler, and the user-environment setter (setx).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace launcher::platform {

// The program's command-line arguments as UTF-8, program path first, from what main received.
// On Windows they are read again from the wide command line: main's argv is in the ANSI code
// page, which is not UTF-8 on every Windows version the program runs on.
std::vector<std::string> programArguments(int argc, char** argv);
// Starts the program with the arguments without waiting; standard streams on the null device.
Status startProgram(const std::string& path, const std::vector<std::string>& arguments);
// Runs a downloaded installer and waits for its exit code. On Windows the file must carry a
// trusted Authenticode signature; it is held open, so that nobody can replace it, from the
// check until the installer has ended; an installer that needs administrator rights is started
// through the shell, which asks the user for them.
Result<int> runProgramAndWait(const std::string& path, const std::vector<std::string>& arguments);
// Opens the target with the system URL handler, without waiting.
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
