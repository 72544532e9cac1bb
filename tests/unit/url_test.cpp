/*
 * Checks how a URL string is cut into scheme, authority and path, including inputs that have no
 * authority and count as a bare path.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/url.h"

namespace launcher {
namespace {

TEST(SplitUrl, SchemeAuthorityAndPathByTheirMarks) {
    struct Case {
        std::string url;
        bool hasAuthority;
        std::string scheme, authority, path;
    };
    // Parts come back as written: "HTTP" keeps its case, and user info and port stay in the
    // authority. The path stops at the first "?" or "#", so neither query nor fragment shows up in
    // it.
    const Case cases[] = {
        {"https://h.example/a/b.exe?x=1#f", true, "https", "h.example", "/a/b.exe"},
        {"HTTP://u:p@h:8080/p", true, "HTTP", "u:p@h:8080", "/p"},
        {"https://h.example", true, "https", "h.example", ""},
        {"https://h.example?q=/x", true, "https", "h.example", ""},  // "?" before any "/"
        {"https://h.example#/x", true, "https", "h.example", ""},
        {"https://[::1]:1/x", true, "https", "[::1]:1", "/x"},
        {"a/b.exe", false, "", "", "a/b.exe"},
        {"/a/b?next=https://x/y", false, "", "", "/a/b"},  // "://" only in the query
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // The accessors get the same string that was split.
        const UrlSplit split = splitUrl(c.url);
        EXPECT_EQ(split.hasAuthority, c.hasAuthority) << c.url;
        EXPECT_EQ(split.scheme(c.url), c.scheme) << c.url;
        EXPECT_EQ(split.authority(c.url), c.authority) << c.url;
        EXPECT_EQ(split.path(c.url), c.path) << c.url;
    }
}

}  // namespace
}  // namespace launcher
