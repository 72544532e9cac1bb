// The tool notification check of "-notification".
#pragma once

namespace launcher {

// The notification task; main runs it as a counted task.
void toolNotificationCall();

}  // namespace launcher
