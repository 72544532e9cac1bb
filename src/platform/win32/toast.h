// Real toasts through the WinRT toast notification manager. Blocking; thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "core/error.h"
#include "platform/desktop.h"

namespace launcher::platform::win32 {

// Shows the toast under the application ID; the ID is registered for the current user first
// (once per process) so that an unpackaged program may show toasts.
Status showSystemToast(std::string_view appId, std::string_view title, std::string_view message,
                       std::span<const ToastAction> actions);

}  // namespace launcher::platform::win32
