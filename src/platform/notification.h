// Toasts with the service's application ID.
// Blocking until the toast is shown; thread-safe.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/desktop.h"

namespace launcher {

inline constexpr std::string_view kToastAppId = platform::kApplicationId;

// One toast without buttons; returns the error of showing it.
Status showNotification(std::string_view title, std::string_view message);
// One toast with two buttons of activation type "protocol", in this order.
Status showNotificationWithAction(std::string_view title, std::string_view message,
                                  std::string_view firstLabel, std::string_view firstArguments,
                                  std::string_view secondLabel, std::string_view secondArguments);

}  // namespace launcher
