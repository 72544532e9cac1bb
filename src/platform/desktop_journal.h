// The desktop journal: the file that stands in for the desktop where none is shown (always on
// Linux; on Windows when LAUNCHER_SERVICE_DESKTOP_LOG is set). Every toast, question dialog and
// tray change becomes one compact JSON line, written whole under a lock with the file opened in
// append mode for each line, so that readers (and other processes) always see complete lines.
// Blocking (one file write a record); thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/desktop.h"

namespace launcher::platform::journal {

// The journal LAUNCHER_SERVICE_DESKTOP_LOG names; nothing when it is unset or empty.
std::optional<std::string> configuredPath();

// Records a toast; it counts as shown once its line is written. The error tells why not.
Status recordToast(const std::string& path, std::string_view appId, std::string_view title,
                   std::string_view message, std::span<const ToastAction> actions);
// Records a question dialog and answers it as LAUNCHER_SERVICE_DIALOG_ANSWER says ("yes", "no"
// or "unavailable"; otherwise the default button). A dialog whose line cannot be written could
// not have been shown: Unavailable.
DialogAnswer recordDialog(const std::string& path, std::string_view title, std::string_view text,
                          bool defaultYes);
// Records the tray as it is now: the icon's size in bytes, the tooltip and the menu's entries.
Status recordTray(const std::string& path, std::size_t iconBytes, std::string_view tooltip,
                  std::span<const std::string> menu);
// Records that the tray was asked to end.
Status recordTrayQuit(const std::string& path);

}  // namespace launcher::platform::journal
