// Start-up before main's own steps: the command-line options and their parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace launcher {

// Values of the declared options after a successful parse. Only commandArgument and verboseMode
// are acted on from here; every other option is tested in the raw argument list.
struct ParsedOptions {
    std::string commandArgument;  // "-gearloft.service" / "-featureid": the last one given wins
    bool notification = false;
    bool verbose = false;
    bool port = false;
    bool version = false;
    bool v = false;
    bool createUuid = false;
    bool cleanUuid = false;
    bool gearloftVersion = false;
    // Arguments after the first non-option argument (not validated).
    std::vector<std::string> rest;
};

// Parses the arguments after the program path. One or two leading dashes; a text option takes
// the text after "=" or the next argument (even one that begins with a dash); a switch is set by
// its presence or by "=true" / "=false"; parsing ends at the first argument that is not an
// option (or after "--"). The error is the one-line reason.
Result<ParsedOptions> parseCommandLine(const std::vector<std::string>& arguments);

// The option list with help texts, as written after a parse failure.
std::string optionUsage(const std::string& programPath);

struct FeatureArgument {
    std::string featureId;
    std::string version;
};
// Splits "identifier:version": the piece before the first colon and the piece between the first
// and the second colon (anything after a second colon is dropped); no colon: no version.
FeatureArgument getArgsDetails(std::string_view argument);

// Parses processArguments into commandArgument and verboseMode. On failure writes the reason and
// the option list to standard error, shows the "Unknown command-line argument passed." toast
// (a failure to show it is ignored) and ends the process through exitLauncherService.
void commandlineArgumentAssign();

}  // namespace launcher
