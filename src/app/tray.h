// The notification-area presence of the service: icon, tooltip, the Quit entry and its question,
// and the start of the local API from the tray's ready callback.
// Blocking: the tray runs on the thread that started the process, its callbacks on their own.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Runs the tray, handing the port to its ready callback; blocks the calling thread, which must be
// the main thread, until the tray's message loop ends.
void startService(const std::string& port);

// The tray's ready callback: icon, tooltip, menu entry, click watcher, then the HTTP server on
// the port (does not return).
void startLauncherService(const std::string& port);

// The tray's exit callback: logs the quit line.
void onExitService();

// "Launcher Service 2.0 (" + location + ")", the location abbreviated past 25 bytes to its first
// three bytes, "..." and its last element.
std::string trayTooltip(std::string_view installLocation);

}  // namespace launcher
