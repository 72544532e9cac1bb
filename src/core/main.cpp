// Process entry: the start-up sequence, then the decision between becoming the service and
// being a command runner beside a running instance.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "api/server.h"
#include "commands/gearloft_service.h"
#include "core/add_service_on_system_tray.h"
#include "core/locations.h"
#include "core/log_info.h"
#include "core/main_init.h"
#include "core/output.h"
#include "core/show_launcher_port_number.h"
#include "core/show_product_details.h"
#include "core/utils.h"
#include "core/variables.h"
#include "identity/privacy_policy_statistics.h"
#include "identity/set_uuid.h"
#include "notify/tool_notification.h"
#include "platform/process.h"
#include "storage/launcher_conf.h"
#include "storage/leftover_files.h"
#include "storage/registered_tools.h"

namespace launcher {
namespace {

constexpr std::string_view kNoValidPort = "No valid port found.";
constexpr std::string_view kNoServicePort = "Unable to get launcher service port number";
constexpr std::string_view kStartedWith = "Started with ";
constexpr std::string_view kServiceStartedAt = "Launcher-service started at ";
constexpr std::string_view kServiceRunningIn = "Launcher-service running in port number:";

// The steps that run before main's own: locations, options, settings, the log folder.
void startUp(int argc, char** argv) {
    processArguments = platform::programArguments(argc, argv);
    setDefaults();
    commandlineArgumentAssign();
    privacyPolicySentInterval = "24h";
    retrySentPrivacyPolicyDataInterval = "5m";
    allowedZipFileSize = "102400";
    setRemainingLocations();
    const std::string& logFolder = locations().serviceLogFolder;
    std::error_code ec;
    if (!std::filesystem::exists(fsPath(logFolder), ec)) {
        (void)createFolder(logFolder);
    }
}

// "[a b c]": the argument list, program path first.
std::string argumentListText() {
    std::string text = "[";
    for (std::size_t i = 0; i < processArguments.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += processArguments[i];
    }
    text += ']';
    return text;
}

enum class Ending { WaitForTasks, ReturnAtOnce };

// main's steps; the answer tells whether main waits for its counted tasks before it returns.
Ending runMain(std::filesystem::file_time_type started) {
    const std::string& resources = locations().resourcesFolderPath;
    std::error_code ec;
    if (!std::filesystem::exists(fsPath(resources), ec)) {
        (void)createFolder(resources);
        uuidOperation();
    } else {
        startCountedTask(uuidOperation);
    }
    addLogInfo(std::string(kStartedWith) + argumentListText(), kLogInfo);
    privacyPolicyOperation();
    startCountedTask(showProductReleaseVersion);
    startCountedTask(readToolRegisteredInfoToJSON);
    startCountedTask(gearloftService);
    startCountedTask(toolNotificationCall);

    const int freePort = findAvailablePort();
    if (freePort == -1) {
        printLine(kNoValidPort);
        addLogInfo(kNoValidPort, kLogError);
        return Ending::WaitForTasks;
    }
    const std::string freePortText = std::to_string(freePort);
    const Result<LauncherConf> conf = getLauncherConf(freePortText);
    // Replaced before the test below: a failed read still hands over what it holds.
    const LauncherConf values = conf.value_or(LauncherConf{});
    privacyPolicySentInterval = values.PrivacyPolicySentInterval;
    retrySentPrivacyPolicyDataInterval = values.RetrySentPrivacyPolicyDataInterval;
    allowedZipFileSize = values.AllowedZipFileSize;
    if (!conf || values.LauncherPort == "-1") {
        addLogInfo(kNoServicePort, kLogFatal);
    }
    const std::string& storedPort = values.LauncherPort;
    if (storedPort == freePortText || verifyPort(storedPort)) {
        if (showLauncherPortNumber("-1")) {
            return Ending::ReturnAtOnce;
        }
        addLogInfo(
            std::string(kServiceStartedAt) + localTimeWithMillis(std::chrono::system_clock::now()),
            kLogInfo);
        // Only the service writes tool states and the registrations; what an earlier process
        // left half-written goes before the first request can see it.
        removeLeftoverTemporaryFiles(started);
        startService(storedPort);
    } else {
        addLogInfo(std::string(kServiceRunningIn) + storedPort, kLogInfo);
        if (showLauncherPortNumber(storedPort)) {
            return Ending::ReturnAtOnce;
        }
    }
    return Ending::WaitForTasks;
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
    using namespace launcher;
    const auto started = std::filesystem::file_time_type::clock::now();
    startUp(argc, argv);
    if (runMain(started) == Ending::WaitForTasks) {
        serviceWaitGroup.wait();
    }
    // Threads that nobody waits for (the HTTP server, the click watcher) may still run: end the
    // process here, every output line flushed, rather than run destructors under them.
    endProcess(0);
}
