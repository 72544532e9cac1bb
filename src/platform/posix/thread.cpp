/*
 * Runs a task on a detached thread, turning the std::system_error of a failed start into an error
 * Status; exceptions from the task itself do not reach this catch.
 */
#include "platform/thread.h"

#include <system_error>
#include <thread>

namespace launcher::platform {

Status startDetachedThread(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("start thread: ") + e.what());
    }
    return {};
}

}  // namespace launcher::platform
