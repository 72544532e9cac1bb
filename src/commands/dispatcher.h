// The command dispatcher for the command text of "-gearloft.service": it loads the installed-tool
// catalogue, reads the command word and its operands, and hands the command to the update check,
// the download, opening a tool or opening its help document.
// Blocking; runs on its own counted task.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "storage/installed_tools.h"

namespace launcher {

// The update-site base URL the commands use unless a command names another site.
std::string defaultUpdateSiteURL();

// What the dispatcher acts on: the program's arguments (path first), the command text the option
// parser gave, and the verbose flag.
struct CommandLine {
    std::vector<std::string> arguments;
    std::string commandText;
    bool verbose = false;
};

// The command text and the verbose flag once the third argument is taken into account: a command
// text that is itself "-gearloft.service" or "-notification" (any letter case) becomes the third
// argument; "-verbose" does too and sets the verbose flag.
CommandLine resolveCommandLine(CommandLine line);

// How the process goes on after the commands: it runs on; it quits with status 0 as the tray's
// Quit entry does; or it stops with status 1 after the failure's line on standard error. The
// commands only say so: the application ends the process.
struct CommandOutcome {
    enum class Kind { RunOn, Quit, FatalStop };
    Kind kind = Kind::RunOn;
    std::string failureText;  // the fatal stop's reason

    static CommandOutcome runOn() { return {}; }
    static CommandOutcome quit() { return {.kind = Kind::Quit, .failureText = {}}; }
    static CommandOutcome fatalStop(std::string text) {
        return {.kind = Kind::FatalStop, .failureText = std::move(text)};
    }
};

// The dispatcher task; main runs it as a counted task, which lowers serviceWaitGroup on every way
// out. It loads the installed-tool catalogue and hands it to the commands. The command runs once
// for every "-gearloft.service" argument, until one answers that the process ends. Every command
// but an update check outside verbose mode answers Quit (or FatalStop when a toast it must show
// cannot be shown); the outcome is RunOn only when no command ended the process. Blocking.
CommandOutcome gearloftService(CommandLine line);

struct UpdateCheckTargets {
    std::vector<std::string> featureIds;  // operands with a feature-ID prefix, in order
    std::string updateSiteURL;            // the first https operand, or the default site
};

// The targets of an update check from the parts of its command text (command word included).
// Prints the rejected URL on standard output and fails when the first https operand does not
// parse or is not trusted.
Result<UpdateCheckTargets> getFeatureIDsAndUpdatesiteURL(const std::vector<std::string>& parts,
                                                         const std::string& defaultSiteURL);

}  // namespace launcher
