#include "base/json.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"

namespace launcher {
namespace {

struct QuoteCase {
    std::string input;
    std::string expected;
};

TEST(JsonQuote, EscapesAsTheServiceWritesThem) {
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
    auto parsed = json::parse(R"({"PORT":"1","port":"2","Other":null,"n":5})");
    ASSERT_TRUE(parsed);
    std::string port;
    ASSERT_TRUE(json::readString(*parsed, "port", port));
    EXPECT_EQ(port, "2");
    std::string other = "kept";
    ASSERT_TRUE(json::readString(*parsed, "other", other));
    EXPECT_EQ(other, "kept");
    std::string wrong;
    EXPECT_FALSE(json::readString(*parsed, "n", wrong));
    auto upper = json::parse(R"({"LAUNCHERPORT":"60001"})");
    ASSERT_TRUE(upper);
    ASSERT_TRUE(json::readString(*upper, "launcherPort", port));
    EXPECT_EQ(port, "60001");
}

TEST(JsonRead, InvalidUtf8InsideTextsBecomesReplacementCharacters) {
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
    EXPECT_FALSE(json::parseFirstValue(""));
    EXPECT_FALSE(json::parseFirstValue(R"({"a":)"));
    EXPECT_FALSE(json::parse(R"({"a":1} x)"));
}

// Long texts are decoded beside the library's reader, which would keep a raw copy of each; what
// they decode to, and which of them fail, must not change. Each text content is read as a value,
// as a member name, among other long texts and after a duplicate member, at the start and at the
// end of a long text, and compared with the library's reading of the same document.
TEST(JsonRead, LongTextsReadAsTheLibraryReadsThem) {
    const std::string contents[] = {
        "plain",
        R"(\" \\ \/ \b \f \n \r \t)",
        R"(\u0000 \u00e9 \u00E9 \u20ac \ud83d\ude00 \uDBFF\uDFFF)",
        "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f",
        R"(\ud800 lone)",  // read as U+FFFD before either reader sees it
        R"(\\ud800 escaped backslash)",
        "ends in an escaped quote \\\"",
        // Not a valid text: both fail.
        "raw \x01 control",
        "raw\nline end",
        R"(bad \x escape)",
        R"(bad \u12G4 escape)",
        R"(cut \u12)",
        R"(\udc00\ud800 reversed pair)",
    };
    const std::string pad(5000, 'x');
    for (const std::string& content : contents) {
        for (const std::string& text : {pad + content + pad, pad + content, content + pad}) {
            const std::string documents[] = {
                R"({"k":")" + text + R"("})",
                R"({")" + text + R"(":1})",
                R"([")" + text + R"(","short",")" + text + R"(",{"n":")" + text + R"("}])",
                R"({"a":")" + text + R"(","a":"later","A":")" + text + R"("})",
                R"({"k":")" + text,  // cut short
            };
            for (const std::string& document : documents) {
                const auto expected = json::parse(document);
                const auto read = json::parseFirstValue(document);
                ASSERT_EQ(read.has_value(), expected.has_value())
                    << document.substr(0, 40) << "..." << content;
                if (expected) {
                    EXPECT_EQ(*read, *expected) << content;
                }
            }
        }
    }
    // Only the first value counts, also when what follows it holds a long text.
    const auto first = json::parseFirstValue(R"("a" ")" + pad + R"(\x")");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "a");
}

struct Named {
    std::string name;
};

