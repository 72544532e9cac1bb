// The command line: the option parser, its usage text, and the raw tests of the argument list.
// Pure functions: never block; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// True when some argument after the program path (the first one) equals the option, ignoring
// letter case.
bool hasRawOption(const std::vector<std::string>& arguments, std::string_view option);

}  // namespace launcher
