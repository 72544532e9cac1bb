// The notification-area presence of the service: icon, tooltip, the Quit entry and its question,
// and the start of the local API from the tray's ready callback.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The service port handed from startService to the ready callback.
extern std::string launcherPort;

// Runs the tray with the port; blocks the calling thread, which must be the main thread, until
// the tray's message loop ends.
void startService(const std::string& port);

// The tray's ready callback: icon, tooltip, menu entry, click watcher, then the HTTP server
// (does not return).
void startLauncherService();

// The tray's exit callback: logs the quit line.
void onExitService();

// "Launcher Service 2.0 (" + location + ")", the location abbreviated past 25 bytes to its first
// three bytes, "..." and its last element.
std::string trayTooltip(std::string_view installLocation);

}  // namespace launcher