// A list of records: null is an empty list, every element must be an object (null reads as an
// empty record), and the first failure of the list, an element or a field ends the read.
TEST(JsonDecodeArray, RecordsAndTheirFailures) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
        std::string error;
    };
    const Case cases[] = {
        {"null", {}, ""},
        {"[]", {}, ""},
        {R"([{"name":"a"},{"NAME":"b"},null,{}])", {"a", "b", "", ""}, ""},
        {R"({"name":"a"})", {}, "json: cannot unmarshal object into []Named"},
        {R"([{"name":"a"},3])", {}, "json: cannot unmarshal number into Named"},
        {R"([{"name":1}])",
         {},
         R"(json: cannot unmarshal number into field "name" of type string)"},
    };
    for (const auto& c : cases) {
        const auto list = json::decodeArray<Named>(
            c.text, "Named", [](const json::Parsed& element, Named& record) {
                return json::readString(element, "name", record.name);
            });
        if (c.error.empty()) {
            ASSERT_TRUE(list) << c.text;
            std::vector<std::string> names;
            for (const auto& record : *list) {
                names.push_back(record.name);
            }
            EXPECT_EQ(names, c.names) << c.text;
        } else {
            ASSERT_FALSE(list) << c.text;
            EXPECT_EQ(list.error().text, c.error) << c.text;
        }
    }
}

// Records what parseOutline streams: the elements of each array member, an earlier member of the
// same name replaced by a later one.
class RecordingReader : public json::ArrayMemberReader {
  public:
    std::map<std::string, json::Parsed> members;
    void begin(std::string_view name) override {
        members[std::string(name)] = json::Parsed::array();
    }
    void element(std::string_view name, const json::Parsed& value) override {
        members[std::string(name)].push_back(value);
    }
};

// The outline and the streamed elements must show exactly what a parsed tree shows: the same
// syntax errors, the same kept members (duplicates resolved the same way, containers emptied),
// and for every streamed member the elements of the member the tree keeps.
TEST(JsonOutline, ShowsWhatTheParsedTreeShows) {
    const std::string texts[] = {
        R"({"featureID":"a","history":[{"state":"s","x":[1,{"y":null}]},2,"t",[[]],{}]})",
        R"({"history":[{"bad":1}],"history":[{"good":2}]})",
        R"({"history":[1,2],"history":"replaced"})",
        R"({"history":"first","history":[{"k":1}]})",
        R"({"History":[1],"HISTORY":[2],"other":{"history":[3]},"list":[{"history":[4]}]})",
        R"({"FEATUREID":{"nested":[1]},"featureid":7,"history":{"a":[1]}})",
        R"({"history":[{"a":1,"a":{"b":2}}],"n":1.5e3,"u":18446744073709551615})",
        R"([{"history":[1]}])",
        R"("text")",
        "null",
        "{}",
        R"({"history":[{"state":"s"},)",
        R"({"history":[{"state":"s"}]} trailing)",
        R"({"history":[1e999]})",
        "",
        "{\"history\":[\"\xff\",\"\\ud800\"]}",
    };
    for (const std::string& text : texts) {
        RecordingReader reader;
        const auto outline = json::parseOutline(text, {"featureID"}, "history", reader);
        const auto tree = json::parse(text);
        ASSERT_EQ(outline.has_value(), tree.has_value()) << text;
        if (!tree) {
            EXPECT_EQ(outline.error().text, tree.error().text) << text;
            continue;
        }
        json::Parsed expected = tree->is_object() ? json::Parsed::object() : *tree;
        if (!tree->is_object()) {
            EXPECT_TRUE(reader.members.empty()) << text;
        }
        if (tree->is_object()) {
            for (auto it = tree->begin(); it != tree->end(); ++it) {
                if (equalsIgnoreCase(it.key(), "featureID") ||
                    equalsIgnoreCase(it.key(), "history")) {
                    expected[it.key()] = it.value();
                }
                if (equalsIgnoreCase(it.key(), "history") && it.value().is_array()) {
                    EXPECT_EQ(reader.members[it.key()], it.value()) << text;
                }
            }
        }
        for (auto& [name, value] : expected.items()) {
            if (value.is_structured()) {
                value = value.is_array() ? json::Parsed::array() : json::Parsed::object();
            }
        }
        if (expected.is_structured() && !tree->is_object()) {
            expected = json::Parsed::array();
        }
        EXPECT_EQ(*outline, expected) << text;
    }
}

}  // namespace
}  // namespace launcher
