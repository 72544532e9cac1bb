/*
 * Answers a version request by printing the version and showing it in a toast, with the raw
 * arguments deciding whether one was made.
 */
#include "app/version_report.h"

#include <string>

#include "base/command_line.h"
#include "base/product.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

namespace {

constexpr std::string_view kVersionMessage = "VMH Launcher Service version: ";

}  // namespace

bool versionReportAsked(const Options& options) {
    // Two tests are needed because hasRawOption compares whole arguments: "-v" does not match
    // "-version".
    return hasRawOption(options.arguments, "-v") || hasRawOption(options.arguments, "-version");
}

void showProductReleaseVersion() {
    printLine(launcherServiceVersion);
    const Status shown = showNotification(
        productName, std::string(kVersionMessage) + std::string(launcherServiceVersion));
    if (!shown) {
        fatalStop(shown.error().text);
    }
}

}  // namespace launcher
