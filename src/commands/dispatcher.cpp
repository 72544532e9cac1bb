/*
 * Turns the option parser's result into at most one kind of command and reports how the process
 * should go on. gearloftService loads the installed tools, lets resolveCommandLine settle the
 * command text and the verbose flag, and calls runCommand, which picks a handler by the first
 * word. The handlers share a read-only CommandContext and pass their answer back as a
 * CommandOutcome, where anything but RunOn ends the walk over the arguments. URLs named in a
 * command go through parseUrl and isTrustedUpdateSite before an update check or a download
 * receives them.
 */
#include "commands/dispatcher.h"

#include <chrono>
#include <cstddef>
#include <thread>

#include "base/text.h"
#include "build_settings.h"
#include "commands/command_text.h"
#include "commands/open_help.h"
#include "commands/open_tool.h"
#include "commands/updates.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

namespace {

constexpr std::string_view kOptionGearloftService = "-gearloft.service";
constexpr std::string_view kOptionNotification = "-notification";
constexpr std::string_view kOptionVerbose = "-verbose";

constexpr std::string_view kCheckUpdate = "checkUpdate";
constexpr std::string_view kDoStartTool = "doStartTool";
constexpr std::string_view kDownloadTool = "downloadTool";
constexpr std::string_view kOpenHelp = "openHelp";

constexpr auto kPauseBetweenUpdateChecks = std::chrono::seconds(3);

constexpr std::string_view kTitleError = "Error";
constexpr std::string_view kTitleInvalidArguments = "Invalid arguments";

constexpr std::string_view kInvalidUrlPrefix = "Invalid URL:";
constexpr std::string_view kUntrustedUrlPrefix = "Untrusted URL:";
constexpr std::string_view kErrorInvalidUpdateSite = "error: invalid update site url";
constexpr std::string_view kErrorUntrustedUpdateSite = "error: untrusted update site url";
constexpr std::string_view kUntrustedUpdateSite = "Untrusted updatesite URL";
constexpr std::string_view kUpdateUnsuccessfulUntrusted =
    "Update unsuccessful. Untrusted updatesite URL";
constexpr std::string_view kInvalidFeatureIdForUpdate =
    "Invalid feature ID passed for check tool's update";
constexpr std::string_view kMissingForOpenHelp =
    "Mandatory parameters are missing for open tool's help document";
constexpr std::string_view kMissingForOpenTool = "Mandatory parameters are missing for open tool";
constexpr std::string_view kMissingForDownload =
    "Mandatory parameters are missing for download tool";
constexpr std::string_view kFeatureIdMissing = "Feature ID is missing in command-line argument.";
constexpr std::string_view kFeatureIdMissingToast =
    "Tool's feature ID is missing in command line argument";
constexpr std::string_view kUntrustedDownloadSiteToast = "Untrusted updatesite URL is passed";
constexpr std::string_view kInvalidCommand = "Invalid command-line argument passed.";

// "-gearloft.service" or "-notification" as the command text, with a third argument: the command
// text is that argument, and no command runs.
bool takesThirdArgumentOnly(const CommandLine& line) {
    // The arguments start with the program path, so the third argument is index 3 and needs a size
    // of at least four. resolveCommandLine relies on this test before it reads that index.
    if (line.arguments.size() < 4) {
        return false;
    }
    return equalsIgnoreCase(line.commandText, kOptionGearloftService) ||
           equalsIgnoreCase(line.commandText, kOptionNotification);
}

// Standard output and the "Error" toast with the same text; then the process quits.
CommandOutcome reportAndQuit(std::string_view text) {
    printLine(text);
    (void)showNotification(kTitleError, text);
    return CommandOutcome::quit();
}

// What every command of one dispatcher run is given.
struct CommandContext {
    std::vector<Tooldetails> installedTools;  // loaded before any command runs
    // Stays the site of a command that names none; runDownloadTool works on a copy and leaves this
    // one as it is.
    std::string updateSiteURL = defaultUpdateSiteURL();
    bool verbose = false;
};

// Runs on only after an update check outside verbose mode.
CommandOutcome runCheckUpdate(const CommandContext& context,
                              const std::vector<std::string>& parts) {
    // Verbose mode changes two things here: failures also raise a toast, and the process quits at
    // the end instead of running on.
    const bool verbose = context.verbose;
    std::vector<std::string> featureIds;
    std::string siteURL;
    // On failure both featureIds and siteURL stay empty. Outside verbose mode control then falls
    // into the empty-list branch below, so the invalid feature ID line is printed after the
    // untrusted site line and no check is made.
    if (auto targets = getFeatureIDsAndUpdatesiteURL(parts, context.updateSiteURL)) {
        featureIds = std::move(targets->featureIds);
        siteURL = std::move(targets->updateSiteURL);
    } else {
        printLine(kUntrustedUpdateSite);
        if (verbose) {
            // Unlike the other toasts in this function, this one must appear: if it cannot be
            // shown, the outcome is a fatal stop carrying the toast's error.
            if (auto shown = showNotification(kTitleError, kUpdateUnsuccessfulUntrusted); !shown) {
                return CommandOutcome::fatalStop(std::move(shown.error().text));
            }
            return CommandOutcome::quit();
        }
    }
    if (featureIds.empty()) {
        printLine(kInvalidFeatureIdForUpdate);
        if (verbose) {
            (void)showNotification(kTitleError, kInvalidFeatureIdForUpdate);
        }
    } else {
        for (const auto& operand : featureIds) {
            // The operand still carries its suffix and version here.
            // "com.vtn.a.feature.feature.jar:2.0" first becomes "com.vtn.a:2.0" and then, cut at
            // the colon, "com.vtn.a"; the version plays no part in an update check.
            std::string featureId = removeFeatureFileSuffix(operand);
            featureId = featureId.substr(0, featureId.find(':'));
            if (auto checked = checkUpdate(context.installedTools, featureId, siteURL, verbose);
                !checked) {
                // The first failed check ends the loop, so the remaining feature IDs are not
                // checked.
                return CommandOutcome::fatalStop(std::move(checked.error().text));
            }
            // The pause follows each successful check, the last one included, so three feature IDs
            // add nine seconds before the outcome is returned.
            std::this_thread::sleep_for(kPauseBetweenUpdateChecks);
        }
    }
    return verbose ? CommandOutcome::quit() : CommandOutcome::runOn();
}

// Serves both doStartTool and openHelp, which read their operand alike. The outcome is Quit on
// every path, whether or not the tool or document could be opened.
CommandOutcome runOpenCommand(const CommandContext& context, const std::string& commandText,
                              const std::vector<std::string>& parts,
                              const std::string& commandWord) {
    if (parts.size() < 2) {
        return reportAndQuit(commandWord == kDoStartTool ? kMissingForOpenTool
                                                         : kMissingForOpenHelp);
    }
    std::string operand = trimSpaces(parts[1]);
    // Reached when a separator other than a space ends the command text: "openHelp\t" keeps its
    // tab through trimSpaces and splits into "openHelp" and an empty part.
    if (operand.empty()) {
        return CommandOutcome::quit();
    }
    FeatureOperand feature = parseFeatureOperand(operand);
    if (commandWord == kDoStartTool) {
        // The rest text is built from the operand as written, not from the parsed feature, so that
        // its suffix and version disappear from the tool's arguments too.
        openTool(context.installedTools, feature.featureId, feature.version,
                 buildRestText(commandText, operand, commandWord));
    } else {
        openHelp(context.installedTools, feature.featureId, feature.version);
    }
    return CommandOutcome::quit();
}

CommandOutcome runDownloadTool(const CommandContext& context,
                               const std::vector<std::string>& parts) {
    if (parts.size() < 2) {
        return reportAndQuit(kMissingForDownload);
    }
    std::string operand = trimSpaces(parts[1]);
    if (operand.empty()) {
        printLine(kFeatureIdMissing);
        (void)showNotification(kTitleInvalidArguments, kFeatureIdMissingToast);
        return CommandOutcome::quit();
    }
    FeatureOperand feature = parseFeatureOperand(operand);
    // The default site holds unless a third part names another; parts after the third are ignored.
    // Both the default and a named site pass the same parse and trust tests below.
    std::string updateSiteURL = context.updateSiteURL;
    if (parts.size() > 2) {
        updateSiteURL = trimSpaces(parts[2]);
    }
    // The trust test needs the parsed scheme and host, so a text that does not parse is reported
    // separately and goes no further.
    auto parsed = parseUrl(updateSiteURL);
    if (!parsed) {
        printLine(std::string(kInvalidUrlPrefix) + updateSiteURL);
        (void)showNotification(kTitleError, "Invalid URL " + updateSiteURL + " is passed");
        return CommandOutcome::quit();
    }
    if (isTrustedUpdateSite(*parsed, build::kTrustedDomainSuffix)) {
        downloadTool(context.installedTools, feature.featureId, feature.version, updateSiteURL);
    } else {
        printLine("Untrusted updatesite URL: " + updateSiteURL + " is passed.");
        (void)showNotification(kTitleError, kUntrustedDownloadSiteToast);
    }
    return CommandOutcome::quit();
}

// Runs one command text; the walk over the arguments goes on only when it runs on.
CommandOutcome runCommand(const CommandContext& context, const std::string& commandText) {
    // Without the trim, a leading space would produce an empty first part and hide the command
    // word. Only spaces are trimmed: a text that begins with a tab still yields an empty command
    // word and ends as an invalid command.
    std::vector<std::string> parts = splitCommandText(trimSpaces(commandText));
    std::string commandWord = trimSpaces(parts.front());
    // Command words are compared exactly, letter case included, unlike the options, which are
    // compared with equalsIgnoreCase.
    if (commandWord == kCheckUpdate) {
        return runCheckUpdate(context, parts);
    }
    if (commandWord == kDoStartTool || commandWord == kOpenHelp) {
        return runOpenCommand(context, commandText, parts, commandWord);
    }
    if (commandWord == kDownloadTool) {
        return runDownloadTool(context, parts);
    }
    return reportAndQuit(kInvalidCommand);
}

}  // namespace

