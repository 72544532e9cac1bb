#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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

// The API's path cleaning and the notification's user agent use "/" alone; the data locations
// accept both separators and join with the target's own.
TEST(CleanSeparatedPath, SeparatorsAndJoin) {
    struct Case {
        std::string_view path;
        std::string_view separators;
        char joinWith;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", "/", '/', "."},
        {"a//b///c", "/", '/', "a/b/c"},
        {"./a/./b/.", "/", '/', "a/b"},
        {"a/../../b", "/", '/', "../b"},
        {"/../a", "/", '/', "/a"},
        {"/", "/", '/', "/"},
        {"a/..", "/", '/', "."},
        {"a\\b/../c", "/", '/', "c"},
        {"\\a\\..\\b", "/", '/', "\\a\\..\\b"},
        {"a\\b/../c", "/\\", '/', "a/c"},
        {"\\a\\..\\..\\b", "/\\", '\\', "\\b"},
        {"C:/Users\\\\me/.", "/\\", '\\', "C:\\Users\\me"},
        {"/a/b", "/\\", '\\', "\\a\\b"},
        {"..\\x/", "/\\", '\\', "..\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanSeparatedPath(c.path, c.separators, c.joinWith), c.expected) << c.path;
    }
}

// The test listen and the API server read the same port text and must agree: the empty text is
// port 0 for both (the system chooses), anything but plain decimal digits up to 65535 fails.
TEST(PortText, DigitsUpTo65535AndTheEmptyText) {
    const struct {
        std::string_view text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"8080", 8080},
        {"00080", 80},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+80", std::nullopt},
        {"-1", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"0x50", std::nullopt},
        {"8o", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePortText(c.text), c.port) << "[" << c.text << "]";
    }
}

// The update check writes "%v" in one pattern and the toasts "%s": the first "%" and the
// character after it are the placeholder.
TEST(FillPlaceholder, FirstPlaceholderOnly) {
    const struct {
        std::string_view pattern;
        std::string_view value;
        std::string_view expected;
    } cases[] = {
        {"Starting download the tool: %s", "T", "Starting download the tool: T"},
        {"Tool's feature ID: %v not found for update.", "com.vtn.a",
         "Tool's feature ID: com.vtn.a not found for update."},
        {"%s and %s", "a", "a and %s"},
        {"x %s", "%s", "x %s"},
        {"%s", "", ""},
        {"100%", "x", "100x"},
        {"no placeholder", "x", "no placeholder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fillPlaceholder(c.pattern, c.value), c.expected) << c.pattern;
    }
}

TEST(Hex, DigestsInLowerCaseAndSingleDigits) {
    const std::array<std::uint8_t, 5> bytes = {0x00, 0x0f, 0xa0, 0x7e, 0xff};
    EXPECT_EQ(toHex(bytes), "000fa07eff");
    EXPECT_EQ(toHex({}), "");
    EXPECT_EQ(hexDigit(0xab, HexCase::lower), 'b');
    EXPECT_EQ(hexDigit(0xa, HexCase::upper), 'A');
    EXPECT_EQ(hexDigit(9, HexCase::upper), '9');
}

TEST(PercentEncode, QueryRoundTrip) {
    const std::string text = "a b&c=d%e+f\xC3\xA9";
    EXPECT_EQ(queryEscape(text), "a+b%26c%3Dd%25e%2Bf%C3%A9");
    EXPECT_EQ(queryUnescape(queryEscape(text)), text);
}

}  // namespace
}  // namespace launcher
