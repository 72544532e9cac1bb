#include "app/version_report.h"

#include <string>

#include "app/options.h"
#include "base/command_line.h"
#include "base/product.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

namespace {

constexpr std::string_view kVersionMessage = "VMH Launcher Service version: ";

}  // namespace

bool versionReportAsked() {
    return hasRawOption(processArguments, "-v") || hasRawOption(processArguments, "-version");
}

void showProductReleaseVersion() {
    if (!versionReportAsked()) {
        return;
    }
    printLine(launcherServiceVersion);
    const Status shown = showNotification(
        productName, std::string(kVersionMessage) + std::string(launcherServiceVersion));
    if (!shown) {
        fatalStop(shown.error().text);
    }
    exitLauncherService();
}

}  // namespace launcher
