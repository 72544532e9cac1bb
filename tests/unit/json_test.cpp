/*
 * Fixes the JSON dialect the launcher writes and reads. Writing is checked byte by byte, for
 * escapes and for both layouts; reading is checked for member lookup and for the repair of broken
 * text. Two parsers run side by side: parse() wants the whole text to be one value, while
 * parseFirstValue() stops after the first.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace launcher {
namespace {

struct QuoteCase {
    std::string input;
    std::string expected;
};

TEST(JsonQuote, EscapesAsTheServiceWritesThem) {
    // Angle brackets, the ampersand and the separators U+2028 and U+2029 are escaped although JSON
    // does not demand it, while other valid UTF-8 passes unchanged. Invalid input is replaced byte
    // by byte: the three bytes of an encoded surrogate give three replacement characters.
    const QuoteCase cases[] = {
        {"plain", R"("plain")"},
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"l\nr\rt\t", R"("l\nr\rt\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"bad\xff", R"("bad\ufffd")"},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::quote(c.input), c.expected) << c.input;
    }
}

TEST(JsonLayout, CompactAndIndented) {
    // Members keep their insertion order: "state" stays before "payload", which sorting would
    // swap. The indented form uses one space per level, keeps an empty array on one line and ends
    // without a line break.
    json::Value record;
    record["featureID"] = "a";
    record["history"] = json::Value::array({json::Value{{"state", "s"}, {"payload", ""}}});
    record["empty"] = json::Value::array();
    EXPECT_EQ(json::compact(record),
              R"({"featureID":"a","history":[{"state":"s","payload":""}],"empty":[]})");
    EXPECT_EQ(json::indented(record),
              "{\n \"featureID\": \"a\",\n \"history\": [\n  {\n   \"state\": \"s\",\n"
              "   \"payload\": \"\"\n  }\n ],\n \"empty\": []\n}");
}

TEST(JsonRead, MembersMatchExactlyFirstThenIgnoringCase) {
    // PORT comes first, yet asking for "port" gives "2": an exact name wins over an earlier one
    // that differs in case.
    auto parsed = json::parse(R"({"PORT":"1","port":"2","Other":null,"n":5})");
    ASSERT_TRUE(parsed);
    std::string port;
    ASSERT_TRUE(json::readString(*parsed, "port", port));
    EXPECT_EQ(port, "2");
    // A null member counts as read but leaves the target untouched, so a default set beforehand
    // survives.
    std::string other = "kept";
    ASSERT_TRUE(json::readString(*parsed, "other", other));
    EXPECT_EQ(other, "kept");
    std::string wrong;
    // A number is not converted to text; the read fails.
    EXPECT_FALSE(json::readString(*parsed, "n", wrong));
    auto upper = json::parse(R"({"LAUNCHERPORT":"60001"})");
    ASSERT_TRUE(upper);
    ASSERT_TRUE(json::readString(*upper, "launcherPort", port));
    EXPECT_EQ(port, "60001");
}

TEST(JsonRead, InvalidUtf8InsideTextsBecomesReplacementCharacters) {
    // A stray byte inside a text becomes one U+FFFD, written here as ef bf bd. After the value it
    // makes parse() fail. Some literals are split before "b", because that letter would otherwise
    // be taken into the hex escape.
    const struct {
        std::string text;
        bool ok;
        std::string title;
    } cases[] = {
        {"{\"title\":\"Caf\xe9 Tool\"}", true, "Caf\xef\xbf\xbd Tool"},
        {"{\"title\":\"\xc3\xa9t\xc3\xa9\"}", true, "\xc3\xa9t\xc3\xa9"},
        {"{\"title\":\"a\xed\xa0\x80"
         "b\"}",
         true,
         "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
         "b"},
        {"{\"title\":\"x\"}\xff", false, ""},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            std::string title;
            ASSERT_TRUE(json::readString(*parsed, "title", title));
            EXPECT_EQ(title, c.title);
        }
        // Expected for every case, also the last: the bad byte there lies behind the first value.
        EXPECT_EQ(json::parseFirstValue(c.text).has_value(), true) << c.text;
    }
}

TEST(JsonRead, LoneSurrogateEscapesBecomeReplacementCharacters) {
    const struct {
        std::string text;
        std::string title;
    } cases[] = {
        {R"({"title":"\ud800"})", "\xef\xbf\xbd"},
        {R"({"title":"\uDFFF!"})", "\xef\xbf\xbd!"},
        {R"({"title":"a\ud800\ud800b"})",
         "a\xef\xbf\xbd\xef\xbf\xbd"
         "b"},
        {R"({"title":"\udc00\ud83d"})", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"({"title":"\ud800\u0041"})",
         "\xef\xbf\xbd"
         "A"},
        // A whole pair, escaped backslashes and ordinary escapes stay what they are.
        {R"({"title":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
        {R"({"title":"\\ud800"})", "\\ud800"},
        {R"({"title":"\\\ud800"})", "\\\xef\xbf\xbd"},
        {R"({"title":"\u00e9\n"})", "\xc3\xa9\n"},
    };
    for (const auto& c : cases) {
        // Both parsers must repair the text in the same way.
        for (const bool firstOnly : {false, true}) {
            auto parsed = firstOnly ? json::parseFirstValue(c.text) : json::parse(c.text);
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
            std::string title;
            ASSERT_TRUE(json::readString(*parsed, "title", title));
            EXPECT_EQ(title, c.title) << c.text;
        }
    }
}

TEST(JsonRead, FirstValueOnly) {
    auto first = json::parseFirstValue(R"({"a":1} trailing garbage)");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["a"], 1);
    // Leniency covers only what follows the first value: one complete value is still required, so
    // empty and truncated texts fail.
    EXPECT_FALSE(json::parseFirstValue(""));
    EXPECT_FALSE(json::parseFirstValue(R"({"a":)"));
    EXPECT_FALSE(json::parse(R"({"a":1} x)"));
}

}  // namespace
}  // namespace launcher
