/*
 * Checks the helpers that take a command text apart: splitting it into words, reading a feature ID
 * and version from the operand, and building the rest text left for the tool. It also checks how
 * update candidates are picked from the words and which update sites are accepted. The site check
 * works on the result of parseUrl, so one table covers URLs that parse and are then judged, and
 * another covers texts that must already fail to parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_text.h"

namespace launcher {
namespace {

using Parts = std::vector<std::string>;

TEST(CommandTextSplit, RunsOfSeparatorsAndEmptyEnds) {
    struct Case {
        std::string text;
        Parts expected;
    };
    // A run of mixed separators makes a single break, but a separator at either end leaves an
    // empty word there, so a leading tab moves the command to index 1. The empty text gives one
    // empty word, not an empty list. The vertical tab does not separate.
    const Case cases[] = {
        {"doStartTool com.vtn.a -x", {"doStartTool", "com.vtn.a", "-x"}},
        {"a  \t\r\n\f b", {"a", "b"}},
        {"\tdoStartTool a", {"", "doStartTool", "a"}},
        {"openHelp\t", {"openHelp", ""}},
        {"", {""}},
        {"a\vb", {"a\vb"}},
        {"word", {"word"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitCommandText(c.text), c.expected) << c.text;
    }
}

// Tabs stay, although splitCommandText treats them as separators.
TEST(CommandTextTrim, OnlyTheSpaceCharacter) {
    EXPECT_EQ(trimSpaces("  a b  "), "a b");
    EXPECT_EQ(trimSpaces("\ta\t"), "\ta\t");
    EXPECT_EQ(trimSpaces("   "), "");
    EXPECT_EQ(trimSpaces(""), "");
}

TEST(CommandTextOperand, SuffixAndVersion) {
    struct Case {
        std::string operand;
        std::string featureId;
        std::string version;
    };
    // The text is cut at the first colon, and the version runs to the next one, so "a:b:c" gives
    // "a" and "b". The jar suffix is removed from the ID part only, wherever it occurs: a version
    // of "1.feature.feature.jar" keeps it.
    const Case cases[] = {
        {"com.vtn.alpha", "com.vtn.alpha", ""},
        {"com.vtn.alpha:3.1", "com.vtn.alpha", "3.1"},
        {"com.vtn.alpha.feature.feature.jar:3.1", "com.vtn.alpha", "3.1"},
        {"com.vtn.alpha.feature.feature.jar", "com.vtn.alpha", ""},
        {"a.feature.feature.jarb.feature.feature.jar", "ab", ""},
        // One pass from the left: what a removal leaves behind is not scanned again.
        {"x.feature.feature.feature.feature.jar.jar", "x.feature.feature.jar", ""},
        {"a:b:c", "a", "b"},
        {"a:", "a", ""},
        {"a::c", "a", ""},
        {":1.0", "", "1.0"},
        {"com.vtn.a:1.feature.feature.jar", "com.vtn.a", "1.feature.feature.jar"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        FeatureOperand parsed = parseFeatureOperand(c.operand);
        EXPECT_EQ(parsed.featureId, c.featureId) << c.operand;
        EXPECT_EQ(parsed.version, c.version) << c.operand;
    }
}

TEST(CommandTextRest, OperandAndWordRemovedEverywhere) {
    struct Case {
        std::string text;
        std::string operand;
        std::string expected;
    };
    // Both removals are plain text replacements, and the outer spaces are trimmed last. For
    // "doStartTool x doStartTool-log", taking out "x" and then both command words leaves "  -log",
    // which trims to "-log".
    const Case cases[] = {
        {"doStartTool com.vtn.alpha.feature.feature.jar:3.1 -file data.txt",
         "com.vtn.alpha.feature.feature.jar:3.1", "-file data.txt"},
        {"doStartTool com.vtn.a", "com.vtn.a", ""},
        {"  doStartTool   com.vtn.a  label='Data Viewer' -x ", "com.vtn.a",
         "label='Data Viewer' -x"},
        // Inner runs of spaces and tabs stay as they are.
        {"doStartTool com.vtn.a -a  \t-b", "com.vtn.a", "-a  \t-b"},
        // Every occurrence goes, also inside the tool's own arguments.
        {"doStartTool com.vtn.a --open com.vtn.a.txt", "com.vtn.a", "--open .txt"},
        {"doStartTool x doStartTool-log", "x", "-log"},
        // The operand goes first, so a command word inside it does not break it up.
        {"doStartTool my.doStartTool.tool -v", "my.doStartTool.tool", "-v"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildRestText(c.text, c.operand, "doStartTool"), c.expected) << c.text;
    }
}

TEST(CommandTextFilter, FeatureIdsAndHttpsCandidatesInOrder) {
    const Parts parts = {"checkUpdate",   "com.vtn.a", "com.veltrane.b:1.2", "com.other.c",
                         "https://x/",    "http://y/", "com.vtn.a",          "HTTPS://z/",
                         "https",         "com.vtnx",  "httpsfoo",           "Com.vtn.d",
                         "com.veltrane.", "http"};
    EXPECT_EQ(filter(parts, [](const std::string& t) { return isUpdatableFeatureId(t); }),
              (Parts{"com.vtn.a", "com.veltrane.b:1.2", "com.vtn.a", "com.veltrane."}));
    EXPECT_EQ(filter(parts, [](const std::string& t) { return beginsWithHttps(t); }),
              (Parts{"https://x/", "https", "httpsfoo"}));
}

TEST(UpdateSiteTrust, SchemeAndHostAsWritten) {
    struct Case {
        std::string url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://updates.veltrane.example/api/v1/tools/", true},
        {"https://veltrane.example", true},
        {"https://a.b.veltrane.example/x?y#z", true},
        {"https://user@updates.veltrane.example/", true},
        {"https://user:pw@updates.veltrane.example/", true},
        {"https://updates.veltrane.example:443/", false},
        {"https://updates.veltrane.example:/", false},
        {"https://evilveltrane.example/", false},
        {"https://veltrane.example.evil.com/", false},
        {"https://updates.veltrane.example@evil.com/", false},
        {"https://evil.com#@updates.veltrane.example/", false},
        {"https://evil.com?.veltrane.example", false},
        {"https://evil.com/.veltrane.example", false},
        {"http://updates.veltrane.example/", false},
        {"HTTPS://updates.veltrane.example/", false},
        {"https://Updates.Veltrane.Example/", false},
        {"https://updates.veltrane.example./", false},
        {"https:updates.veltrane.example", false},
        {"https:///updates.veltrane.example", false},
        {"//updates.veltrane.example/", false},
        {"updates.veltrane.example", false},
        {"httpsfoo", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto parsed = parseUrl(c.url);
        // A row expected to be refused must still parse, so that the refusal comes from
        // isTrustedUpdateSite and not from parseUrl.
        ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error().text;
        EXPECT_EQ(isTrustedUpdateSite(*parsed, "veltrane.example"), c.trusted) << c.url;
    }
}

TEST(UpdateSiteTrust, UnparsableUrls) {
    // Several of these hosts end in the accepted domain as written, so the suffix comparison alone
    // would let them through. In "evil.com%2F.veltrane.example" an escaped slash stands inside the
    // host. Parsing has to fail first, which leaves isTrustedUpdateSite nothing to judge.
    const std::string cases[] = {
        "https://updates.veltrane.example/\x01",
        "https://updates.veltrane.example/a b\x7f",
        ":https//updates.veltrane.example",
        "https://updates.veltrane.example:44x/",
        "https://updates veltrane.example/",
        "https://updates.veltrane.example/%zz",
        "https://updates.veltrane.example/%4",
        "https://evil.com%2F.veltrane.example/",
        "https://evil.com\\@updates.veltrane.example/",
        "https://ev il@updates.veltrane.example/",
        "https://evil.com\xef\xbc\x8f.veltrane.example/",
        "https://[::1/",
        "https://[::1]x/",
        "1https://updates.veltrane.example/",
    };
    for (const auto& url : cases) {
        EXPECT_FALSE(parseUrl(url).has_value()) << url;
    }
}

}  // namespace
}  // namespace launcher
