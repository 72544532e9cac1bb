// The XML of a real toast: buttons, escaping, and characters XML cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/toast.h"
#include "platform/win32/wide.h"

namespace launcher::platform {
namespace {

using namespace std::string_view_literals;

// The text of the toast's first <text> element (the title), as the XML writes it.
std::wstring titleXml(std::string_view title) {
    const std::wstring xml = win32::toastXml(title, "message", {});
    const std::wstring open = L"<text>";
    const std::size_t start = xml.find(open) + open.size();
    return xml.substr(start, xml.find(L"</text>", start) - start);
}

// True when every UTF-16 unit is one an XML 1.0 document may hold (a surrogate only in a pair).
bool onlyXmlCharacters(const std::wstring& xml) {
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const wchar_t c = xml[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < xml.size() && xml[i + 1] >= 0xdc00 &&
            xml[i + 1] <= 0xdfff) {
            ++i;
            continue;
        }
        const bool allowed = c == L'\t' || c == L'\n' || c == L'\r' || (c >= 0x20 && c <= 0xd7ff) ||
                             (c >= 0xe000 && c <= 0xfffd);
        if (!allowed) {
            return false;
        }
    }
    return true;
}

TEST(ToastXml, ButtonsOpenTheirArgumentsOrDismiss) {
    const std::vector<ToastAction> actions = {
        {"Download", "https://updates.veltrane.example/a?x=1&y=2"},
        {"Not Now", ""},
    };
    EXPECT_EQ(win32::toastXml("", "Tool not installed.", actions),
              L"<toast><visual><binding template=\"ToastGeneric\"><text></text>"
              L"<text>Tool not installed.</text></binding></visual><actions>"
              L"<action content=\"Download\" activationType=\"protocol\" "
              L"arguments=\"https://updates.veltrane.example/a?x=1&amp;y=2\"/>"
              L"<action content=\"Not Now\" activationType=\"system\" arguments=\"dismiss\"/>"
              L"</actions></toast>");
    EXPECT_EQ(win32::toastXml("Error", "m", {}).find(L"<actions>"), std::wstring::npos);
}

TEST(ToastXml, TextsAreEscapedAndCharactersXmlForbidsAreLeftOut) {
    struct Case {
        std::string_view title;
        std::wstring xml;
    };
    const Case cases[] = {
        {"a & b <c> \"d\" 'e'", L"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
        // Tab, line feed and carriage return stay; every other control character goes.
        {"tab\there\r\nnext", L"tab\there\r\nnext"},
        {"a\x01"
         "b\x1f"
         "c\x0b\x0c"
         "d",
         L"abcd"},
        {"nul\0inside"sv, L"nulinside"},
        // U+FFFE and U+FFFF are no characters of XML; U+FFFD and pairs beyond U+FFFF are.
        {"x\xef\xbf\xbey\xef\xbf\xbfz", L"xyz"},
        {"\xef\xbf\xbd \xf0\x9f\x99\x82", L"\xfffd \xd83d\xde42"},
        {"Zoë", L"Zo\x00eb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titleXml(c.title), c.xml) << c.title;
    }
}

TEST(ToastXml, EveryCharacterOfTheDocumentIsOneXmlAllows) {
    // Whatever the texts hold, the document loads: no stray control character, no half of a
    // surrogate pair (UTF-8 that encodes one alone, or text cut inside a character).
    const std::string_view texts[] = {
        "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x1a\x1b\x1f\x7f",
        "\xed\xa0\x80 lone high half",
        "lone low half \xed\xb0\x80",
        "cut \xf0\x9f",
        "\xc3",
    };
    for (const auto text : texts) {
        const std::vector<ToastAction> actions = {{std::string(text), std::string(text)},
                                                  {std::string(text), ""}};
        EXPECT_TRUE(onlyXmlCharacters(win32::toastXml(text, text, actions))) << text;
    }
}

}  // namespace
}  // namespace launcher::platform
