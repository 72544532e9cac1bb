// URL rules shared by the download managers of both targets.
#pragma once

#include <string>

namespace launcher::platform {

// Scheme "http" or "https" (any case), then "://" and a non-empty host, with no white space.
bool isUsableDownloadUrl(const std::string& url);
// For a folder as destination: the last segment of the URL's path ("" for "." and "..").
std::string downloadNameFromUrl(const std::string& url);

}  // namespace launcher::platform
