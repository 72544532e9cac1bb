#include "notify/tool_notification.h"

namespace launcher {

void toolNotificationCall() {}

}  // namespace launcher
