#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/command_line.h"
#include "platform/tasks.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

TEST(ServiceWaitGroup, WaitsForTasksStartedWhileWaiting) {
    std::atomic<bool> innerDone{false};
    startCountedTask([&] {
        std::this_thread::sleep_for(50ms);
        // Started by a task while the waiter already waits: still waited for.
        startCountedTask([&] {
            std::this_thread::sleep_for(100ms);
            innerDone = true;
        });
    });
    serviceWaitGroup.wait();
    EXPECT_TRUE(innerDone);
}

TEST(RawOptions, CompareWithoutLetterCaseAfterTheProgramPath) {
    const std::vector<std::string> arguments = {"-PORT", "-Version", "--port", "-gearloft.service"};
    EXPECT_FALSE(hasRawOption(arguments, "-port"));  // the program path itself does not count
    EXPECT_TRUE(hasRawOption(arguments, "-version"));
    EXPECT_TRUE(hasRawOption(arguments, "-GEARLOFT.SERVICE"));
    EXPECT_FALSE(hasRawOption(arguments, "-v"));
}

}  // namespace
}  // namespace launcher
