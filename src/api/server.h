// The local tool API on 127.0.0.1 at the service port.
// Blocking: launcherService serves until serving fails and does not return.
#pragma once

#include <string>

#include "storage/tool_records.h"

namespace launcher {

// Serves the tool records until serving fails, then logs "Launcher Service stopped" and ends
// the process with status 1. No request is answered before the records' start-up load has
// finished. Does not return.
[[noreturn]] void launcherService(const std::string& port, ToolRecords& records);

}  // namespace launcher
