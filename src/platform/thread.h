// Threads that nobody joins: the counted tasks, the tray's ready task, the checksum tasks and a
// download's transfer.
// Never blocks; thread-safe.
#pragma once

#include <functional>

#include "base/error.h"

namespace launcher::platform {

// Runs the task on a new thread of its own and returns at once; the thread ends with the task.
// An error when no thread could be started (the task then does not run). Thread-safe.
Status startDetachedThread(std::function<void()> task);

}  // namespace launcher::platform
