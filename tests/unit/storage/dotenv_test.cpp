/*
 * Exercises the reading and writing of dotenv text, first on strings alone and then on a .env file
 * in a temporary folder. The string tests feed parseDotenv and formatDotenv directly, and a round
 * trip joins the two. The file tests share a fixture that points the shared locations at its
 * folder, so that the functions under test find their .env file and log there.
 */
#include "storage/dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "storage/locations.h"
#include "temp_locations.h"

namespace launcher {
namespace {

// The parsed entries are compared as a whole, so a missing or an extra key fails the case as much
// as a wrong value does.
struct ReadCase {
    std::string text;
    DotenvEntries expected;
};

TEST(DotenvRead, AppliesTheReadingRules) {
    // Variables expand only from lines above them: with B=bee set first, $B-${B}-$C-\$B becomes
    // bee-bee--$B, where the unknown C yields nothing and the escaped dollar stays. Single quotes
    // switch off both expansion and escapes. A lower-case $lower and an unclosed ${x are not taken
    // as variables and stay as written.
    const ReadCase cases[] = {
        {"A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"\n   \n# comment\n  # indented comment\nA=x\n", {{"A", "x"}}},
        {"A=x # trailing comment\n", {{"A", "x"}}},
        {"A=\"x # kept\"\n", {{"A", "x # kept"}}},
        {"A='x # kept'\n", {{"A", "x # kept"}}},
        {"A: yaml\n", {{"A", "yaml"}}},
        {"A:b=c\n", {{"A", "b=c"}}},
        {"A=b:c\n", {{"A", "b:c"}}},
        {"  export   KEY = value  \n", {{"KEY", "value"}}},
        {"exported=1\n", {{"exported", "1"}}},
        {"A=first\nA=second\n", {{"A", "second"}}},
        {"A=\"l1\\nl2\\rx\\\"q\\\\b\\!c\"\n", {{"A", "l1\nl2\rx\"q\\b!c"}}},
        {"A='raw \\n $B'\n", {{"A", "raw \\n $B"}}},
        {"B=bee\nA=$B-${B}-$C-\\$B\n", {{"A", "bee-bee--$B"}, {"B", "bee"}}},
        {"B=bee\nA=\"${B}\\$B\"\n", {{"A", "bee$B"}, {"B", "bee"}}},
        {"A=$B\nB=late\n", {{"A", ""}, {"B", "late"}}},
        {"A=$lower ${x\n", {{"A", "$lower ${x"}}},
        {"A=\n", {{"A", ""}}},
        {"A=\"\"\n", {{"A", ""}}},
        {"A=  spaced  \n", {{"A", "spaced"}}},
        {"\xEF\xBB\xBF"
         "A=1\n",
         {{"A", "1"}}},                     // a byte-order mark belongs to no key
        {"A=\"x\"y\n", {{"A", "\"x\"y"}}},  // closed quotes, then more: kept as written
    };
    for (const auto& c : cases) {
        const auto parsed = parseDotenv(c.text);
        ASSERT_TRUE(parsed) << c.text << parsed.error().text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(DotenvRead, RefusesWhatCannotBeRead) {
    const auto noSeparator = parseDotenv("A=1\nJUSTAKEY\n");
    ASSERT_FALSE(noSeparator);
    // The text of the error is part of what is checked, not only the refusal.
    EXPECT_EQ(noSeparator.error().text, "Can't separate key from value");

    // A line and its line end must fit into 65536 bytes.
    const std::string fits = "A=" + std::string(65533, 'x') + "\n";
    // The key and separator take 2 bytes, the value 65533 and the line end 1, which makes exactly
    // 65536.
    EXPECT_TRUE(parseDotenv(fits));
    const std::string tooLong = "A=" + std::string(65534, 'x') + "\n";
    // One byte more, 65537 with the line end, is refused.
    EXPECT_FALSE(parseDotenv(tooLong));

    // A quoted value cut off before its closing quote is damaged, not a value with a quote.
    for (const std::string cut :
         {"A=\"0a0b0c0d-1111\n", "A='abc\n", "A=\"abc\\\"\n", "A=1\nB=\"x # c\n", "A=\"\n"}) {
        // In the third text the last quote is escaped and so closes nothing; the fourth shows that
        // a good line before the damage does not rescue the text.
        EXPECT_FALSE(parseDotenv(cut)) << cut;
    }
}

// A value that reads as an integer is written bare and in its shortest form, so 0012 becomes 12
// and +7 becomes 7. Anything else is quoted and escaped, including 1.5 and the twenty nines, which
// exceed a 64-bit integer. Lines come out sorted by key, whatever order the entries were given in.
TEST(DotenvWrite, QuotesEscapesAndSorts) {
    const struct {
        DotenvEntries entries;
        std::string expected;
    } cases[] = {
        {{{"VTN_GEARLOFT_UUID", ""}}, "VTN_GEARLOFT_UUID=\"\"\n"},
        {{{"N", "0012"}}, "N=12\n"},
        {{{"N", "+7"}}, "N=7\n"},
        {{{"N", "-3"}}, "N=-3\n"},
        {{{"N", "99999999999999999999"}}, "N=\"99999999999999999999\"\n"},
        {{{"N", "1.5"}}, "N=\"1.5\"\n"},
        {{{"V", "a\\b\nc\rd\"e!f$g`h"}}, "V=\"a\\\\b\\nc\\rd\\\"e\\!f\\$g\\`h\"\n"},
        {{{"B", "2"}, {"A", "x"}, {"AB", "y"}}, "A=\"x\"\nAB=\"y\"\nB=2\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDotenv(c.entries), c.expected);
    }
}

TEST(DotenvWrite, WrittenValuesReadBackUnchanged) {
    for (const std::string value : {"plain", "with \"quotes\"", "back\\slash", "dollar $HOME ${X}",
                                    "bang! `tick`", "line\nbreak", "\\$", "# hash", "007"}) {
        const auto parsed = parseDotenv(formatDotenv({{"K", value}}));
        ASSERT_TRUE(parsed) << value;
        // The one value that does not survive the round trip unchanged: 007 counts as an integer
        // and is written as 7.
        const std::string expected = value == "007" ? "7" : value;
        EXPECT_EQ(parsed->at("K"), expected) << value;
    }
}

// Gives each test its own resources folder and log. The locations must be set before a test calls
// the code under test, which takes no path argument.
class DotenvFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_ / "logs");
        locations().resourcesFolderPath = folder_.string();
        locations().serviceLogFolder = (folder_ / "logs").string();
        locations().serviceLogFile = (folder_ / "logs" / "launcher-service.log").string();
    }
    std::string envFile() const { return (folder_ / ".env").string(); }
    // A log that was never created falls back to empty text instead of failing, so tests can also
    // check that nothing was logged.
    std::string logText() const {
        return readWholeFile((folder_ / "logs" / "launcher-service.log").string()).value_or("");
    }

    // Must stay declared before folder_, which is initialised from its root; members are
    // initialised in the order of declaration.
    testing::TempLocations temp_{"dotenv-test"};
    const std::filesystem::path folder_ = temp_.root();
};

TEST_F(DotenvFile, WriteReplacesTheWholeFile) {
    writeToLocalEnvFile("VTN_GEARLOFT_UUID", "abc");
    // The first key is lost, because a write does not merge with what the file holds. The blanks
    // around 9 are dropped, after which it counts as an integer and needs no quotes.
    writeToLocalEnvFile("OTHER_KEY", "  9  ");
    EXPECT_EQ(readWholeFile(envFile()).value(), "OTHER_KEY=9\n");
    writeToLocalEnvFile("VTN_GEARLOFT_UUID", "");
    EXPECT_EQ(readWholeFile(envFile()).value(), "VTN_GEARLOFT_UUID=\"\"\n");
    EXPECT_EQ(logText(), "");
}

TEST_F(DotenvFile, FailuresAreLoggedAndKeepTheFile) {
    writeToLocalEnvFile("KEEP", "me");
    // The value smuggles in a second line without a separator, and the key is empty. The text is
    // refused as a parse error and the earlier file stays as it was.
    writeToLocalEnvFile("", "x\nbroken line");
    EXPECT_EQ(readWholeFile(envFile()).value(), "KEEP=\"me\"\n");
    EXPECT_NE(logText().find("\"level\":\"error\",\"msg\":\"Error get KEY VALUE parse value\""),
              std::string::npos);

    std::filesystem::remove(envFile());
    std::filesystem::create_directory(envFile());  // a folder where the file should be
    writeToLocalEnvFile("KEY", "v");
    // A failed write has a message of its own, which tells it apart from the parse failure above.
    EXPECT_NE(logText().find("\"msg\":\"Error write KEY VALUE in local .env file.\""),
              std::string::npos);
}

TEST_F(DotenvFile, LoadSetsOnlyVariablesNotYetSet) {
    ::setenv("DOTENV_TEST_SET", "from environment", 1);
    ::unsetenv("DOTENV_TEST_NEW");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. The file receives \$ inside double quotes, which reads back as a plain dollar sign.
    std::ofstream(envFile()) << "DOTENV_TEST_SET=from file\nDOTENV_TEST_NEW=\"new \\$ value\"\n";
    ASSERT_TRUE(getEnvFileLoad());
    // A variable already in the environment wins over the file.
    EXPECT_STREQ(::getenv("DOTENV_TEST_SET"), "from environment");
    EXPECT_STREQ(::getenv("DOTENV_TEST_NEW"), "new $ value");
    ::unsetenv("DOTENV_TEST_NEW");
}

TEST_F(DotenvFile, LoadFailuresSetNothing) {
    ::unsetenv("DOTENV_TEST_A");
    EXPECT_FALSE(getEnvFileLoad());  // no file
    std::ofstream(envFile()) << "DOTENV_TEST_A=1\nno separator here\n";
    EXPECT_FALSE(getEnvFileLoad());
    // The first line is valid, yet it must not be applied: a file that fails to parse sets no
    // variable, not even those above the bad line.
    EXPECT_EQ(::getenv("DOTENV_TEST_A"), nullptr);
}

}  // namespace
}  // namespace launcher
