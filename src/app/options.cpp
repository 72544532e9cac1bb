/*
 * Turns the raw argument list into start-up's options, or reports on standard error and in a toast
 * why it could not. The list is parsed without its program path but stored with it, because later
 * raw option tests skip the first element.
 */
#include "app/options.h"

#include "base/command_line.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

namespace {

constexpr std::string_view kParseErrorTitle = "Error";
constexpr std::string_view kParseErrorMessage = "Unknown command-line argument passed.";

}  // namespace

Result<Options> parseOptions(std::vector<std::string> arguments) {
    const std::vector<std::string> afterPath(arguments.begin() + (arguments.empty() ? 0 : 1),
                                             arguments.end());
    auto parsed = parseCommandLine(afterPath);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    return Options{.arguments = std::move(arguments),
                   .commandArgument = std::move(parsed->commandArgument),
                   .verbose = parsed->verbose};
}

void reportUnknownArgument(const std::vector<std::string>& arguments, std::string_view reason) {
    std::string usage = optionUsage(arguments.empty() ? "" : arguments.front());
    // optionUsage ends its text with a newline, dropped here because the text is printed as a
    // line.
    usage.pop_back();
    printErrorLine(reason);
    printErrorLine(usage);
    (void)showNotification(kParseErrorTitle, kParseErrorMessage);
}

}  // namespace launcher
