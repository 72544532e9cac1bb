// Splitting a URL text into scheme, authority and path, by the marks alone: no validation.
#pragma once

#include <cstddef>
#include <string_view>

namespace launcher {

// Offsets into the text of "scheme://authority/path?query#fragment". The path ends at the first
// "?" or "#" of the text. A text with no "://" before that end has no scheme or authority and is
// all path; otherwise the authority runs from after "://" up to the first "/", "?" or "#".
struct UrlSplit {
    bool hasAuthority = false;
    std::size_t schemeEnd = 0;  // where "://" stands (0 without an authority)
    std::size_t pathStart = 0;  // the end of the authority
    std::size_t pathEnd = 0;    // the first "?" or "#", or the text's end

    std::string_view scheme(std::string_view url) const { return url.substr(0, schemeEnd); }
    std::string_view authority(std::string_view url) const {
        return hasAuthority ? url.substr(schemeEnd + 3, pathStart - schemeEnd - 3)
                            : std::string_view();
    }
    std::string_view path(std::string_view url) const {
        return url.substr(pathStart, pathEnd - pathStart);
    }
};

UrlSplit splitUrl(std::string_view url);

}  // namespace launcher
