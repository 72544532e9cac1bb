#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/tasks.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

TEST(ServiceWaitGroup, WaitsForTasksStartedWhileWaiting) {
    std::promise<void> waiterReady;
    const std::shared_future<void> waiterIsReady = waiterReady.get_future().share();
    std::promise<void> outerEnded;
    const std::shared_future<void> outerHasEnded = outerEnded.get_future().share();
    std::atomic<bool> innerDone{false};
    startCountedTask([&, waiterIsReady, outerHasEnded] {
        // Ready once this task's thread has ended, its done() on the wait group included.
        outerEnded.set_value_at_thread_exit();
        waiterIsReady.wait();
        // The wait group shows nothing of a waiter blocked in wait(), so only a pause lets the
        // waiter get from its signal into wait() before the task below starts. Should the
        // waiter be late, a wait group that counts passes all the same: the pause does not make
        // the test fail, it keeps it catching a wait that covers only the tasks it found.
        std::this_thread::sleep_for(50ms);
        // Started by a task while the waiter already waits: still waited for.
        startCountedTask([&innerDone, outerHasEnded] {
            // Ends only after the task that started it has, so that the group is waited down
            // to this task alone.
            outerHasEnded.wait();
            innerDone = true;
        });
    });
    waiterReady.set_value();
    serviceWaitGroup.wait();
    EXPECT_TRUE(innerDone);
}

}  // namespace
}  // namespace launcher
