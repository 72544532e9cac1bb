// Process entry: the start-up sequence, then the decision between becoming the service and
// being a command runner beside a running instance.
#include <chrono>
#include <string>
#include <vector>

#include "api/server.h"
#include "app/options.h"
#include "app/port_report.h"
#include "app/tray.h"
#include "app/version_report.h"
#include "commands/dispatcher.h"
#include "identity/consent_record.h"
#include "identity/installation_id.h"
#include "notify/tool_notification.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "platform/time_format.h"
#include "storage/launcher_conf.h"
#include "storage/leftover_files.h"
#include "storage/locations.h"
#include "storage/service_log.h"
#include "storage/tool_records.h"

namespace launcher {
namespace {

constexpr std::string_view kNoValidPort = "No valid port found.";
constexpr std::string_view kNoServicePort = "Unable to get launcher service port number";
constexpr std::string_view kStartedWith = "Started with ";
constexpr std::string_view kServiceStartedAt = "Launcher-service started at ";
constexpr std::string_view kServiceRunningIn = "Launcher-service running in port number:";

// The steps that run before main's own: locations, options, settings, the log folder. An argument
// list that does not parse is reported and ends the process here.
Options startUp(int argc, char** argv) {
    platform::setDiagnosticSink([](std::string_view message, platform::DiagnosticKind kind) {
        using enum platform::DiagnosticKind;
        addLogInfo(message, kind == Error ? kLogError : kind == Warning ? kLogWarning : kLogInfo);
    });
    std::vector<std::string> arguments = platform::programArguments(argc, argv);
    setDefaults();
    Result<Options> options = parseOptions(arguments);
    if (!options) {
        reportUnknownArgument(arguments, options.error().text);
        exitLauncherService();
    }
    setRemainingLocations();
    const std::string& logFolder = locations().serviceLogFolder;
    if (!pathExists(logFolder)) {
        (void)createFolder(logFolder);
    }
    return std::move(*options);
}

// "[a b c]": the argument list, program path first.
std::string argumentListText(const std::vector<std::string>& arguments) {
    std::string text = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += arguments[i];
    }
    text += ']';
    return text;
}

// Ends the process when the commands asked for it, as they ask; returns when they run on.
void endAsCommandsAsk(const CommandOutcome& outcome) {
    switch (outcome.kind) {
        case CommandOutcome::Kind::RunOn:
            return;
        case CommandOutcome::Kind::Quit:
            exitLauncherService();
        case CommandOutcome::Kind::FatalStop:
            fatalStop(outcome.failureText);
    }
}

enum class Ending { WaitForTasks, ReturnAtOnce };

// The concurrent start-up tasks after the consent step: the registered-tool load, the command
// dispatcher and the tool notification check. Each task holds its own copy of what it reads.
void startStartUpTasks(const Options& options) {
    startCountedTask([] { toolRecords().load(); });
    startCountedTask(
        [line = CommandLine{options.arguments, options.commandArgument, options.verbose}] {
            endAsCommandsAsk(gearloftService(line));
        });
    startCountedTask([arguments = options.arguments] { toolNotificationCall(arguments); });
}

void startIdentifierTask(const Options& options) {
    startCountedTask([arguments = options.arguments] { uuidOperation(arguments); });
}

// main's steps; the answer tells whether main waits for its counted tasks before it returns.
Ending runMain(const Options& options, std::chrono::system_clock::time_point started) {
    // A process asked for a report ("-v", "-version", "-port") ends with it and waits for none
    // of its tasks, so it starts them only once it knows that it will not report: the version
    // report runs on main's own thread, and a port report that cannot be given (no free port)
    // starts the tasks it then waits for.
    const bool versionAsked = versionReportAsked(options);
    const bool portAsked = portReportAsked(options);
    const bool reportAsked = versionAsked || portAsked;
    const std::string& resources = locations().resourcesFolderPath;
    const bool firstStart = !pathExists(resources);
    if (firstStart) {
        (void)createFolder(resources);
        uuidOperation(options.arguments);
    }
    addLogInfo(std::string(kStartedWith) + argumentListText(options.arguments), kLogInfo);
    // Started after the line above, so that the log begins with it whichever thread runs first.
    const bool identifierTask = !firstStart;
    if (identifierTask && !reportAsked) {
        startIdentifierTask(options);
    }
    privacyPolicyOperation();
    if (versionAsked) {
        showProductReleaseVersion();
        exitLauncherService();
    }
    if (!reportAsked) {
        startStartUpTasks(options);
    }

    const int freePort = findAvailablePort();
    if (freePort == -1) {
        if (reportAsked) {
            if (identifierTask) {
                startIdentifierTask(options);
            }
            startStartUpTasks(options);
        }
        printLine(kNoValidPort);
        addLogInfo(kNoValidPort, kLogError);
        return Ending::WaitForTasks;
    }
    const std::string freePortText = std::to_string(freePort);
    const Result<LauncherConf> conf = getLauncherConf(freePortText);
    // Replaced before the test below: a failed read still hands over what it holds.
    const LauncherConf values = conf.value_or(LauncherConf{});
    keepConfSettings(values);
    if (!conf || values.LauncherPort == "-1") {
        addLogInfo(kNoServicePort, kLogFatal);
    }
    const std::string& storedPort = values.LauncherPort;
    if (storedPort == freePortText || verifyPort(storedPort)) {
        if (portAsked) {
            showLauncherPortNumber("-1");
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
        if (portAsked) {
            showLauncherPortNumber(storedPort);
            return Ending::ReturnAtOnce;
        }
    }
    return Ending::WaitForTasks;
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
    using namespace launcher;
    platform::restrictLibrarySearch();
    const auto started = std::chrono::system_clock::now();
    const Options options = startUp(argc, argv);
    if (runMain(options, started) == Ending::WaitForTasks) {
        serviceWaitGroup.wait();
    }
    // Threads that nobody waits for (the HTTP server, the click watcher) may still run: end the
    // process here, every output line flushed, rather than run destructors under them.
    endProcess(0);
}
