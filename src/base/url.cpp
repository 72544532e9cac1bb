/*
 * Splits a URL text into offsets by its marks, and on top of that builds a checked parse that
 * either yields owned strings or an error. Splitting never fails and judges nothing; parsing first
 * refuses control characters and a leading colon, then splits by the RFC rule and tests the
 * escapes, the first segment, the user information and the host in turn. The first failed test
 * decides the error. No state is kept between calls.
 */
#include "base/url.h"

#include <algorithm>

#include "base/text.h"

namespace launcher {

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The position of the ":" that ends an RFC 3986 scheme at the text's start, or npos.
std::size_t rfcSchemeEnd(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return i == 0 ? std::string_view::npos : i;
        }
        // The first character must be a letter, so "1http:" has no scheme. "/", "?" and "#" also
        // end the search here, which keeps a found scheme in front of the path's end.
        if (!isAsciiLetter(c) &&
            (i == 0 || !(isAsciiDigit(c) || c == '+' || c == '-' || c == '.'))) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

bool isValidUserInfo(std::string_view text) {
    return std::ranges::all_of(
        text, [](char c) { return isUrlUnreserved(c) || isSubDelim(c) || c == ':' || c == '%'; });
}

// Host names are plain ASCII here: percent escapes and other bytes are refused, so the host that
// passes the trust rule is the host every HTTP client connects to.
Status checkHost(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return fail("missing ']' in host");
        }
        for (char c : host.substr(1, close - 1)) {
            if (hexValue(c) < 0 && c != ':' && c != '.') {
                return fail("invalid character in IPv6 host");
            }
        }
        std::string_view after = host.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return fail("invalid character after IPv6 host");
            }
            port = after.substr(1);
        }
        // The bracketed text was checked above by its own rule, so the name loop gets nothing to
        // do. "[::1]:80" leaves port "80".
        name = {};
    } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        // Splitting at the last colon leaves any earlier one in the name, where it is refused:
        // "a:b:80" gives name "a:b" and fails.
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    for (char c : name) {
        if (!isUrlUnreserved(c) && !isSubDelim(c)) {
            return fail("invalid character in host name");
        }
    }
    // An empty port passes, both for "h" and for "h:".
    if (!std::ranges::all_of(port, isAsciiDigit)) {
        return fail("invalid port");
    }
    return {};
}

}  // namespace

UrlSplit splitUrl(std::string_view url, SchemeRule rule) {
    UrlSplit split;
    split.pathEnd = std::min(url.find_first_of("?#"), url.size());
    std::size_t afterScheme = 0;
    if (rule == SchemeRule::beforeSlashes) {
        const std::size_t scheme = url.find("://");
        if (scheme == std::string_view::npos || scheme >= split.pathEnd) {
            return split;
        }
        split.hasScheme = true;
        split.schemeEnd = scheme;
        afterScheme = scheme + 1;
    } else if (const std::size_t scheme = rfcSchemeEnd(url); scheme != std::string_view::npos) {
        split.hasScheme = true;
        split.schemeEnd = scheme;
        afterScheme = scheme + 1;
    }
    split.pathStart = afterScheme;
    if (url.substr(afterScheme).starts_with("//")) {
        split.hasAuthority = true;
        split.authorityStart = afterScheme + 2;
        split.pathStart = std::min(url.find_first_of("/?#", split.authorityStart), url.size());
    }
    return split;
}

Result<ParsedUrl> parseUrl(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test;
        // the cast keeps them out of it.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return fail("invalid control character in URL");
        }
    }
    if (text.starts_with(':')) {
        return fail("missing protocol scheme");
    }
    const UrlSplit split = splitUrl(text, SchemeRule::rfc3986);
    // The scheme holds no "%", so the escapes of the whole text are those after it.
    if (!percentDecode(text)) {
        return fail("invalid URL escape");
    }
    const std::string_view beforeQuery = text.substr(0, split.pathEnd);
    // "1a:b/c" fails here because "1a" is no scheme, while "1a/b:c" passes since its colon is in
    // the second segment.
    if (!split.hasScheme && !beforeQuery.starts_with('/')) {
        std::string_view firstSegment = beforeQuery.substr(0, beforeQuery.find('/'));
        if (firstSegment.find(':') != std::string_view::npos) {
            return fail("first path segment in URL cannot contain colon");
        }
    }
    ParsedUrl url;
    url.scheme = std::string(split.scheme(text));
    if (!split.hasAuthority) {
        return url;
    }
    url.hasAuthority = true;
    const std::string_view authority = split.authority(text);
    std::string_view host = authority;
    // The last "@" starts the host. An earlier one stays in the user information, whose character
    // set lacks "@", so "a@b@h" is refused.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        if (!isValidUserInfo(userInfo)) {
            return fail("invalid userinfo");
        }
        url.userInfo = std::string(userInfo);
        host = authority.substr(at + 1);
    }
    if (auto checked = checkHost(host); !checked) {
        return std::unexpected(checked.error());
    }
    url.host = std::string(host);
    return url;
}

}  // namespace launcher
