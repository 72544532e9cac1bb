#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/variables.h"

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
    const auto saved = processArguments;
    processArguments = {"-PORT", "-Version", "--port", "-gearloft.service"};
    EXPECT_FALSE(hasRawOption("-port"));  // the program path itself does not count
    EXPECT_TRUE(hasRawOption("-version"));
    EXPECT_TRUE(hasRawOption("-GEARLOFT.SERVICE"));
    EXPECT_FALSE(hasRawOption("-v"));
    processArguments = saved;
}

}  // namespace
}  // namespace launcher
