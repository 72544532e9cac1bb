/*
 * Runs tables of URL texts through splitUrl and parseUrl and compares the pieces that come back.
 * The split table reads each text once under each SchemeRule, so a change to one rule shows up
 * without hiding behind the other. The parse table mixes texts that yield a scheme, user
 * information and a host with texts that must fail with an exact message. A mismatch prints the
 * URL, which identifies the row.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/url.h"

namespace launcher {
namespace {

// The flags tell an absent part from an empty one: "://h/p" has an empty scheme under
// beforeSlashes and no scheme under rfc3986, yet the scheme string is "" both times.
struct Parts {
    bool hasScheme;
    bool hasAuthority;
    std::string scheme, authority, path;

    bool operator==(const Parts&) const = default;
};

// The parts are read with the same url the split was made from, then copied into strings so that
// the result can be compared with a table row.
Parts partsOf(const std::string& url, SchemeRule rule) {
    const UrlSplit split = splitUrl(url, rule);
    return {split.hasScheme, split.hasAuthority, std::string(split.scheme(url)),
            std::string(split.authority(url)), std::string(split.path(url))};
}

// GoogleTest finds this through the namespace of Parts and uses it when a comparison fails. The
// quotes make empty parts and stray spaces visible.
std::ostream& operator<<(std::ostream& out, const Parts& p) {
    return out << "{scheme " << p.hasScheme << " \"" << p.scheme << "\", authority "
               << p.hasAuthority << " \"" << p.authority << "\", path \"" << p.path << "\"}";
}

// The download side splits by "://" (beforeSlashes), the update-site trust check by the RFC
// scheme (rfc3986). Where the two read a text differently, each must keep its own reading.
TEST(SplitUrl, EachSchemeRuleReadsTheMarksItWasWrittenFor) {
    struct Case {
        std::string url;
        Parts beforeSlashes;
        Parts rfc3986;
    };
    const Case cases[] = {
        // Both rules agree.
        {"https://h.example/a/b.exe?x=1#f",
         {true, true, "https", "h.example", "/a/b.exe"},
         {true, true, "https", "h.example", "/a/b.exe"}},
        {"HTTP://u:p@h:8080/p",
         {true, true, "HTTP", "u:p@h:8080", "/p"},
         {true, true, "HTTP", "u:p@h:8080", "/p"}},
        {"https://h.example",
         {true, true, "https", "h.example", ""},
         {true, true, "https", "h.example", ""}},
        {"https://h.example?q=/x",
         {true, true, "https", "h.example", ""},
         {true, true, "https", "h.example", ""}},
        {"https://h.example#/x",
         {true, true, "https", "h.example", ""},
         {true, true, "https", "h.example", ""}},
        {"https://[::1]:1/x",
         {true, true, "https", "[::1]:1", "/x"},
         {true, true, "https", "[::1]:1", "/x"}},
        {"a/b.exe", {false, false, "", "", "a/b.exe"}, {false, false, "", "", "a/b.exe"}},
        {"/a/b?next=https://x/y", {false, false, "", "", "/a/b"}, {false, false, "", "", "/a/b"}},
        {"", {false, false, "", "", ""}, {false, false, "", "", ""}},
        // The rules differ.
        {"1http://h/p", {true, true, "1http", "h", "/p"}, {false, false, "", "", "1http://h/p"}},
        {"a b://h/", {true, true, "a b", "h", "/"}, {false, false, "", "", "a b://h/"}},
        {"://h/p", {true, true, "", "h", "/p"}, {false, false, "", "", "://h/p"}},
        {"http:x://h/p", {true, true, "http:x", "h", "/p"}, {true, false, "http", "", "x://h/p"}},
        {"//h/p", {false, false, "", "", "//h/p"}, {false, true, "", "h", "/p"}},
        {"https:h/p", {false, false, "", "", "https:h/p"}, {true, false, "https", "", "h/p"}},
        {"https:?//h", {false, false, "", "", "https:"}, {true, false, "https", "", ""}},
        {"mailto:a@b", {false, false, "", "", "mailto:a@b"}, {true, false, "mailto", "", "a@b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(partsOf(c.url, SchemeRule::beforeSlashes), c.beforeSlashes) << c.url;
        EXPECT_EQ(partsOf(c.url, SchemeRule::rfc3986), c.rfc3986) << c.url;
    }
}

// The texts of the failures reach the service log of a download.
TEST(ParseUrl, PartsAndFailures) {
    struct Case {
        std::string url;
        std::string failure;  // empty: parses
        std::string scheme, userInfo, host;
        bool hasAuthority;
    };
    // The host keeps its port and brackets, as in "[::1]:8", but not the user information. Without
    // "//" there is no authority, so "h:8x" parses as scheme "h" and its "8x" is not checked as a
    // port. Escapes are checked in the fragment too: "a/b%41?x#%zz" fails on "%zz", although "%41"
    // is valid.
    const Case cases[] = {
        {"https://u:p@h.example:443/x?y#z", "", "https", "u:p", "h.example:443", true},
        {"https://[::1]:8/x", "", "https", "", "[::1]:8", true},
        {"//h.example/p", "", "", "", "h.example", true},
        {"https:h.example", "", "https", "", "", false},
        {"a/b%41?x#%zz", "invalid URL escape", "", "", "", false},
        {"a/b%41", "", "", "", "", false},
        {"h:8x", "", "h", "", "", false},
        {"https://h.example/\x01", "invalid control character in URL", "", "", "", false},
        {"https://h.example/\x7f", "invalid control character in URL", "", "", "", false},
        {":https//h.example", "missing protocol scheme", "", "", "", false},
        {"https://h.example/%4", "invalid URL escape", "", "", "", false},
        {"1https://h.example/", "first path segment in URL cannot contain colon", "", "", "",
         false},
        {"https://a b@h.example/", "invalid userinfo", "", "", "", false},
        {"https://[::1/", "missing ']' in host", "", "", "", false},
        {"https://[::g]/", "invalid character in IPv6 host", "", "", "", false},
        {"https://[::1]x/", "invalid character after IPv6 host", "", "", "", false},
        {"https://h h/", "invalid character in host name", "", "", "", false},
        {"https://h%2F.example/", "invalid character in host name", "", "", "", false},
        {"https://h.example:44x/", "invalid port", "", "", "", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseUrl(c.url);
        if (!c.failure.empty()) {
            // The assertion ends the test if parsing succeeded, so error() below is read only from
            // a result that holds one.
            ASSERT_FALSE(parsed.has_value()) << c.url;
            EXPECT_EQ(parsed.error().text, c.failure) << c.url;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error().text;
        EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed->userInfo, c.userInfo) << c.url;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->hasAuthority, c.hasAuthority) << c.url;
    }
}

}  // namespace
}  // namespace launcher
