// Waiting on a condition variable without trusting every notification to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace launcher {

// Waits until `ready()` holds, looking again every 100 ms even without a notification. The
// thread library of the Windows build now and then loses a notification under load (seen as a
// service that never ended after its tasks were done); a lost one then only delays the wait.
template <class Predicate>
void waitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
               Predicate ready) {
    constexpr auto kRecheck = std::chrono::milliseconds(100);
    while (!ready()) {
        signal.wait_for(lock, kRecheck);
    }
}

}  // namespace launcher
