/*
 * Builds each text completely before taking one process-wide lock, then writes it between the
 * platform's begin and end calls, so output from several threads stays whole. Ending the process
 * takes the same lock for its last flush and so waits for a write in progress. The tray-quit
 * request has a lock of its own, and a flag limits it to one call.
 */
#include "platform/output.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/time_format.h"

namespace launcher {

namespace {

std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

void writeTo(std::FILE* stream, std::string_view text, bool lineEnd) {
    std::string line(text);
    if (lineEnd) {
        line += '\n';
    }
    std::lock_guard lock(outputMutex());
    platform::beginStandardWrite();
    platform::writeStandard(stream, line);
    platform::endStandardWrite();
}

}  // namespace

void printLine(std::string_view text) {
    writeTo(stdout, text, true);
}

void printText(std::string_view text) {
    writeTo(stdout, text, false);
}

void printErrorLine(std::string_view text) {
    writeTo(stderr, text, true);
}

bool isError(const Status& status) {
    if (status) {
        return false;
    }
    printLine(status.error().text);
    return true;
}

void fatalStop(std::string_view failureText) {
    std::string line = localDateTimeSlashes(std::chrono::system_clock::now());
    line += ' ';
    line += failureText;
    printErrorLine(line);
    endProcess(1);
}

void endProcess(int status) {
    {
        std::lock_guard lock(outputMutex());
        std::fflush(nullptr);
    }
    platform::removeTrayIconAtExit();
    platform::endThisProcess(status);
}

namespace {

std::mutex trayQuitMutex;
std::function<void()> trayQuitRequest;
bool trayQuitRequested = false;

}  // namespace

void setTrayQuitRequest(std::function<void()> request) {
    std::lock_guard lock(trayQuitMutex);
    trayQuitRequest = std::move(request);
}

void exitLauncherService() {
    {
        // The request runs with this lock held, so it must not call setTrayQuitRequest or
        // exitLauncherService itself. A second thread waits here until the first request has
        // returned.
        std::lock_guard lock(trayQuitMutex);
        if (!trayQuitRequested) {
            trayQuitRequested = true;
            if (trayQuitRequest) {
                trayQuitRequest();
            }
        }
    }
    endProcess(0);
}

}  // namespace launcher
