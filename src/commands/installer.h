// Starting a downloaded installer and waiting for it. Runs on the download command's task.
// Blocking until the installer ends; runs on the download command's task.
#pragma once

#include <string>

#include "base/error.h"

namespace launcher {

// Checks the file's signature, runs it with no arguments (a Windows Installer package through
// msiexec), waits for its end and reports a cancelled installation (exit code 1 or 2) or a
// failure (any other non-zero code, a failed signature check, or a file that cannot be started)
// on standard output, by toast and in the log. A package whose installation needs a restart
// (3010) has succeeded, with a log line that says so. Always succeeds: the outcome is reported
// here.
// Blocking.
Status openToolInstaller(const std::string& filePath, const std::string& toolName);

}  // namespace launcher
