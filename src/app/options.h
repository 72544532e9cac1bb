// The program's command line as start-up reads it: the arguments, the command text and the
// verbose flag, set once by main before any task starts.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// The argument list, program path first.
extern std::vector<std::string> processArguments;
// Command text of "-gearloft.service" / "-featureid" (the last one given wins).
extern std::string commandArgument;
extern bool verboseMode;

// Parses processArguments into commandArgument and verboseMode. On failure writes the reason and
// the option list to standard error, shows the "Unknown command-line argument passed." toast
// (a failure to show it is ignored) and ends the process through exitLauncherService.
void commandlineArgumentAssign();

}  // namespace launcher
