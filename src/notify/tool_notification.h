// The tool notification check of "-notification": fetches the tool's notification document from
// the notification web host and shows its message as a toast when one is available.
// Blocking (an HTTP request, a toast); thread-safe: no shared state.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http_client.h"

namespace launcher {

// The notification document; member names match regardless of letter case.
struct ToolNotification {
    bool Available = false;  // "available"
    std::string Message;     // "message"
};

// The check task; main runs it as a counted task. Blocking; ends the process with status 1 only
// when an available message cannot be shown.
void toolNotificationCall(const std::vector<std::string>& arguments);

using HttpSend = std::function<Result<platform::HttpResponse>(const platform::HttpRequest&)>;

// The check on the given arguments (program path first), sending through `send`.
void checkToolNotification(const std::vector<std::string>& arguments, const HttpSend& send);

// The feature argument and launcher version that the arguments (program path first) give; an
// error carrying the log text when an option lacks its value.
struct NotificationArguments {
    std::string featureArgument;
    std::string gearloftVersion;
};
Result<NotificationArguments> readNotificationArguments(const std::vector<std::string>& arguments);

// https://<notification host>/notification/<feature ID as one path segment>.feature.feature.jar/
// notification.json
std::string notificationDocumentUrl(std::string_view featureId);

// The User-Agent: the non-empty parts joined by "/", then cleaned as a slash path.
std::string notificationUserAgent(std::string_view gearloftVersion, std::string_view identifier,
                                  std::string_view featureId, std::string_view featureVersion);

// Reads a notification document; fails unless the body is a JSON object (or null) whose known
// members have the right types.
Result<ToolNotification> parseToolNotification(std::string_view body);

}  // namespace launcher
