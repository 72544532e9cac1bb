// Background tasks of the process: detached threads, and the counter of start-up tasks that the
// service waits for before it ends.
// Never blocks but WaitGroup::wait; thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace launcher {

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

extern WaitGroup serviceWaitGroup;

// Raises serviceWaitGroup, then runs the task on a thread of its own; the counter is lowered on
// every way out of the task.
void startCountedTask(std::function<void()> task);

// Runs the task on a detached thread of its own, not counted.
void startTask(std::function<void()> task);

}  // namespace launcher
