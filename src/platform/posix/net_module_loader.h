// Loads launcher-service-net.so from the folder of the running executable, once per process.
// Blocking on the first call (dlopen); thread-safe.
#pragma once

#include "base/error.h"
#include "platform/posix/net/net_module_api.h"

namespace launcher::platform {

// The module's functions, or why the module could not be loaded (the same answer every call).
Result<const LsnApi*> netModule();

}  // namespace launcher::platform
