// The command dispatcher for the command text of "-gearloft.service": it loads the installed-tool
// catalogue, reads the command word and its operands, and hands the command to the update check,
// the download, opening a tool or opening its help document.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "storage/installed_tools.h"

namespace launcher {

// The installed-tool catalogue, loaded by the dispatcher before any command runs and read by the
// commands it starts, all on the dispatcher's task; no lock.
extern std::vector<Tooldetails> installedTools;
// The update-site base URL: the default site, or the URL operand of a download command.
// Written and read on the dispatcher's task only.
extern std::string updateSiteURL;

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

// The dispatcher task; main runs it as a counted task, which lowers serviceWaitGroup on every way
// out. The command runs once for every "-gearloft.service" argument. Every command but an update
// check outside verbose mode ends the process with status 0.
void gearloftService(CommandLine line);

struct UpdateCheckTargets {
    std::vector<std::string> featureIds;  // operands with a feature-ID prefix, in order
    std::string updateSiteURL;            // the first https operand, or the current default
};

// The targets of an update check from the parts of its command text (command word included).
// Prints the rejected URL on standard output and fails when the first https operand does not
// parse or is not trusted.
Result<UpdateCheckTargets> getFeatureIDsAndUpdatesiteURL(const std::vector<std::string>& parts);

}  // namespace launcher
