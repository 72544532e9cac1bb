// Downloading a tool: the Windows download of the requested or newest version from the update
// site, sign-in, reuse of an earlier download whose MD5 matches the hosting service's, the
// transfer with progress lines, and the installer start. Runs on the dispatcher's task.
// Blocking (network, disk, the installer); runs on the dispatcher's task.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace launcher {

// Transfers the tool from the download URL into the Tools folder (or reuses the file there) and
// starts its installer. Blocking.
Status downloadToolURL(const std::string& toolName, const std::string& downloadURL);

// Position of the first element equal to the text and true, or -1 and false.
std::pair<int, bool> Find(const std::vector<std::string>& texts, std::string_view text);

// The hosting service's metadata address of a download URL: one trailing "/download" or
// "/Download" dropped from the end of the URL's path; query and fragment stay.
std::string metadataURL(std::string_view downloadURL);

// The local file name of a metadata URL: the last segment of its path, without query or
// fragment; "." when there is none (the Tools folder itself is then the destination).
std::string localFileName(std::string_view metadataURL);

// The download URL with its query parameter "noredirect" set to "true" alone and the whole query
// re-encoded, sorted by name. Fails for a URL that cannot be parsed.
Result<std::string> transferURL(std::string_view downloadURL);

// True when the URL names the internal artifact repository host anywhere.
bool isInternalArtifactURL(std::string_view url);

// The bearer token goes only to https URLs.
bool mayCarryBearerToken(std::string_view url);

// Local copy verification: the MD5 of the file at the destination and the md5 the hosting
// service states at the metadata URL (asked with the access token), computed side by side; true
// when both are non-empty and equal. Blocking.
bool checkMd5CheckSum(const std::string& metadataURL, const std::string& destinationPath,
                      const std::string& accessToken);

// Reads the md5 member of a metadata reply; empty when the body does not decode as metadata.
std::string readToolMetaDataMd5(std::string_view body);

}  // namespace launcher
