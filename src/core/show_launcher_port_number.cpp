/*
 * Looks for a port that passes the listen probe and answers the "-port" option on standard output
 * and by toast. Ports travel as text here, with "-1" standing for a service that is not running.
 */
#include "core/show_launcher_port_number.h"

#include "core/log_info.h"
#include "core/output.h"
#include "core/variables.h"
#include "notify/notification_windows.h"
#include "platform/listen_probe.h"

namespace launcher {

namespace {

constexpr std::string_view kReportTitle = "Veltrane Maker Hub";
constexpr std::string_view kRunningMessage = "VMH Launcher Service is running in port number: ";
constexpr std::string_view kNotRunningMessage = "VMH Launcher Service isn't running.";
constexpr std::string_view kShowPortFailed = "Error in showing Launcher Service port number.";

}  // namespace

int findAvailablePort() {
    // Lowest port first; the range is half-open, so kServicePortEnd itself is not tried.
    for (int port = kFirstServicePort; port < kServicePortEnd; ++port) {
        if (platform::testListen(std::to_string(port))) {
            return port;
        }
    }
    return -1;
}

bool verifyPort(std::string_view port) {
    return platform::testListen(port);
}

// False means that the option is absent and the caller carries on; true means that the report was
// made. A toast that cannot be shown ends in fatalStop in both branches.
bool showLauncherPortNumber(const std::string& port) {
    if (!hasRawOption("-port")) {
        return false;
    }
    printLine(port);
    if (port != "-1") {
        const Status shown = showNotification(kReportTitle, std::string(kRunningMessage) + port);
        if (!shown) {
            addLogInfo(kShowPortFailed, kLogError);
            fatalStop(shown.error().text);
        }
    } else {
        const Status shown = showNotification(kReportTitle, kNotRunningMessage);
        if (!shown) {
            fatalStop(shown.error().text);
        }
    }
    return true;
}

}  // namespace launcher
