// The option parser and the raw tests of the argument list. The input is the argument list,
// one argument between NUL bytes, program path first.
#include <string>
#include <vector>

#include "base/command_line.h"
#include "fuzz_support.h"
#include "notify/tool_notification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    for (std::string_view piece : fuzz::split(fuzz::bytes(data, size), std::string_view("\0", 1))) {
        arguments.emplace_back(piece);
    }
    const std::vector<std::string> afterProgram(arguments.begin() + 1, arguments.end());

    if (const auto parsed = launcher::parseCommandLine(afterProgram)) {
        // The rest is a tail of the arguments, kept as given.
        fuzz::check(parsed->rest.size() <= afterProgram.size(), "rest within the arguments");
        for (std::size_t i = 0; i < parsed->rest.size(); ++i) {
            fuzz::check(
                parsed->rest[i] == afterProgram[afterProgram.size() - parsed->rest.size() + i],
                "rest is the tail of the arguments", parsed->rest[i]);
        }
    } else {
        fuzz::check(!parsed.error().text.empty(), "a parse failure gives its reason");
    }
    for (const std::string& argument : afterProgram) {
        fuzz::check(launcher::hasRawOption(arguments, argument), "an argument is a raw option",
                    argument);
        const launcher::FeatureArgument feature = launcher::getArgsDetails(argument);
        fuzz::check(argument.starts_with(feature.featureId), "feature ID is the argument's head",
                    argument);
        fuzz::check(feature.version.find(':') == std::string::npos, "version holds no colon",
                    argument);
    }
    (void)launcher::readNotificationArguments(arguments);
    return 0;
}
