#include "app/options.h"

#include "base/command_line.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

std::vector<std::string> processArguments;
std::string commandArgument;
bool verboseMode = false;

namespace {

constexpr std::string_view kParseErrorTitle = "Error";
constexpr std::string_view kParseErrorMessage = "Unknown command-line argument passed.";

}  // namespace

void commandlineArgumentAssign() {
    const std::string programPath = processArguments.empty() ? "" : processArguments.front();
    const std::vector<std::string> arguments(
        processArguments.begin() + (processArguments.empty() ? 0 : 1), processArguments.end());
    auto parsed = parseCommandLine(arguments);
    if (!parsed) {
        std::string usage = optionUsage(programPath);
        usage.pop_back();
        printErrorLine(parsed.error().text);
        printErrorLine(usage);
        (void)showNotification(kParseErrorTitle, kParseErrorMessage);
        exitLauncherService();
    }
    commandArgument = parsed->commandArgument;
    verboseMode = parsed->verbose;
}

}  // namespace launcher
