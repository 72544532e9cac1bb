// The local tool API on 127.0.0.1 at the service port.
#pragma once

#include <string>

namespace launcher {

// Serves until serving fails, then logs "Launcher Service stopped" and ends the process with
// status 1. Does not return.
[[noreturn]] void launcherService(const std::string& port);

}  // namespace launcher
