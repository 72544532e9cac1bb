// Reading a URL text: the split into scheme, authority and path, and the checked parse that the
// trust rule of update sites looks at.
// Pure functions: never block; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

// Where the scheme of a URL text ends. The two readers differ on texts such as "1http://h/"
// (a scheme only before slashes), "http:x://h/" (scheme "http:x" or "http") and "//h/p" (an
// authority only by the RFC); each caller keeps the one it was written against.
enum class SchemeRule {
    // The text before the first "://" that stands before the path's end, whatever it holds. A
    // text without one has no scheme or authority and is all path. The download side reads
    // URLs so (no validation: any text goes in).
    beforeSlashes,
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", up to the text's first ":".
    // The authority is there when "//" follows that colon, or starts a text without a scheme.
    rfc3986,
};

// Offsets into the text of "scheme:[//authority]path?query#fragment". The path ends at the first
// "?" or "#" of the text; the authority runs up to the first "/", "?" or "#" after its start.
struct UrlSplit {
    bool hasScheme = false;
    bool hasAuthority = false;
    std::size_t schemeEnd = 0;       // where the scheme's ":" stands (0 without a scheme)
    std::size_t authorityStart = 0;  // after the "//" (0 without an authority)
    std::size_t pathStart = 0;       // the end of the authority, or after the scheme's ":"
    std::size_t pathEnd = 0;         // the first "?" or "#", or the text's end

    std::string_view scheme(std::string_view url) const { return url.substr(0, schemeEnd); }
    std::string_view authority(std::string_view url) const {
        return hasAuthority ? url.substr(authorityStart, pathStart - authorityStart)
                            : std::string_view();
    }
    std::string_view path(std::string_view url) const {
        return url.substr(pathStart, pathEnd - pathStart);
    }
};

// Splits by the marks alone: never fails, validates nothing.
UrlSplit splitUrl(std::string_view url, SchemeRule rule);

// An absolute or relative URL split into the parts the trust rule looks at.
struct ParsedUrl {
    std::string scheme;    // as written
    std::string userInfo;  // text before the last "@" of the authority, without it
    std::string host;      // host and port as written, without the user information
    bool hasAuthority = false;
};

// Splits by SchemeRule::rfc3986 and checks the parts; fails on control characters, a text that
// starts with ":", bad percent escapes, a scheme-less text whose first segment holds a colon,
// and spaces or stray characters in the authority or a port that is not all digits.
Result<ParsedUrl> parseUrl(std::string_view text);

}  // namespace launcher
