/*
 * Fetches the update-site catalogue, decodes it and picks a download from it. The request returns
 * the raw reply, whose body readUpdateSiteCatalogue turns into entries, versions and downloads
 * through one Reader that remembers the first problem. For the newest version, getVersionKeys
 * collects the keys of versions with a fitting installer, sortVersionKeys orders them and
 * getMaxVersionAndUpdateURL walks them in that order. windowsDownloadURL serves a version that is
 * already known. The permitted installer extensions come from locations().
 */
#include "commands/update_site.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "platform/http_client.h"
#include "platform/output.h"
#include "storage/locations.h"

namespace launcher {

namespace {

constexpr std::string_view kNotReachable = "This updatesite is not reachable: ";
constexpr std::string_view kRootCaHint =
    "Please make sure Root CA is installed properly for this secure updatesite.";

// Collects the first failure while the read goes on filling every other field.
class Reader {
  public:
    // Later failures are dropped, so the error reported is the first in reading order.
    void note(const Status& status) {
        if (!status && !failure) {
            failure = status.error();
        }
    }
    void text(const json::Parsed& object, std::string_view name, std::string& out) {
        note(json::readString(object, name, out));
    }
    void integer(const json::Parsed& object, std::string_view name, std::int64_t& out) {
        note(json::readInt(object, name, out));
    }
    // The member as an object (null when absent or null); a value of another type fails.
    const json::Parsed* object(const json::Parsed& parent, std::string_view name,
                               std::string_view what) {
        const json::Parsed* value = json::findMember(parent, name);
        if (value == nullptr || value->is_null()) {
            return nullptr;
        }
        if (!value->is_object()) {
            // The type is already known to be wrong; the call is made for the error it returns.
            note(json::expectObject(*value, what));
            return nullptr;
        }
        return value;
    }
    // Follows the rule of object(): absent or null gives a null pointer without a failure, another
    // type gives one with a failure.
    const json::Parsed* array(const json::Parsed& parent, std::string_view name,
                              std::string_view what) {
        const json::Parsed* value = json::findMember(parent, name);
        if (value == nullptr || value->is_null()) {
            return nullptr;
        }
        if (!value->is_array()) {
            note(fail("json: cannot unmarshal " + std::string(value->type_name()) + " into " +
                      std::string(what)));
            return nullptr;
        }
        return value;
    }
    // Checks list elements and member values. A null is refused without a failure, so the caller
    // returns a default record and the read can still succeed.
    bool isObject(const json::Parsed& value, std::string_view what) {
        if (value.is_object()) {
            return true;
        }
        if (!value.is_null()) {
            note(json::expectObject(value, what));
        }
        return false;
    }

