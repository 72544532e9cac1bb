/*
 * Runs tasks on detached threads and counts those that must finish before a waiter may go on. The
 * count rises before the thread starts, so a wait() that follows startCountedTask cannot miss a
 * task not yet running.
 */
#include "platform/tasks.h"

#include "base/error.h"
#include "platform/thread.h"

namespace launcher {

WaitGroup serviceWaitGroup;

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

void startCountedTask(std::function<void()> task) {
    serviceWaitGroup.add(1);
    const Status started = platform::startDetachedThread([task = std::move(task)] {
        struct Done {
            ~Done() { serviceWaitGroup.done(); }
        } done;
        task();
    });
    // The task never ran, so its Done guard cannot lower the count.
    if (!started) {
        serviceWaitGroup.done();
    }
}

void startTask(std::function<void()> task) {
    (void)platform::startDetachedThread(std::move(task));
}

}  // namespace launcher
