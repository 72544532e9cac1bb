// The desktop: toasts, the Yes/No question dialog and the notification-area icon.
// On Linux every event goes to the desktop journal (LAUNCHER_SERVICE_DESKTOP_LOG).
// Blocking where said below; thread-safe, except runTray, which runs on the starting thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::platform {

// The application ID the program's toasts and windows are grouped under on the desktop.
inline constexpr std::string_view kApplicationId = "Veltrane.Gearloft.Launcher.Service";

struct ToastAction {
    std::string label;
    std::string arguments;  // opened when chosen (activation type "protocol"); empty: dismisses
};

// Shows one toast. Blocking; thread-safe. The error tells why it could not be shown.
Status showToast(std::string_view appId, std::string_view title, std::string_view message,
                 std::span<const ToastAction> actions);

enum class DialogAnswer { Yes, No, Unavailable };

// Shows a native Yes/No question (question-mark icon, no owner window) and waits for the
// answer. Blocking; thread-safe.
DialogAnswer askYesNo(std::string_view title, std::string_view text, bool defaultYes);

// The notification-area icon. run() must be called on the thread that started the process.
struct TrayCallbacks {
    std::function<void()> onReady;  // runs on a thread of its own once the tray exists
    std::function<void()> onExit;   // runs when the tray ends or the user's logon ends
};
// Blocks until the tray's message loop ends.
void runTray(TrayCallbacks callbacks);
void setTrayIcon(std::span<const std::byte> icoBytes);
void setTrayTooltip(std::string_view tooltip);
void addTrayMenuEntry(std::string_view title, std::string_view tooltip);
// Blocks until the next click on the menu entry; clicks made while nobody waits are dropped.
void waitForTrayMenuClick();
// Asks the tray's loop to end. Thread-safe; harmless when no tray runs.
void quitTray();
// Takes the icon off the notification area at once, for a process about to end by any path
// (a fatal stop included). Thread-safe; harmless when no icon is shown.
void removeTrayIconAtExit();

}  // namespace launcher::platform
