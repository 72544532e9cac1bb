/*
 * Runs the service behind a tray icon. startService blocks in the tray loop, whose ready callback
 * sets up icon, tooltip and menu, starts the click watcher as a task of its own and then serves
 * requests without returning. A confirmed click on the menu entry ends the process; the exit
 * callback just writes a log line.
 */
#include "app/tray.h"

#include <chrono>

#include "api/server.h"
#include "base/text.h"
#include "platform/desktop.h"
#include "platform/file_ops.h"
#include "platform/output.h"
#include "platform/tasks.h"
#include "platform/time_format.h"
#include "resources/launcher_icon.h"
#include "storage/locations.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kTooltipPrefix = "Launcher Service 2.0 (";
constexpr std::string_view kTooltipSuffix = ")";
constexpr std::string_view kAbbreviation = "...";
constexpr std::size_t kWholeLocationBytes = 25;
constexpr std::string_view kQuitEntry = "Quit Veltrane Launcher Service 2.0";
constexpr std::string_view kQuestionTitle = "Launcher Service 2.0";
constexpr std::string_view kQuestionText =
    "Some tools may not work properly if Veltrane Launcher Service 2.0 is not running. Quit "
    "Veltrane Launcher Service 2.0 anyhow?";
constexpr std::string_view kQuitLogLine = "Launcher-service quit from system tray at ";

// Waits for clicks on the Quit entry, one question at a time; No is the default answer.
void watchQuitClicks() {
    // Loops because any answer other than Yes leaves the service running, and the entry must work
    // again on the next click.
    for (;;) {
        platform::waitForTrayMenuClick();
        if (platform::askYesNo(kQuestionTitle, kQuestionText, false) ==
            platform::DialogAnswer::Yes) {
            exitLauncherService();
        }
    }
}

}  // namespace

// "C:\Program Files\Common\Launcher\" is past 25 bytes and becomes "C:\...Launcher", while
// "C:\Program Files\Launcher", exactly 25, is kept whole.
std::string trayTooltip(std::string_view location) {
    std::string tooltip(kTooltipPrefix);
    if (location.size() <= kWholeLocationBytes) {
        tooltip += location;
    } else {
        // Without the trim, a trailing separator would make the last element empty.
        const std::string_view trimmed = trimEnd(location, "\\/");
        const auto lastSeparator = trimmed.find_last_of("\\/");
        const std::string_view lastElement =
            lastSeparator == std::string_view::npos ? trimmed : trimmed.substr(lastSeparator + 1);
        tooltip += location.substr(0, 3);
        tooltip += kAbbreviation;
        tooltip += lastElement;
    }
    tooltip += kTooltipSuffix;
    return tooltip;
}

void startService(const std::string& port) {
    // A folder that exists already is left as it is; a failure is for its users to report.
    (void)platform::makeFolder(locations().toolWorkspaceFolder, 0777);
    // Must come before runTray, which holds this thread until the message loop ends.
    setTrayQuitRequest(platform::quitTray);
    platform::runTray({.onReady = [port] { startLauncherService(port); }, .onExit = onExitService});
}

void startLauncherService(const std::string& port) {
    platform::setTrayIcon(launcherIcon());
    platform::setTrayTooltip(trayTooltip(getInstallLocation()));
    platform::addTrayMenuEntry(kQuitEntry, kQuitEntry);
    // Started before launcherService, which does not return, so nothing placed after that call
    // would run.
    startTask(watchQuitClicks);
    launcherService(port, toolRecords());
}

void onExitService() {
    addLogInfo(std::string(kQuitLogLine) + localTimeWithMillis(std::chrono::system_clock::now()),
               kLogInfo);
}

}  // namespace launcher
