// The program's command line as start-up reads it: the arguments, the command text and the
// verbose flag. main builds the value once, before any task starts, and hands it to what needs it.
// Never blocks; thread-safe once built: a value, read only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher {

struct Options {
    std::vector<std::string> arguments;  // program path first
    std::string commandArgument;  // "-gearloft.service" / "-featureid": the last one given wins
    bool verbose = false;
};

// Parses the argument list (program path first) into the options. The error is the parser's
// one-line reason.
Result<Options> parseOptions(std::vector<std::string> arguments);

// The report of an argument list that does not parse: the reason and the option list on standard
// error, then the "Unknown command-line argument passed." toast (a failure to show it is
// ignored). The caller ends the process.
void reportUnknownArgument(const std::vector<std::string>& arguments, std::string_view reason);

}  // namespace launcher
