// Process-wide state shared by the start-up sequence and its tasks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr std::string_view launcherServiceVersion = "2.2.1";

// Counter of running start-up tasks with a blocking wait for zero. Thread-safe.
class WaitGroup {
  public:
    void add(int delta = 1);
    void done();
    // Blocks until the counter is zero; tasks added while waiting are waited for too.
    void wait();

  private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int count_ = 0;
};

// The argument list, program path first; set once by main before any task starts.
extern std::vector<std::string> processArguments;
// Command text of "-gearloft.service" / "-featureid" (the last one given wins).
extern std::string commandArgument;
extern bool verboseMode;
extern WaitGroup serviceWaitGroup;

// Settings carried by the launcher configuration file.
extern std::string privacyPolicySentInterval;
extern std::string retrySentPrivacyPolicyDataInterval;
extern std::string allowedZipFileSize;

// True when some argument after the program path equals the option, ignoring letter case.
bool hasRawOption(std::string_view option);

// Raises serviceWaitGroup, then runs the task on a thread of its own; the counter is lowered on
// every way out of the task.
void startCountedTask(std::function<void()> task);
// Runs the task on a detached thread of its own, not counted.
void startTask(std::function<void()> task);

// Asks the tray to quit (at most once per process) and ends the process with status 0 at once.
[[noreturn]] void exitLauncherService();

// The tray-quit request that exitLauncherService makes; set by the tray when it runs.
void setTrayQuitRequest(std::function<void()> request);

}  // namespace launcher
