/*
 * Pins down the command-line rules: what parseCommandLine accepts and where it stops, what the
 * usage text mentions, how a feature argument is split, and how raw options are looked up.
 * parseCommandLine is given the arguments without the program path, whereas hasRawOption gets the
 * whole list and skips the first entry itself. The two also differ on letter case, which counts
 * only for the parser.
 */
#include <gtest/gtest.h>

#include "base/command_line.h"

namespace launcher {
namespace {

// One argument list and its expected outcome. When ok is false only reasonPart is compared, as a
// piece of the error text; otherwise every field but reasonPart is.
struct ParseCase {
    std::vector<std::string> arguments;
    bool ok;
    std::string commandArgument;
    bool verbose;
    bool port;
    std::vector<std::string> rest;
    std::string reasonPart;  // for failures
};

// One or two leading dashes are accepted, three are not. A value may be attached with "=", split
// at the first one, so "-gearloft.service=x=y" gives "x=y". Both text options write
// commandArgument and the later one wins. Parsing ends at the first argument that is no option: a
// plain word or a lone "-" stays in rest, while "--" is dropped.
TEST(CommandLine, ParsesAsTheLauncherWritesIt) {
    const ParseCase cases[] = {
        {{}, true, "", false, false, {}, ""},
        {{"-port"}, true, "", false, true, {}, ""},
        {{"--port"}, true, "", false, true, {}, ""},
        {{"-port=false"}, true, "", false, false, {}, ""},
        {{"-port=true", "-verbose"}, true, "", true, true, {}, ""},
        {{"-gearloft.service", "doStartTool com.vtn.a"},
         true,
         "doStartTool com.vtn.a",
         false,
         false,
         {},
         ""},
        {{"-gearloft.service=x=y"}, true, "x=y", false, false, {}, ""},
        {{"-gearloft.service="}, true, "", false, false, {}, ""},
        // A text option takes the next argument even when it begins with a dash.
        {{"-featureid", "-port"}, true, "-port", false, false, {}, ""},
        {{"-featureid", "a", "-gearloft.service", "b"}, true, "b", false, false, {}, ""},
        {{"-gearloft.service", "b", "--featureid=a"}, true, "a", false, false, {}, ""},
        {{"-notification", "-featureid", "com.vtn.x:1.0", "-gearloftversion", "2.5.0", "-bogus"},
         true,
         "com.vtn.x:1.0",
         false,
         false,
         {"2.5.0", "-bogus"},
         ""},
        {{"plain", "-bogus"}, true, "", false, false, {"plain", "-bogus"}, ""},
        {{"-", "-bogus"}, true, "", false, false, {"-", "-bogus"}, ""},
        {{"--", "-bogus"}, true, "", false, false, {"-bogus"}, ""},
        {{"-PORT"}, false, "", false, false, {}, "-PORT"},
        {{"-h"}, false, "", false, false, {}, "-h"},
        {{"-help"}, false, "", false, false, {}, "-help"},
        {{"-featureid"}, false, "", false, false, {}, "-featureid"},
        {{"-verbose", "-gearloft.service"}, false, "", false, false, {}, "-gearloft.service"},
        {{"-port=yes"}, false, "", false, false, {}, "yes"},
        {{"-port="}, false, "", false, false, {}, "-port"},
        {{"---port"}, false, "", false, false, {}, "---port"},
        {{"-=x"}, false, "", false, false, {}, "-=x"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) {
            shown += "[" + a + "]";
        }
        const auto parsed = parseCommandLine(c.arguments);
        // Has to stop the test on a mismatch, because the code below reads the error or the value
        // according to c.ok.
        ASSERT_EQ(parsed.has_value(), c.ok) << shown;
        if (!c.ok) {
            EXPECT_NE(parsed.error().text.find(c.reasonPart), std::string::npos)
                << shown << " " << parsed.error().text;
            continue;
        }
        EXPECT_EQ(parsed->commandArgument, c.commandArgument) << shown;
        EXPECT_EQ(parsed->verbose, c.verbose) << shown;
        EXPECT_EQ(parsed->port, c.port) << shown;
        // "-gearloftversion" takes no value, so the "2.5.0" after it counts as a plain word. It
        // ends the parsing, and "-bogus" lands in rest behind it instead of being refused.
        EXPECT_EQ(parsed->rest, c.rest) << shown;
    }
}

TEST(CommandLine, UsageListsEveryOptionWithItsHelp) {
    const std::string usage = optionUsage("prog");
    for (const char* text :
         {"-gearloft.service", "Legacy command-line interface", "-featureid",
          "Feature ID command-line interface from Launcher 2.0", "-notification", "-verbose",
          "-port", "-version", "-v", "-createuuid", "-cleanuuid", "-gearloftversion",
          "Provide Gearloft Launcher release version during call with "
          "notification parameter"}) {
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    }
}

// The feature id is the text before the first colon and the version is what lies between the first
// and the second. Anything later is dropped, so "a:b:c" gives "a" and "b". A missing part comes
// back empty.
TEST(CommandLine, GetArgsDetailsSplitsAtColons) {
    const struct {
        std::string input, featureId, version;
    } cases[] = {
        {"", "", ""},
        {"com.vtn.x", "com.vtn.x", ""},
        {"com.vtn.x:1.2", "com.vtn.x", "1.2"},
        {"a:b:c", "a", "b"},
        {"a:", "a", ""},
        {":1.0", "", "1.0"},
    };
    for (const auto& c : cases) {
        const auto details = getArgsDetails(c.input);
        EXPECT_EQ(details.featureId, c.featureId) << c.input;
        EXPECT_EQ(details.version, c.version) << c.input;
    }
}

// Names are compared whole and with their dashes. "-port" is not found, because "-PORT" sits in
// the program path's place and "--port" has one dash too many. Likewise "-v" does not match
// "-Version", as a prefix is not enough.
TEST(RawOptions, CompareWithoutLetterCaseAfterTheProgramPath) {
    const std::vector<std::string> arguments = {"-PORT", "-Version", "--port", "-gearloft.service"};
    EXPECT_FALSE(hasRawOption(arguments, "-port"));  // the program path itself does not count
    EXPECT_TRUE(hasRawOption(arguments, "-version"));
    EXPECT_TRUE(hasRawOption(arguments, "-GEARLOFT.SERVICE"));
    EXPECT_FALSE(hasRawOption(arguments, "-v"));
}

}  // namespace
}  // namespace launcher
