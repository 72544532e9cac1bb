/*
 * Checks how an argument list becomes Options, and how the port and version reports decide from
 * the same list whether they were asked for. Both tests walk a table of argument lists. The first
 * goes through parseOptions, while the second fills in the raw arguments by hand, so its results
 * don't depend on parsing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "app/port_report.h"
#include "app/version_report.h"

namespace launcher {
namespace {

// The options keep the whole argument list; only what follows the program path is parsed.
TEST(Options, ParsedAfterTheProgramPath) {
    // When both text options appear, the later one sets commandArgument. Parsing ends at the first
    // plain word, so "-bogus" after "plain" is accepted although "-bogus" right after the program
    // path is an error.
    const struct {
        std::vector<std::string> arguments;
        bool ok;
        std::string commandArgument;
        bool verbose;
        std::string reasonPart;  // for failures
    } cases[] = {
        {{}, true, "", false, ""},
        {{"-bogus"}, true, "", false, ""},  // the program path is never an option
        {{"p", "-gearloft.service", "checkUpdate com.vtn.a", "-verbose"},
         true,
         "checkUpdate com.vtn.a",
         true,
         ""},
        {{"p", "-featureid", "a", "-gearloft.service", "b"}, true, "b", false, ""},
        {{"p", "-notification", "-featureid", "com.vtn.x:1.0", "plain", "-bogus"},
         true,
         "com.vtn.x:1.0",
         false,
         ""},
        {{"p", "-bogus"}, false, "", false, "-bogus"},
        {{"p", "-verbose", "-gearloft.service"}, false, "", false, "-gearloft.service"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) {
            shown += "[" + a + "]";
        }
        const Result<Options> options = parseOptions(c.arguments);
        // Stops the test on a mismatch, since the lines below read either the error or the value
        // and only one of them exists.
        ASSERT_EQ(options.has_value(), c.ok) << shown;
        if (!c.ok) {
            EXPECT_NE(options.error().text.find(c.reasonPart), std::string::npos)
                << shown << " " << options.error().text;
            continue;
        }
        EXPECT_EQ(options->arguments, c.arguments) << shown;
        EXPECT_EQ(options->commandArgument, c.commandArgument) << shown;
        EXPECT_EQ(options->verbose, c.verbose) << shown;
    }
}

// The reports look at the raw arguments after the program path, letter case ignored, whatever
// the parser makes of them.
TEST(Options, ReportsAskedByTheRawArguments) {
    // In the "-featureid", "-port" row the parser would take "-port" as the option's text, yet the
    // port report still counts as asked. No row may be empty, because the failure messages call
    // back() on the list.
    const struct {
        std::vector<std::string> arguments;
        bool port;
        bool version;
    } cases[] = {
        {{"-port"}, false, false},
        {{"-v"}, false, false},
        {{"p", "-PORT"}, true, false},
        {{"p", "--port"}, false, false},
        {{"p", "-port=true"}, false, false},
        {{"p", "-featureid", "-port"}, true, false},
        {{"p", "-V"}, false, true},
        {{"p", "-Version"}, false, true},
        {{"p", "-version", "-port"}, true, true},
    };
    for (const auto& c : cases) {
        Options options;
        options.arguments = c.arguments;
        EXPECT_EQ(portReportAsked(options), c.port) << c.arguments.back();
        EXPECT_EQ(versionReportAsked(options), c.version) << c.arguments.back();
    }
}

}  // namespace
}  // namespace launcher
