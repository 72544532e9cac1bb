/*
 * Finds the service port and tells the user about a running instance. Both port checks rest on a
 * test listen: success means the port is free, so a stored port that passes counts as no running
 * service. The report takes the port as text, with "-1" standing for not running.
 */
#include "app/port_report.h"

#include "base/command_line.h"
#include "base/product.h"
#include "platform/listen_probe.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kRunningMessage = "VMH Launcher Service is running in port number: ";
constexpr std::string_view kNotRunningMessage = "VMH Launcher Service isn't running.";
constexpr std::string_view kShowPortFailed = "Error in showing Launcher Service port number.";

}  // namespace

int findAvailablePort() {
    // Goes upward and stops at the first success, so with 60000 taken and 60001 free the answer is
    // 60001; 60099 is the last one tried.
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

bool portReportAsked(const Options& options) {
    return hasRawOption(options.arguments, "-port");
}

void showLauncherPortNumber(const std::string& port) {
    printLine(port);
    if (port != "-1") {
        const Status shown = showNotification(productName, std::string(kRunningMessage) + port);
        if (!shown) {
            addLogInfo(kShowPortFailed, kLogError);
            fatalStop(shown.error().text);
        }
    } else {
        const Status shown = showNotification(productName, kNotRunningMessage);
        if (!shown) {
            fatalStop(shown.error().text);
        }
    }
}

}  // namespace launcher
