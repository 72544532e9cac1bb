// Real toasts through the WinRT toast notification manager.
// Blocking; thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/desktop.h"

namespace launcher::platform::win32 {

// Shows the toast under the application ID; the ID is registered for the current user first
// (once per process, with our display name and icon) so that an unpackaged program may show
// toasts.
Status showSystemToast(std::string_view appId, std::string_view title, std::string_view message,
                       std::span<const ToastAction> actions);

// The toast's XML: the title and the message as its two texts and one button per action. An
// action with arguments opens them (activation type "protocol"); one without only dismisses the
// toast. Characters XML cannot hold are left out, so that every text loads.
std::wstring toastXml(std::string_view title, std::string_view message,
                      std::span<const ToastAction> actions);

// The icon toasts show for the application ID, as the bytes of an ICO file.
std::span<const std::byte> toastIcon();

}  // namespace launcher::platform::win32
