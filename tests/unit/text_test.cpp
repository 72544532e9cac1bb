#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "commands/url_query.h"

namespace launcher {
namespace {

// The callers trim different sets, some only at one end; each set must stay exactly its own.
TEST(Trim, EachCallersSetAndEnd) {
    struct Case {
        std::string_view text;
        std::string_view characters;
        std::string_view start, end, both;
    };
    const Case cases[] = {
        {"  a b  ", " ", "a b  ", "  a b", "a b"},
        {"\ta\t", " ", "\ta\t", "\ta\t", "\ta\t"},
        {" \t a \r\n", " \t", "a \r\n", " \t a \r\n", "a \r\n"},
        {" \t a \r\n", " \t\r\n", "a \r\n", " \t a", "a"},
        {"\v x \f\n", " \t\r\v\f", "x \f\n", "\v x \f\n", "x \f\n"},
        {"   ", " ", "", "", ""},
        {"", " ", "", "", ""},
        {"C:\\tools\\//", "\\/", "C:\\tools\\//", "C:\\tools", "C:\\tools"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimStart(c.text, c.characters), c.start) << c.text;
        EXPECT_EQ(trimEnd(c.text, c.characters), c.end) << c.text;
        EXPECT_EQ(trim(c.text, c.characters), c.both) << c.text;
    }
}

bool keepPathCharacters(char c) {
    return isUrlUnreserved(c) || std::string_view("$&+,/:;=@").find(c) != std::string_view::npos;
}

bool keepPrintableAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != '"' && byte < 0x7f;
}

// One encoder stands for a form query (space as "+"), a path segment, a redirect path and a URL
// handed to the shell; they differ only in what they keep.
TEST(PercentEncode, KeptSetsAndSpace) {
    struct Case {
        std::string_view text;
        bool (*keep)(char);
        SpaceAs space;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a b+c/d~", isUrlUnreserved, SpaceAs::plus, "a+b%2Bc%2Fd~"},
        {"a b+c/d~", isUrlUnreserved, SpaceAs::percent, "a%20b%2Bc%2Fd~"},
        {"\xC3\xA9\n", isUrlUnreserved, SpaceAs::percent, "%C3%A9%0A"},
        {"/a b/$&+,:;=@?#", keepPathCharacters, SpaceAs::percent, "/a%20b/$&+,:;=@%3F%23"},
        {"https://x/a b\"\x7f\xC3\xA9", keepPrintableAscii, SpaceAs::percent,
         "https://x/a b%22%7F%C3%A9"},
        {"", isUrlUnreserved, SpaceAs::plus, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncode(c.text, c.keep, c.space), c.expected) << c.text;
    }
}

// An escape cut short at the end of the text is refused, and nothing past the end of the view
// is read: the callers decode parts of a larger text, where a hex digit may follow.
TEST(PercentDecode, EscapesAndTheirEnds) {
    const struct {
        std::string_view text;
        bool plusIsSpace;
        std::optional<std::string> decoded;
    } cases[] = {
        {"a%41%2fb%2F", false, "aA/b/"},
        {"a+b%2B", true, "a b+"},
        {"a+b", false, "a+b"},
        {"%00x", false, std::string("\0x", 2)},
        {"%", false, std::nullopt},
        {"a%4", false, std::nullopt},
        {"%G1", false, std::nullopt},
        {"%1G", false, std::nullopt},
        {std::string_view("a%4F").substr(0, 3), false, std::nullopt},
        {std::string_view("a%4F").substr(0, 2), false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentDecode(c.text, c.plusIsSpace), c.decoded) << c.text;
    }
}

TEST(PercentEncode, QueryRoundTrip) {
    const std::string text = "a b&c=d%e+f\xC3\xA9";
    EXPECT_EQ(queryEscape(text), "a+b%26c%3Dd%25e%2Bf%C3%A9");
    EXPECT_EQ(queryUnescape(queryEscape(text)), text);
}

}  // namespace
}  // namespace launcher
