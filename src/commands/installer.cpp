#include "commands/installer.h"

#include "base/text.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/process.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kStartLine = "Start the tool installation process of file: ";
constexpr std::string_view kInterruptedLine = "Tool installation process interrupted by the user.";
constexpr std::string_view kCancelledToast = "Tool installation cancelled by the user.";
constexpr std::string_view kLaunchFailedLog = "Failed to launch the tool installation: ";
constexpr std::string_view kLaunchFailedToast =
    "Not able to launch the tool %s installation wizard";

constexpr std::string_view kRevocationUncheckedLog =
    ": the revocation server could not be reached; revocation not checked";
constexpr std::string_view kThroughShellLog =
    " needs administrator rights: started through the shell";
constexpr std::string_view kRestartRequiredLog =
    " is installed; Windows must restart to complete the installation";

// msiexec's answer for an installation that is complete once Windows restarts
// (ERROR_SUCCESS_REBOOT_REQUIRED). Its answer for a user who cancelled (1602) is no exception
// here: a package whose installation did not happen failed to install, as a declined
// administrator prompt does.
constexpr int kPackageRestartRequired = 3010;

// Only a file that passes the signature check starts; it stays held until the installer ends.
Result<int> runCheckedInstaller(const std::string& filePath) {
    if (filePath.empty()) {
        return fail("exec: no installer file");
    }
    const auto verified = platform::verifyInstallerSignature(filePath);
    if (!verified) {
        return std::unexpected(verified.error());
    }
    if (verified->revocationServerOffline) {
        addLogInfo("Signature check of " + filePath + std::string(kRevocationUncheckedLog),
                   kLogWarning);
    }
    return platform::runInstaller(*verified, {}, [&filePath] {
        addLogInfo("The installer " + filePath + std::string(kThroughShellLog), kLogInfo);
    });
}

}  // namespace

Status openToolInstaller(const std::string& filePath, const std::string& toolName) {
    printLine(std::string(kStartLine) + filePath);
    const auto exitCode = runCheckedInstaller(filePath);
    if (exitCode && *exitCode == 0) {
        return {};
    }
    if (exitCode && *exitCode == kPackageRestartRequired &&
        platform::isInstallerPackage(filePath)) {
        addLogInfo("The package " + filePath + std::string(kRestartRequiredLog), kLogInfo);
        return {};
    }
    // 1 and 2 are what installers answer when the user leaves the wizard.
    if (exitCode && (*exitCode == 1 || *exitCode == 2)) {
        printLine(kInterruptedLine);
        (void)showNotification(toolName, kCancelledToast);
        return {};
    }
    const std::string failure =
        exitCode ? "exit status " + std::to_string(*exitCode) : exitCode.error().text;
    printLine(failure);
    addLogInfo(std::string(kLaunchFailedLog) + failure, kLogError);
    (void)showNotification("Error", fillPlaceholder(kLaunchFailedToast, toolName));
    return {};
}

}  // namespace launcher
