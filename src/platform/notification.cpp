/*
 * Hands toast texts to platform::showToast under one shared app id, kToastAppId, with either no
 * actions or exactly two, and returns its Status unchanged, so a failure reaches the caller.
 */
#include "platform/notification.h"

#include <array>

#include "platform/desktop.h"

namespace launcher {

Status showNotification(std::string_view title, std::string_view message) {
    return platform::showToast(kToastAppId, title, message, {});
}

Status showNotificationWithAction(std::string_view title, std::string_view message,
                                  std::string_view firstLabel, std::string_view firstArguments,
                                  std::string_view secondLabel, std::string_view secondArguments) {
    // The array keeps the argument order, first label and arguments at index 0, and lives only
    // until this function returns.
    const std::array<platform::ToastAction, 2> actions{
        platform::ToastAction{std::string(firstLabel), std::string(firstArguments)},
        platform::ToastAction{std::string(secondLabel), std::string(secondArguments)},
    };
    return platform::showToast(kToastAppId, title, message, actions);
}

}  // namespace launcher
