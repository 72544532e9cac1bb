#include "api/server.h"

#include <condition_variable>
#include <mutex>

namespace launcher {

void launcherService(const std::string& /*port*/) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    for (;;) {
        cv.wait(lock);
    }
}

}  // namespace launcher
