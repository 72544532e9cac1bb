// The command dispatcher for the command text of "-gearloft.service".
#pragma once

namespace launcher {

// The dispatcher task; main runs it as a counted task.
void gearloftService();

}  // namespace launcher