std::string defaultUpdateSiteURL() {
    return std::string("https://") + build::kUpdateSiteHost + "/api/v1/tools/";
}

Result<UpdateCheckTargets> getFeatureIDsAndUpdatesiteURL(const std::vector<std::string>& parts,
                                                         const std::string& defaultSiteURL) {
    UpdateCheckTargets targets;
    // The command word may stay in the parts: "checkUpdate" begins with neither a feature-ID
    // prefix nor "https", so it passes neither filter.
    targets.featureIds =
        filter(parts, [](const std::string& part) { return isUpdatableFeatureId(part); });
    std::vector<std::string> candidates =
        filter(parts, [](const std::string& part) { return beginsWithHttps(part); });
    if (candidates.empty()) {
        targets.updateSiteURL = defaultSiteURL;
        return targets;
    }
    // Only the first https operand counts. If it is rejected the call fails, rather than trying a
    // later operand or falling back to the default site.
    const std::string& candidate = candidates.front();
    auto parsed = parseUrl(candidate);
    if (!parsed) {
        printLine(std::string(kInvalidUrlPrefix) + candidate);
        return fail(std::string(kErrorInvalidUpdateSite));
    }
    if (!isTrustedUpdateSite(*parsed, build::kTrustedDomainSuffix)) {
        printLine(std::string(kUntrustedUrlPrefix) + candidate);
        return fail(std::string(kErrorUntrustedUpdateSite));
    }
    targets.updateSiteURL = candidate;
    return targets;
}

