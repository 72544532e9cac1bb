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
        // The last step of this task: the wait group's done() for it follows at once, long
        // before the task above has woken. (Not set at the thread's exit: that hook runs in the
        // uninstrumented C++ library, where ThreadSanitizer misses its synchronisation.)
        outerEnded.set_value();
    });
    waiterReady.set_value();
    serviceWaitGroup.wait();
    EXPECT_TRUE(innerDone);
}

}  // namespace
}  // namespace launcher
