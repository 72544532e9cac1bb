#include "base/url.h"

#include <algorithm>

namespace launcher {

UrlSplit splitUrl(std::string_view url) {
    UrlSplit split;
    split.pathEnd = std::min(url.find_first_of("?#"), url.size());
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme >= split.pathEnd) {
        return split;
    }
    split.hasAuthority = true;
    split.schemeEnd = scheme;
    split.pathStart = std::min(url.find_first_of("/?#", scheme + 3), url.size());
    return split;
}

}  // namespace launcher
