/*
 * Checks how the launcher turns start-up arguments into commands, from the small text helpers up
 * to the dispatcher that acts on them. The first tests feed tables of input to single functions:
 * tool labels, argument splitting, the extension check, the catalogue choice and the update-check
 * targets. The later ones hand whole argument lists to gearloftService and compare what it prints
 * and which CommandOutcome comes back. DispatcherRun points the shared locations() and the
 * LAUNCHER_SERVICE_DESKTOP_LOG variable at a temporary folder before a command runs. Standard
 * output is compared exactly, so each capture has to be read back before the next one starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/open_tool.h"
#include "platform/user_env.h"
#include "storage/locations.h"
#include "temp_locations.h"

namespace launcher {
namespace {

TEST(ToolLabel, MarkerQuotesAndRuns) {
    struct Case {
        std::string rest;
        std::string label;
    };
    // The marker needs no word boundary, so "xlabel=Viewer" still gives "Viewer". A label in
    // single quotes may hold spaces and is trimmed. When the closing quote is missing or a line
    // break comes before it, the unquoted rule applies instead: take the run up to white space and
    // drop the quotes, so "label='Data Viewer" gives "Data" and "label=a'b" gives "ab". A tab ends
    // that run, a vertical tab does not.
    const Case cases[] = {
        {"label='Data Viewer' -x", "Data Viewer"},
        {"label=Viewer -x", "Viewer"},
        {"xlabel=Viewer", "Viewer"},
        {"-a label=Viewer", "Viewer"},
        {"label='  Spaced  ' rest", "Spaced"},
        {"label='Data Viewer", "Data"},
        {"label='Data\nViewer'", "Data"},
        {"label=a'b", "ab"},
        {"label=a\tb", "a"},
        {"label=a\vb", "a\vb"},
        {"label= Viewer", ""},
        {"label=", ""},
        {"label=''", ""},
        {"label=label=x", "x"},
        {"label=one label=two", "one"},
        {"-file label.txt", ""},
        {"", ""},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // failing row, named by its input.
    for (const auto& c : cases) {
        EXPECT_EQ(getToolLabelParam(c.rest), c.label) << c.rest;
    }
}

// A vertical tab does separate arguments, unlike in an unquoted label: " a \t\r\n b\vc " gives a,
// b and c. A run of white space counts as one separator, so blank text gives an empty list and not
// a list of empty strings. Quote marks stay in the arguments and group nothing.
TEST(ToolArguments, SplitAtWhiteSpaceQuotesArePlain) {
    struct Case {
        std::string text;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-file data.txt", {"-file", "data.txt"}},
        {" a \t\r\n b\vc ", {"a", "b", "c"}},
        {"\"two words\" 'x y'", {"\"two", "words\"", "'x", "y'"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitToolArguments(c.text), c.arguments) << c.text;
    }
}

TEST(ToolExtension, OnlyExeInTheLastPathElement) {
    struct Case {
        std::string path;
        bool executable;
    };
    // Both slashes and backslashes occur, and an ".exe" in a folder name does not count. Letter
    // case is ignored, but the ending must be the very last characters: a trailing space or a
    // further ".lnk" makes the answer false. The dot is needed too, so "alphaexe" fails while a
    // bare ".exe" passes.
    const Case cases[] = {
        {"C:\\Tools\\alpha.exe", true},
        {"/opt/tools/alpha.EXE", true},
        {"alpha.ExE", true},
        {".exe", true},
        {"C:\\Tools\\alpha.jar", false},
        {"/opt/tools/alpha", false},
        {"/opt/tools.exe/alpha", false},
        {"C:\\tools.exe\\alpha", false},
        {"alpha.exe.lnk", false},
        {"alpha.exe ", false},
        {"alphaexe", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasExecutableExtension(c.path), c.executable) << c.path;
    }
}

// Sets just the three fields that the choice tests vary; the rest keep their defaults, and a test
// that needs AdditionalPaths fills it in afterwards.
Tooldetails entry(std::string featureId, std::string version, std::int64_t number) {
    Tooldetails tool;
    tool.FeatureID = std::move(featureId);
    tool.Version = std::move(version);
    tool.VersionNumeric = number;
    return tool;
}

TEST(CatalogueChoice, ExactVersionsThenHighestNumber) {
    // The trailing numbers are the indexes that the expected lists below refer to, so a row
    // inserted in the middle shifts those after it. Entries 2 and 3 are exact duplicates, and
    // entries 4 and 5 tie on the number with different version texts.
    const std::vector<Tooldetails> catalogue = {
        entry("com.vtn.a", "1.0", 100),  // 0
        entry("com.vtn.b", "3.0", 900),  // 1
        entry("com.vtn.a", "3.0", 300),  // 2
        entry("com.vtn.a", "3.0", 300),  // 3
        entry("com.vtn.c", "1.0", 50),   // 4
        entry("com.vtn.c", "2.0", 50),   // 5
        entry("com.vtn.d", "", 10),      // 6
        entry("com.vtn.d", "2.0", 20),   // 7
        entry("com.vtn.e", "", 10),      // 8
        entry("com.vtn.f", "1.0", -5),   // 9
    };
    struct Case {
        std::string featureId;
        std::string version;
        std::vector<std::size_t> chosen;
    };
    // A given version must equal the entry's text, and duplicates are all returned, as in {2, 3}.
    // An empty version picks the highest number, the first entry winning a tie: 300 at index 2,
    // not 3. Entries whose own version is empty match as well, so com.vtn.d gives 6 for the text
    // and 7 for the number 20, while com.vtn.e, which meets both rules with one entry, lists it
    // once. A lone entry numbered -5 is still chosen, so the search cannot start from zero.
    const Case cases[] = {
        {"com.vtn.a", "1.0", {0}}, {"com.vtn.a", "3.0", {2, 3}}, {"com.vtn.a", "2.0", {}},
        {"com.vtn.a", "", {2}},    {"com.vtn.c", "", {4}},       {"com.vtn.d", "", {6, 7}},
        {"com.vtn.e", "", {8}},    {"com.vtn.f", "", {9}},       {"COM.VTN.A", "", {}},
        {"com.vtn.a", "3.0 ", {}}, {"com.vtn.z", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseCatalogueEntries(catalogue, c.featureId, c.version), c.chosen)
            << c.featureId << ":" << c.version;
    }
}

TEST(CatalogueChoice, LabelLooksAtTheFirstEntryOnly) {
    Tooldetails first = entry("com.vtn.a", "1.0", 100);
    first.AdditionalPaths = {
        {"Data Viewer", "/p/viewer-1"}, {"Editor", "/p/editor"}, {"data viewer", "/p/viewer-2"}};
    // This entry has the higher number but must not be consulted: otherwise "/p/viewer-new" would
    // join the first result and "Plotter" would be found.
    Tooldetails second = entry("com.vtn.a", "2.0", 200);
    second.AdditionalPaths = {{"Data Viewer", "/p/viewer-new"}, {"Plotter", "/p/plotter"}};
    // An unrelated entry leads the list, so the first entry means the first one with the wanted
    // feature id, not the first row of the catalogue.
    const std::vector<Tooldetails> catalogue = {entry("com.vtn.b", "1.0", 1), first, second};

    // Reduces the result to its paths in the order returned, so two labels that differ only in
    // letter case can be checked for order as well.
    auto paths = [&](std::string_view featureId, std::string_view label) {
        std::vector<std::string> out;
        for (const auto& point : chooseLabelledEntryPoints(catalogue, featureId, label)) {
            out.push_back(point.Path);
        }
        return out;
    };
    EXPECT_EQ(paths("com.vtn.a", "DATA VIEWER"),
              (std::vector<std::string>{"/p/viewer-1", "/p/viewer-2"}));
    EXPECT_EQ(paths("com.vtn.a", "Plotter"), std::vector<std::string>{});
    // The label must match as a whole; a leading part of "Data Viewer" finds nothing.
    EXPECT_EQ(paths("com.vtn.a", "Data"), std::vector<std::string>{});
    EXPECT_EQ(paths("com.vtn.b", "Editor"), std::vector<std::string>{});
    // Letter case is ignored for labels only. The feature id has to match exactly, although
    // "Editor" exists under com.vtn.a.
    EXPECT_EQ(paths("Com.vtn.a", "Editor"), std::vector<std::string>{});
}

TEST(UpdateCheckTargets, FeatureIdsAndFirstHttpsOperand) {
    const std::string defaultSite = defaultUpdateSiteURL();
    struct Case {
        std::vector<std::string> parts;
        std::vector<std::string> featureIds;
        std::string url;  // empty: the call fails
        std::string printed;
    };
    // The first part is the command word. Ids starting with com.vtn. or com.veltrane. are kept
    // together with a ":version" suffix, and com.other.x is dropped without a message. An operand
    // with plain http is passed over and the default site stays in force. Once an https operand
    // has been accepted, a later one is not examined, which is why the third row prints nothing. A
    // space in the host is reported as an invalid URL, not as an untrusted one.
    const Case cases[] = {
        {{"checkUpdate", "com.vtn.alpha", "com.veltrane.beta:1.2.0", "com.other.x"},
         {"com.vtn.alpha", "com.veltrane.beta:1.2.0"},
         defaultSite,
         ""},
        {{"checkUpdate", "com.vtn.a", "http://updates.veltrane.example/"},
         {"com.vtn.a"},
         defaultSite,
         ""},
        {{"checkUpdate", "https://one.veltrane.example/", "com.vtn.a", "https://evil.example/"},
         {"com.vtn.a"},
         "https://one.veltrane.example/",
         ""},
        {{"checkUpdate", "com.vtn.a", "https://evil.example/"},
         {},
         "",
         "Untrusted URL:https://evil.example/\n"},
        {{"checkUpdate", "com.vtn.a", "https://a b.veltrane.example/"},
         {},
         "",
         "Invalid URL:https://a b.veltrane.example/\n"},
        {{"checkUpdate"}, {}, defaultSite, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto targets = getFeatureIDsAndUpdatesiteURL(c.parts, defaultSite);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        // An empty url marks a row that must fail. The error text carries no address, so it is
        // derived from the first word of the printed line, which does.
        if (c.url.empty()) {
            ASSERT_FALSE(targets.has_value());
            EXPECT_EQ(targets.error().text, c.printed.starts_with("Untrusted")
                                                ? "error: untrusted update site url"
                                                : "error: invalid update site url");
        } else {
            ASSERT_TRUE(targets.has_value()) << c.parts.back();
            EXPECT_EQ(targets->featureIds, c.featureIds);
            EXPECT_EQ(targets->updateSiteURL, c.url);
        }
    }
    // Spelled out once, because the rows above compare with whatever defaultUpdateSiteURL returns
    // and would silently follow a change to it.
    EXPECT_EQ(defaultSite, "https://updates.veltrane.example/api/v1/tools/");
}

// Start-up cases in which the dispatcher returns without running a command: an option word taken
// as the command text, and command texts without a "-gearloft.service" argument to run them.
TEST(Dispatcher, ReturnsWithoutACommand) {
    struct Case {
        // The program name comes first, so the command text before resolving is the argument at
        // index 2, or empty when there is none.
        std::vector<std::string> arguments;
        std::string commandBefore;
        std::string commandAfter;
        bool verboseAfter;
    };
    // When the command text is itself an option word, in any of the letter cases listed, the
    // argument after it takes its place. In the first row it is also trimmed: " com.vtn.alpha "
    // becomes "com.vtn.alpha". A command text that is no option word stays as it is, and so does
    // an empty one.
    const Case cases[] = {
        {{"p", "-gearloft.service", "-notification", " com.vtn.alpha "},
         "-notification",
         "com.vtn.alpha",
         false},
        {{"p", "-gearloft.service", "-Notification", "com.vtn.alpha"},
         "-Notification",
         "com.vtn.alpha",
         false},
        {{"p", "-gearloft.service", "-GEARLOFT.SERVICE", "doStartTool x"},
         "-GEARLOFT.SERVICE",
         "doStartTool x",
         false},
        // "-verbose" takes the third argument as the command text but finds no
        // "-gearloft.service" argument to run it at
        {{"p", "--gearloft.service", "-verbose", "doStartTool x"},
         "-verbose",
         "doStartTool x",
         true},
        {{"p", "-featureid", "doStartTool x"}, "doStartTool x", "doStartTool x", false},
        {{"p", "-gearloft.service", ""}, "", "", false},
        {{"p"}, "", "", false},
    };
    for (const auto& c : cases) {
        // Verbose starts out false, so a true value afterwards can only come from
        // resolveCommandLine.
        const CommandLine line{c.arguments, c.commandBefore, false};
        EXPECT_EQ(gearloftService(line).kind, CommandOutcome::Kind::RunOn) << c.arguments.back();
        const CommandLine resolved = resolveCommandLine(line);
        EXPECT_EQ(resolved.commandText, c.commandAfter) << c.arguments.back();
        EXPECT_EQ(resolved.verbose, c.verboseAfter) << c.arguments.back();
    }
}

// The dispatcher with an empty tool catalogue and its toasts in a journal of its own.
class DispatcherRun : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"user", "common"}) {
            std::filesystem::create_directories(root_ / name);
        }
        locations().gearloftUserFolder = (root_ / "user").string();
        locations().gearloftCommonFolder = (root_ / "common").string();
        // Must be read before the next line overwrites it; TearDown puts it back for tests that
        // run later in the same process. A variable that was not set is saved as empty text.
        savedJournal_ = platform::getEnv("LAUNCHER_SERVICE_DESKTOP_LOG").value_or("");
        platform::setEnv("LAUNCHER_SERVICE_DESKTOP_LOG", (root_ / "desktop.jsonl").string());
    }
    void TearDown() override { platform::setEnv("LAUNCHER_SERVICE_DESKTOP_LOG", savedJournal_); }

  private:
    testing::TempLocations temp_{"dispatcher-test"};

  protected:
    // Has to stay below temp_: members are initialised in the order of declaration, and this one
    // calls temp_.root().
    const std::filesystem::path root_ = temp_.root();

  private:
    std::string savedJournal_;
};

// What each command prints, and whether the process then runs on or quits. A command that ends
// the process ends the walk over the arguments: nothing after it runs.
TEST_F(DispatcherRun, CommandsSayWhetherTheProcessEnds) {
    using enum CommandOutcome::Kind;
    const std::string invalidFeature = "Invalid feature ID passed for check tool's update\n";
    // Two layers report the same URL: the first line is printed by getFeatureIDsAndUpdatesiteURL,
    // the second by the update check that called it.
    const std::string untrusted = "Untrusted URL:https://evil.example/\nUntrusted updatesite URL\n";
    const struct {
        std::vector<std::string> arguments;
        std::string commandText;
        // A tab after the command word is enough to get past the check for missing parameters:
        // "downloadTool" alone reports those, "downloadTool\t" reports the missing feature id. The
        // doubled "bogus" prints once because Quit ends the walk, while the doubled update check
        // prints twice. With a rejected URL, verbose mode stops after the URL messages, whereas
        // the plain check goes on to complain about the feature id too.
        std::string printed;
        CommandOutcome::Kind kind;
    } cases[] = {
        {{"p", "-gearloft.service", "bogus"},
         "bogus",
         "Invalid command-line argument passed.\n",
         Quit},
        {{"p", "-gearloft.service", "bogus", "-gearloft.service", "bogus"},
         "bogus",
         "Invalid command-line argument passed.\n",
         Quit},
        {{"p", "-gearloft.service", "doStartTool"},
         "doStartTool",
         "Mandatory parameters are missing for open tool\n",
         Quit},
        {{"p", "-gearloft.service", "openHelp"},
         "openHelp",
         "Mandatory parameters are missing for open tool's help document\n",
         Quit},
        {{"p", "-gearloft.service", "doStartTool\t"}, "doStartTool\t", "", Quit},
        {{"p", "-gearloft.service", "downloadTool"},
         "downloadTool",
         "Mandatory parameters are missing for download tool\n",
         Quit},
        {{"p", "-gearloft.service", "downloadTool\t"},
         "downloadTool\t",
         "Feature ID is missing in command-line argument.\n",
         Quit},
        {{"p", "-gearloft.service", "downloadTool com.vtn.a https://evil.example/"},
         "downloadTool com.vtn.a https://evil.example/",
         "Untrusted updatesite URL: https://evil.example/ is passed.\n",
         Quit},
        // Outside verbose mode an update check runs on, once for every "-gearloft.service".
        {{"p", "-gearloft.service", "checkUpdate"}, "checkUpdate", invalidFeature, RunOn},
        {{"p", "-gearloft.service", "checkUpdate", "-gearloft.service", "checkUpdate"},
         "checkUpdate",
         invalidFeature + invalidFeature,
         RunOn},
        {{"p", "-gearloft.service", "checkUpdate https://evil.example/"},
         "checkUpdate https://evil.example/",
         untrusted + invalidFeature,
         RunOn},
        {{"p", "-gearloft.service", "-verbose", "checkUpdate"}, "-verbose", invalidFeature, Quit},
        {{"p", "-gearloft.service", "-verbose", "checkUpdate https://evil.example/"},
         "-verbose",
         untrusted,
         Quit},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        // Verbose is passed as false even for the "-verbose" rows, so their Quit shows that
        // gearloftService resolves the command line itself.
        const CommandOutcome outcome = gearloftService({c.arguments, c.commandText, false});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.arguments.back();
        EXPECT_EQ(outcome.kind, c.kind) << c.arguments.back();
        // A failure text belongs to FatalStop alone; an ordinary Quit with a complaint on standard
        // output leaves it empty.
        EXPECT_EQ(outcome.failureText, "") << c.arguments.back();
    }
}

// A verbose update check must show its toast: one that cannot be shown stops the process, with
// the reason, before anything after it runs.
TEST_F(DispatcherRun, AToastThatCannotBeShownStopsTheProcess) {
    // Overrides the journal path from SetUp with one inside a folder that is not created, so
    // writing the toast fails. TearDown still restores the value from before the test.
    platform::setEnv("LAUNCHER_SERVICE_DESKTOP_LOG",
                     (root_ / "missing" / "desktop.jsonl").string());
    ::testing::internal::CaptureStdout();
    // The extra "-gearloft.service" at the end gives the walk one more place to run the command.
    // The messages appear once in the output, which shows that it was not reached.
    const CommandOutcome outcome =
        gearloftService({{"p", "-gearloft.service", "-verbose", "checkUpdate https://evil.example/",
                          "-gearloft.service"},
                         "-verbose",
                         false});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Untrusted URL:https://evil.example/\nUntrusted updatesite URL\n");
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::FatalStop);
    EXPECT_NE(outcome.failureText, "");
}

}  // namespace
}  // namespace launcher
