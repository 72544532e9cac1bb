/*
 * Holds the process-wide settings, runs tasks on detached threads and ends the process on request.
 * Counted tasks raise serviceWaitGroup when they are started and lower it when they finish, which
 * is what a wait on the group relies on.
 */
#include "core/variables.h"

#include "core/output.h"
#include "core/utils.h"
#include "platform/thread.h"

namespace launcher {

std::vector<std::string> processArguments;
std::string commandArgument;
bool verboseMode = false;
WaitGroup serviceWaitGroup;

std::string privacyPolicySentInterval;
std::string retrySentPrivacyPolicyDataInterval;
std::string allowedZipFileSize;

void WaitGroup::add(int delta) {
    std::lock_guard lock(mutex_);
    count_ += delta;
    if (count_ <= 0) {
        zero_.notify_all();
    }
}

void WaitGroup::done() {
    add(-1);
}

void WaitGroup::wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ <= 0; });
}

bool hasRawOption(std::string_view option) {
    for (std::size_t i = 1; i < processArguments.size(); ++i) {
        if (equalsIgnoreCase(processArguments[i], option)) {
            return true;
        }
    }
    return false;
}

void startCountedTask(std::function<void()> task) {
    // Raised before the thread exists; raised inside the task, a wait() could see zero and return
    // before the task had begun.
    serviceWaitGroup.add(1);
    const Status started = platform::startDetachedThread([task = std::move(task)] {
        struct Done {
            ~Done() { serviceWaitGroup.done(); }
        } done;
        task();
    });
    // Gives the raise back when no thread was started, as wait() would otherwise never see zero.
    if (!started) {
        serviceWaitGroup.done();
    }
}

void startTask(std::function<void()> task) {
    (void)platform::startDetachedThread(std::move(task));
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
        // The request runs with this mutex held, so it must not call setTrayQuitRequest or
        // exitLauncherService, which lock it again. A second caller waits here until the request
        // has returned.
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
