/*
 * Reads the command line in two independent ways. parseCommandLine walks the arguments once, looks
 * each option up in one table and stores a switch through that table's member pointer, stopping at
 * the first error; the usage text is built from the same table, so a new entry shows up in both.
 * hasRawOption ignores the table and compares whole arguments, so it needs no successful parse.
 */
#include "base/command_line.h"

#include <array>
#include <optional>

#include "base/text.h"

namespace launcher {

namespace {

struct OptionSpec {
    std::string_view name;
    bool takesText;
    std::string_view help;
    bool ParsedOptions::*flag;  // null for the text options
};

// In the order in which the options are declared.
constexpr std::array<OptionSpec, 10> kOptions{{
    {"gearloft.service", true, "Legacy command-line interface", nullptr},
    {"featureid", true, "Feature ID command-line interface from Launcher 2.0", nullptr},
    {"notification", false, "Check for notifications for a tool", &ParsedOptions::notification},
    {"verbose", false, "Print more stuff", &ParsedOptions::verbose},
    {"port", false, "Check the port number of running Launcher Service 2.0 application",
     &ParsedOptions::port},
    {"version", false, "Check the Launcher Service 2.0 release version", &ParsedOptions::version},
    {"v", false, "Check the Launcher Service 2.0 release version", &ParsedOptions::v},
    {"createuuid", false, "Create new UUID in macOS system environment variable",
     &ParsedOptions::createUuid},
    {"cleanuuid", false, "Remove UUID from macOS system environment variable",
     &ParsedOptions::cleanUuid},
    {"gearloftversion", false,
     "Provide Gearloft Launcher release version during call with notification parameter",
     &ParsedOptions::gearloftVersion},
}};

// Accepts just these spellings; anything else, such as "yes" or an empty text, gives nullopt, so
// that the caller can tell a bad value from false.
std::optional<bool> parseTruth(std::string_view text) {
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == yes) {
            return true;
        }
    }
    for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == no) {
            return false;
        }
    }
    return std::nullopt;
}

}  // namespace

// For "-featureid", "-v", "--verbose=f", "x", the text option takes "-v" as its value, verbose is
// set to false and rest holds "x".
Result<ParsedOptions> parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // A lone "-" is not an option: it stops the loop and stays in rest.
        if (argument.size() < 2 || argument.front() != '-') {
            break;
        }
        std::size_t dashes = 1;
        if (argument[1] == '-') {
            dashes = 2;
            if (argument.size() == 2) {  // "--" ends the options and is consumed
                ++i;
                break;
            }
        }
        std::string_view name = argument.substr(dashes);
        if (name.empty() || name.front() == '-' || name.front() == '=') {
            return fail("bad flag syntax: " + std::string(argument));
        }
        std::optional<std::string_view> value;
        // Only the first "=" splits, so "-featureid=a=b" has the value "a=b"; "-featureid=" has an
        // empty value, which still counts as given.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionSpec* spec = nullptr;
        for (const auto& option : kOptions) {
            // Letter case matters here, unlike in hasRawOption: "-Port" is reported as not
            // defined.
            if (option.name == name) {
                spec = &option;
            }
        }
        if (spec == nullptr) {
            return fail("flag provided but not defined: -" + std::string(name));
        }
        if (spec->takesText) {
            if (!value) {
                if (i + 1 >= arguments.size()) {
                    return fail("flag needs an argument: -" + std::string(name));
                }
                // Steps past the value as well, or the next round would read it as an option.
                value = arguments[++i];
            }
            parsed.commandArgument = std::string(*value);
            continue;
        }
        bool set = true;
        if (value) {
            const auto truth = parseTruth(*value);
            if (!truth) {
                return fail("invalid boolean value \"" + std::string(*value) + "\" for -" +
                            std::string(name) + ": parse error");
            }
            set = *truth;
        }
        // The pointer is null for the text options only, and those have already continued the
        // loop.
        parsed.*(spec->flag) = set;
    }
    // Here i stands at the first argument not consumed, or at the end, which leaves rest empty.
    parsed.rest.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return parsed;
}

FeatureArgument getArgsDetails(std::string_view argument) {
    const auto first = argument.find(':');
    if (first == std::string_view::npos) {
        return {std::string(argument), {}};
    }
    const std::string_view afterFirst = argument.substr(first + 1);
    // Without a second colon, find gives npos and substr takes the whole remainder: "a:b" and
    // "a:b:c" both give version "b".
    return {std::string(argument.substr(0, first)),
            std::string(afterFirst.substr(0, afterFirst.find(':')))};
}

std::string optionUsage(const std::string& programPath) {
    std::string usage = "Usage of " + programPath + ":\n";
    for (const auto& option : kOptions) {
        usage += "  -";
        usage += option.name;
        if (option.takesText) {
            usage += " string";
        }
        usage += "\n    \t";
        usage += option.help;
        usage += '\n';
    }
    return usage;
}

bool hasRawOption(const std::vector<std::string>& arguments, std::string_view option) {
    // Starting at 1 skips the program path and makes an empty list answer false.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (equalsIgnoreCase(arguments[i], option)) {
            return true;
        }
    }
    return false;
}

}  // namespace launcher