CommandLine resolveCommandLine(CommandLine line) {
    // The option parser hands a text option the next argument even when that is another option,
    // so "-gearloft.service -verbose <text>" leaves "-verbose" as the command text and the real
    // text in the third argument.
    if (takesThirdArgumentOnly(line)) {
        // The verbose flag is left as the option parser set it. The new command text is not run in
        // this case, since gearloftService returns before its loop.
        line.commandText = trimSpaces(line.arguments[3]);
        return line;
    }
    // With fewer than four arguments there is no text to move up, so "-verbose" stays the command
    // text and later counts as an invalid command.
    if (equalsIgnoreCase(line.commandText, kOptionVerbose) && line.arguments.size() >= 4) {
        line.commandText = trimSpaces(line.arguments[3]);
        line.verbose = true;
    }
    return line;
}

CommandOutcome gearloftService(CommandLine line) {
    CommandContext context;
    if (auto catalogue = getListOfInstalledVGL2Tools()) {
        context.installedTools = std::move(*catalogue);
    } else {
        // A catalogue that cannot be loaded does not stop the dispatcher; the commands then work
        // with an empty list of installed tools.
        printLine(catalogue.error().text);
    }

    // Must be asked before resolveCommandLine, which overwrites the command text this test looks
    // at.
    const bool thirdArgumentOnly = takesThirdArgumentOnly(line);
    line = resolveCommandLine(std::move(line));
    if (thirdArgumentOnly) {
        return CommandOutcome::runOn();
    }
    context.verbose = line.verbose;
    // Index 0 is the program path. Each further "-gearloft.service" argument runs the same command
    // text again, which happens only while the outcome is RunOn, as after an update check without
    // verbose mode.
    for (std::size_t i = 1; i < line.arguments.size(); ++i) {
        if (equalsIgnoreCase(line.arguments[i], kOptionGearloftService) &&
            !line.commandText.empty()) {
            if (CommandOutcome outcome = runCommand(context, line.commandText);
                outcome.kind != CommandOutcome::Kind::RunOn) {
                return outcome;
            }
        }
    }
    return CommandOutcome::runOn();
}

}  // namespace launcher
