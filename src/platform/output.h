// The caller-facing channels: standard output and standard error lines, and the two ways a
// process ends on its own. Every line is flushed at once, so no line is lost when the process
// ends by any path.
// Blocking (a flushed write); thread-safe: lines from several threads never mix.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace launcher {

// Writes text and a line end to standard output.
void printLine(std::string_view text);
// Writes text without a line end to standard output.
void printText(std::string_view text);
// Writes text and a line end to standard error.
void printErrorLine(std::string_view text);

// When an error is present, prints its text as a line on standard output and answers true.
bool isError(const Status& status);
template <class T>
bool isError(const Result<T>& result) {
    if (result) {
        return false;
    }
    printLine(result.error().text);
    return true;
}

// Writes "YYYY/MM/DD HH:MM:SS <text>" (local time) as one line to standard error and ends the
// process with status 1.
[[noreturn]] void fatalStop(std::string_view failureText);

// Flushes both standard streams and ends the process with the status, without running
// destructors or waiting for other threads.
[[noreturn]] void endProcess(int status);

// Asks the tray to quit (at most once per process) and ends the process with status 0 at once.
[[noreturn]] void exitLauncherService();

// The tray-quit request that exitLauncherService makes; set by the tray when it runs.
void setTrayQuitRequest(std::function<void()> request);

}  // namespace launcher
