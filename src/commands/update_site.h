// The update-site catalogue: the request, the reading rules of its reply, and the choice of the
// Windows download among a tool's versions.
// Blocking where a request is sent, the rest pure; thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher {

// One download of one version.
struct DownloadURLMap {
    std::string UUID;          // "uuid"
    std::string URL;           // "url"
    std::string OS;            // "os"
    std::string Architecture;  // "architecture"
    std::string Kind;          // "kind"
    std::string FileType;      // "filetype"
};

// One published version.
struct VersionKeys {
    std::string Tags;                          // "tags"
    std::string Version;                       // "version"
    std::int64_t VersionNumeric = 0;           // "versionNumeric"
    std::string DownloadURL;                   // "downloadUrl"
    std::vector<DownloadURLMap> DownloadURLs;  // "DownloadURLs"
};

// Version key (the member name) -> version.
using VersionObject = std::map<std::string, VersionKeys>;

// One catalogue entry.
struct Stagedetails {
    std::string FeatureID;   // "featureId"
    std::string Name;        // "name"
    VersionObject Versions;  // "versions"
};

struct CatalogueRead {
    std::vector<Stagedetails> entries;
    // The first problem met; every field that could be read is filled in all the same. Text that
    // is not JSON at all fills nothing.
    std::optional<Error> failure;
};

// Decodes a catalogue reply body: members by exact name, then ignoring letter case; unknown
// members ignored; a member of the wrong JSON type leaves its field empty and fails the read.
CatalogueRead readUpdateSiteCatalogue(std::string_view body);

// Outcome of the catalogue request.
struct CatalogueReply {
    bool reachable = false;  // false: a transport failure, nothing else is set
    int status = 0;
    std::string body;
    std::optional<Error> bodyError;  // the body could not be read whole
};

// One GET of the URL exactly as given, with the HTTP client's defaults. Blocking.
CatalogueReply requestUpdateSiteCatalogue(const std::string& url);

// Prints the two lines callers show when the update site is not reachable.
void printUpdateSiteUnreachable(const std::string& url);

// True for "windows" in any letter case together with a file type whose lower-case form ends in
// the extension.
bool isWindowsDownloadFor(const DownloadURLMap& download, std::string_view extension);

// The keys of versions with Windows downloads, one copy per Windows download and matching
// installer extension. Unordered.
std::vector<std::string> getVersionKeys(const VersionObject& versions, std::string_view os);

// Byte-wise ascending order ("1.10" before "1.9").
void sortVersionKeys(std::vector<std::string>& keys);

struct VersionChoice {
    std::string version;
    std::string url;
    std::int64_t versionNumeric = 0;
};

// The newest Windows version along the sorted keys: the first key is taken, a later one only
// while no URL was found yet or when its number is strictly greater; within a version the last
// Windows download wins.
VersionChoice getMaxVersionAndUpdateURL(const VersionObject& versions,
                                        const std::vector<std::string>& sortedKeys,
                                        std::string_view os);

// The URL of the last Windows download of one version (empty when it has none).
std::string windowsDownloadURL(const VersionKeys& version);

// The first entry with exactly this feature ID, or null.
const Stagedetails* findCatalogueEntry(const std::vector<Stagedetails>& entries,
                                       std::string_view featureId);

}  // namespace launcher
