#include "app/version_report.h"

#include <string>

#include "app/options.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

namespace {

constexpr std::string_view kVersionMessage = "VMH Launcher Service version: ";

}  // namespace

void showProductReleaseVersion() {
    for (std::size_t i = 1; i < processArguments.size(); ++i) {
        const std::string& argument = processArguments[i];
        if (!equalsIgnoreCase(argument, "-v") && !equalsIgnoreCase(argument, "-version")) {
            continue;
        }
        printLine(launcherServiceVersion);
        const Status shown = showNotification(
            productName, std::string(kVersionMessage) + std::string(launcherServiceVersion));
        if (!shown) {
            fatalStop(shown.error().text);
        }
        exitLauncherService();
    }
}

}  // namespace launcher