    std::optional<Error> failure;
};

DownloadURLMap readDownload(Reader& reader, const json::Parsed& value) {
    DownloadURLMap download;
    if (!reader.isObject(value, "DownloadURLMap")) {
        return download;
    }
    reader.text(value, "uuid", download.UUID);
    reader.text(value, "url", download.URL);
    reader.text(value, "os", download.OS);
    reader.text(value, "architecture", download.Architecture);
    reader.text(value, "kind", download.Kind);
    reader.text(value, "filetype", download.FileType);
    return download;
}

VersionKeys readVersion(Reader& reader, const json::Parsed& value) {
    VersionKeys version;
    if (!reader.isObject(value, "VersionKeys")) {
        return version;
    }
    reader.text(value, "tags", version.Tags);
    reader.text(value, "version", version.Version);
    reader.integer(value, "versionNumeric", version.VersionNumeric);
    reader.text(value, "downloadUrl", version.DownloadURL);
    if (const auto* downloads = reader.array(value, "DownloadURLs", "[]DownloadURLMap")) {
        for (const auto& item : *downloads) {
            // An element that is null or of the wrong type still adds an empty download, so the
            // list keeps its length.
            version.DownloadURLs.push_back(readDownload(reader, item));
        }
    }
    return version;
}

Stagedetails readEntry(Reader& reader, const json::Parsed& value) {
    Stagedetails entry;
    if (!reader.isObject(value, "Stagedetails")) {
        return entry;
    }
    reader.text(value, "featureId", entry.FeatureID);
    reader.text(value, "name", entry.Name);
    if (const auto* versions = reader.object(value, "versions", "VersionObject")) {
        for (const auto& [key, item] : versions->items()) {
            // The key is the member name in the JSON, which may differ from the "version" text
            // inside the item.
            entry.Versions[key] = readVersion(reader, item);
        }
    }
    return entry;
}

}  // namespace

// Entries and failure can both be set, so callers must look at the failure too. For
// [{"featureId":7,"name":"A"}] the result is one entry with an empty FeatureID and the name "A",
// plus the failure. A body of just null gives neither.
CatalogueRead readUpdateSiteCatalogue(std::string_view body) {
    CatalogueRead read;
    const auto parsed = json::parse(body);
    if (!parsed) {
        read.failure = parsed.error();
        return read;
    }
    Reader reader;
    if (parsed->is_array()) {
        for (const auto& item : *parsed) {
            read.entries.push_back(readEntry(reader, item));
        }
    } else if (!parsed->is_null()) {
        reader.note(fail("json: cannot unmarshal " + std::string(parsed->type_name()) +
                         " into []Stagedetails"));
    }
    read.failure = reader.failure;
    return read;
}

CatalogueReply requestUpdateSiteCatalogue(const std::string& url) {
    CatalogueReply reply;
    const auto response = platform::httpRequest({"GET", url, {}, ""});
    if (!response) {
        return reply;
    }
    // Any HTTP response counts as reachable, an error status such as 404 included; callers must
    // check status and bodyError themselves.
    reply.reachable = true;
    reply.status = response->status;
    reply.body = response->body;
    reply.bodyError = response->bodyError;
    return reply;
}

void printUpdateSiteUnreachable(const std::string& url) {
    printLine(std::string(kNotReachable) + url);
    printLine(kRootCaHint);
}

// Only the file type is lowered, so the extension must be given in lower case to match.
bool isWindowsDownloadFor(const DownloadURLMap& download, std::string_view extension) {
    return toLowerAscii(download.FileType).ends_with(extension) &&
           equalsIgnoreCase(download.OS, "windows");
}

std::vector<std::string> getVersionKeys(const VersionObject& versions, std::string_view os) {
    std::vector<std::string> keys;
    keys.reserve(versions.size());
    const auto& extensions = locations().allowedInstallerExtensions;
    for (const auto& [key, version] : versions) {
        for (const auto& download : version.DownloadURLs) {
            for (const auto& extension : extensions) {
                if (toLowerAscii(download.FileType).ends_with(extension) &&
                    equalsIgnoreCase(download.OS, os)) {
                    // Runs once per fitting pair of download and extension: two Windows ".exe"
                    // downloads with ".exe" allowed add the key twice. The repeats do no harm in
                    // getMaxVersionAndUpdateURL, where an equal number does not replace a found
                    // URL.
                    keys.push_back(key);
                }
            }
        }
    }
    return keys;
}

// The order decides ties in getMaxVersionAndUpdateURL: among versions with equal numbers, the one
// whose key sorts first is kept.
void sortVersionKeys(std::vector<std::string>& keys) {
    std::sort(keys.begin(), keys.end());
}

std::string windowsDownloadURL(const VersionKeys& version) {
    std::string url;
    for (const auto& download : version.DownloadURLs) {
        for (const auto& extension : locations().allowedInstallerExtensions) {
            if (isWindowsDownloadFor(download, extension)) {
                // There is no early exit, so a later fitting download replaces an earlier one,
                // even if its URL is empty.
                url = download.URL;
            }
        }
    }
    return url;
}

// Numbers, not key order, decide the newest: with "1.10" (number 10) before "1.9" (number 9), the
// first is taken and the second skipped because 9 <= 10. The keys must come from getVersionKeys
// for the same system, since the number is stored before a download is matched; such keys have one
// that fits.
VersionChoice getMaxVersionAndUpdateURL(const VersionObject& versions,
                                        const std::vector<std::string>& sortedKeys,
                                        std::string_view os) {
    VersionChoice choice;
    bool first = true;
    for (const auto& key : sortedKeys) {
        const auto found = versions.find(key);
        const VersionKeys empty;
        // A key without a version acts as one with number 0 and no downloads.
        const VersionKeys& version = found != versions.end() ? found->second : empty;
        if (!first && !choice.url.empty() && version.VersionNumeric <= choice.versionNumeric) {
            continue;
        }
        first = false;
        choice.versionNumeric = version.VersionNumeric;
        for (const auto& download : version.DownloadURLs) {
            for (const auto& extension : locations().allowedInstallerExtensions) {
                if (toLowerAscii(download.FileType).ends_with(extension) &&
                    toLowerAscii(download.OS) == toLowerAscii(os)) {
                    choice.url = download.URL;
                    choice.version = version.Version;
                }
            }
        }
    }
    return choice;
}

// The pointer refers into the caller's vector and is valid only while that vector lives and is not
// changed.
const Stagedetails* findCatalogueEntry(const std::vector<Stagedetails>& entries,
                                       std::string_view featureId) {
    for (const auto& entry : entries) {
        if (entry.FeatureID == featureId) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace launcher
