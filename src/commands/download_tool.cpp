/*
 * Downloads a tool that an update site lists and hands the file to its installer. downloadTool
 * finds the feature in the site's catalogue, chooses a Windows version, and opens the tool instead
 * when that version is already installed. downloadToolURL then signs the user in unless the URL is
 * internal, reuses an earlier download whose MD5 matches the hosting service's, or else runs the
 * transfer while showProgress prints its state. The checksum comparison runs as two tasks that
 * meet in a ChecksumQueue. The URL helpers derive the metadata address, the local file name and
 * the transfer address from the one download URL.
 */
#include "commands/download_tool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "build_settings.h"
#include "commands/authentication.h"
#include "commands/command_text.h"
#include "commands/installer.h"
#include "commands/open_tool.h"
#include "commands/update_site.h"
#include "commands/updates.h"
#include "commands/url_query.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "platform/http_client.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/path_component.h"
#include "platform/tasks.h"
#include "storage/locations.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kSiteUnreachableToast =
    "Download tool unsuccessful. Update Site URL is invalid or unreachable";
constexpr std::string_view kSiteStatusToast =
    "Download unsuccessful. Update Site URL is invalid or unreachable";
constexpr std::string_view kFeatureNotFoundLine = "Feature ID or Version not found of this tool: ";
constexpr std::string_view kFeatureNotFoundToast =
    "Download unsuccessful. Feature ID or Version or Update Site URL is not valid.";
constexpr std::string_view kAlreadyInstalledToast =
    "This tool is already installed. It is opening now";
constexpr std::string_view kStartingToast = "Starting download the tool: %s";
constexpr std::string_view kAuthFailedToast = "Download of the %s tool failed";
constexpr std::string_view kFinishedToast = "Finished downloading the tool: %s";
constexpr std::string_view kIncompleteToast =
    "Selected tool FeatureID not found on this operating system.";
constexpr std::string_view kFailedPrefix = "authorization failed :: ";

// For toasts the command cannot do without: a failure is passed on to fatalStop. Toasts that may
// be missed are cast to void instead.
void mustShow(const Status& shown) {
    if (!shown) {
        fatalStop(shown.error().text);
    }
}

// Both the feature ID and the version must match exactly, so another installed version of the same
// tool does not count.
bool isInstalled(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                 const std::string& version) {
    for (const auto& tool : installedTools) {
        if (tool.FeatureID == featureId && tool.Version == version) {
            return true;
        }
    }
    return false;
}

// A queue with room for the two checksums; each task puts exactly one text.
class ChecksumQueue {
  public:
    void put(std::string text) {
        {
            std::lock_guard lock(mutex_);
            texts_.push_back(std::move(text));
        }
        // Notifying after the lock is released lets the woken taker lock the mutex at once.
        arrived_.notify_one();
    }
    std::string take() {
        std::unique_lock lock(mutex_);
        // The predicate covers a text that was put before the wait began, as well as spurious
        // wakeups. There is no timeout, so a task that never puts its text would block the taker
        // for good.
        arrived_.wait(lock, [this] { return !texts_.empty(); });
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        return text;
    }

  private:
    std::mutex mutex_;  // guards texts_
    std::condition_variable arrived_;
    std::deque<std::string> texts_;
};

void getFileMd5Checksum(const std::string& path, ChecksumQueue& queue) {
    const auto digest = platform::md5File(path);
    if (!digest) {
        // A file that is missing or cannot be read still has to deliver a text, because
        // checkMd5CheckSum waits for two. The empty text stands for no checksum.
        queue.put("");
        return;
    }
    std::string text = toHex(*digest);
    addLogInfo("Downloaded file MD5 Checksum is: " + text, kLogInfo);
    queue.put(std::move(text));
}

void fetchToolMd5Checksum(const std::string& url, const std::string& accessToken,
                          ChecksumQueue& queue) {
    platform::HttpRequest request{"GET", url, {}, ""};
    // The token is left off for a URL that is not https; the request itself is still sent.
    if (mayCarryBearerToken(url)) {
        request.headers.emplace_back("Authorization", "Bearer " + accessToken);
    }
    const auto reply = platform::httpRequest(request);
    // A body that broke off counts as a failed request, so a partial document is not parsed for a
    // checksum.
    if (!reply || reply->bodyError) {
        queue.put("");
        return;
    }
    std::string md5 = readToolMetaDataMd5(reply->body);
    addLogInfo("Tool MD5 Checksum from hosting service is: " + md5, kLogInfo);
    queue.put(std::move(md5));
}

// Waits for the transfer, printing its progress once a second.
void showProgress(platform::DownloadTransfer& transfer) {
    using clock = std::chrono::steady_clock;
    // Ticks are kept as fixed points in time. Adding one second to the previous tick, not to the
    // current time, keeps slow printing from shifting the later ones.
    auto nextTick = clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - clock::now());
        // The tick may already have passed, which makes the wait negative; the clamp turns that
        // into an immediate check.
        if (transfer.waitDone(std::max(wait, std::chrono::milliseconds(0)))) {
            return;
        }
        // The cast to milliseconds drops the fraction, so the wait can end just before the tick.
        // Going round again avoids printing early.
        if (clock::now() < nextTick) {
            continue;
        }
        const auto total = transfer.totalSize();
        // A total of 0 would divide by zero, so it is shown as 0.00%. With 512 of 2048 bytes done
        // the line reads "25.00% completed".
        const double percent = total == 0 ? 0.0
                                          : 100.0 * static_cast<double>(transfer.bytesCompleted()) /
                                                static_cast<double>(total);
        char line[64];
        std::snprintf(line, sizeof line, "%0.2f%% completed", percent);
        printLine(line);
        nextTick += std::chrono::seconds(1);
    }
}

}  // namespace

// Returns the index of the first exact match and true, or -1 and false; the index is usable only
// when the flag is true.
std::pair<int, bool> Find(const std::vector<std::string>& texts, std::string_view text) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) {
            return {static_cast<int>(i), true};
        }
    }
    return {-1, false};
}

std::string metadataURL(std::string_view downloadURL) {
    const UrlSplit split = splitUrl(downloadURL, SchemeRule::beforeSlashes);
    const std::string_view path = split.path(downloadURL);
    std::string out(downloadURL);
    if (path.ends_with("/download") || path.ends_with("/Download")) {
        // Both endings have nine characters, slash included. Erasing by the path's end rather than
        // the text's end keeps a query or fragment in place.
        out.erase(split.pathEnd - 9, 9);
    }
    return out;
}

std::string localFileName(std::string_view metadataURL) {
    std::string_view path = splitUrl(metadataURL, SchemeRule::beforeSlashes).path(metadataURL);
    // Both separators count on Windows, so a backslash must not carry the name elsewhere.
    if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    // A name that cannot be a file of its own names the Tools folder itself, where no download
    // can be written.
    if (!platform::isPathComponent(path)) {
        return ".";
    }
    return std::string(path);
}

Result<std::string> transferURL(std::string_view downloadURL) {
    if (const auto parsed = parseUrl(downloadURL); !parsed) {
        return std::unexpected(parsed.error());
    }
    // The fragment is split off first because a '?' behind '#' belongs to the fragment and does
    // not start a query.
    const auto fragmentAt = downloadURL.find('#');
    const std::string_view beforeFragment = downloadURL.substr(0, fragmentAt);
    const auto queryAt = beforeFragment.find('?');
    QueryPairs pairs;
    if (queryAt != std::string_view::npos) {
        for (auto& pair : parseQuery(beforeFragment.substr(queryAt + 1))) {
            // An existing noredirect is dropped whatever its value, so the one added below is the
            // only one.
            if (pair.first != "noredirect") {
                pairs.push_back(std::move(pair));
            }
        }
    }
    pairs.emplace_back("noredirect", "true");
    std::string out(beforeFragment.substr(0, queryAt));
    out += "?" + encodeQuery(std::move(pairs));
    if (fragmentAt != std::string_view::npos) {
        out += downloadURL.substr(fragmentAt);
    }
    return out;
}

bool isInternalArtifactURL(std::string_view url) {
    return url.find(build::kArtifactHost) != std::string_view::npos;
}

bool mayCarryBearerToken(std::string_view url) {
    return toLowerAscii(url.substr(0, 8)) == "https://";
}

// Returns the MD5 text only if the body is a JSON object and every field below reads with its
// expected type. One failed read gives an empty text, even if an md5 is present, and
// checkMd5CheckSum treats that as no match.
std::string readToolMetaDataMd5(std::string_view body) {
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) {
        return "";
    }
    std::string text;
    std::int64_t number = 0;
    bool flag = false;
    for (const auto* name : {"self", "id", "name", "mimeType", "content", "createDateTime",
                             "createUserName", "lastUpdateDateTime", "lastUpdateUserName"}) {
        if (!json::readString(*parsed, name, text)) {
            return "";
        }
    }
    if (!json::readInt(*parsed, "size", number) ||
        !json::readBool(*parsed, "isExportControlled", flag)) {
        return "";
    }
    std::string md5;
    if (!json::readString(*parsed, "md5", md5)) {
        return "";
    }
    return md5;
}

bool checkMd5CheckSum(const std::string& metadataURL, const std::string& destinationPath,
                      const std::string& accessToken) {
    // Each task holds its own reference to the queue and copies of its texts, so nothing it uses
    // depends on this call's stack frame.
    auto queue = std::make_shared<ChecksumQueue>();
    startTask([queue, destinationPath] { getFileMd5Checksum(destinationPath, *queue); });
    startTask([queue, metadataURL, accessToken] {
        fetchToolMd5Checksum(metadataURL, accessToken, *queue);
    });
    // The file's and the service's checksums arrive in either order, which does not matter for a
    // test of equality.
    const std::string first = queue->take();
    const std::string second = queue->take();
    // If both tasks fail, both texts are empty and equal; the first test keeps that from passing
    // as a match. The texts are compared exactly, letter case included.
    return !first.empty() && first == second;
}

// Fails when the transfer cannot be prepared or the sign-in gives no token; otherwise the status
// is that of openToolInstaller.
Status downloadToolURL(const std::string& toolName, const std::string& downloadURL) {
    addLogInfo("Download started for the Tool: " + toolName, kLogInfo);
    const std::string metadata = metadataURL(downloadURL);
    const std::string toolsFolder = joinPath({locations().gearloftUserFolder, "Tools"});
    // The name comes from the metadata address so that the checksum test and the transfer both
    // refer to the same local file.
    const std::string destination = joinPath({toolsFolder, localFileName(metadata)});

    const auto cannotDownload = [&toolName](const std::string& reason) {
        addLogInfo("Cannot download tool " + toolName + ": " + reason, kLogError);
        return fail("cannot download tool " + toolName + ": " + reason);
    };

    std::string transfer = downloadURL;
    std::string accessToken;
    const bool internal = isInternalArtifactURL(downloadURL);
    // An internal URL is transferred as it stands: no noredirect, no sign-in and no look for an
    // earlier download, so its access token stays empty.
    if (!internal) {
        auto withQuery = transferURL(downloadURL);
        if (!withQuery) {
            return cannotDownload(withQuery.error().text);
        }
        transfer = std::move(*withQuery);
        const Result<std::string> signedIn = AuthorizeUser(toolName);
        // A sign-in that succeeds with an empty token is handled as a failure too, with an empty
        // cause after the prefix.
        if (!signedIn || signedIn->empty()) {
            (void)showNotification("Authentication failed",
                                   fillPlaceholder(kAuthFailedToast, toolName));
            const std::string cause = signedIn ? "" : signedIn.error().text;
            // The sign-in's own failures already carry the prefix.
            return fail(cause.starts_with(kFailedPrefix) ? cause
                                                         : std::string(kFailedPrefix) + cause);
        }
        accessToken = *signedIn;
        printLine("Authentication is completed successfully.");
        // Runs before the transfer, on whatever already lies at the destination. A match goes
        // straight to the installer; a missing file gives no checksum and leads to the download
        // below.
        if (checkMd5CheckSum(metadata, destination, accessToken)) {
            printLine("Found tool installer in Tool download location.");
            return openToolInstaller(destination, toolName);
        }
    }

    addLogInfo("Download started for the Tool: " + toolName, kLogInfo);
    (void)platform::makeFolder(toolsFolder, 0777);
    auto request = platform::newDownloadRequest(destination, transfer);
    if (!request) {
        return cannotDownload(request.error().text);
    }
    // Tested on the transfer URL, which is where the header would be sent. For an internal URL
    // there is no token, and the header is left out.
    if (!isInternalArtifactURL(transfer) && mayCarryBearerToken(transfer)) {
        request->setHeader("Authorization", "Bearer " + accessToken);
    }
    const auto handle = platform::startDownload(std::move(*request));
    showProgress(*handle);

    // Read after showProgress has returned, which is when the transfer is done. An empty name
    // marks a transfer that did not complete.
    const std::string file = handle->localFileName();
    if (!file.empty()) {
        addLogInfo("Finished Downloading of tool" + toolName, kLogInfo);
        // A finished toast that cannot be shown is only logged; the downloaded file still goes to
        // the installer.
        if (!showNotification(toolName, fillPlaceholder(kFinishedToast, toolName))) {
            addLogInfo("Download Failed, Try again for tool: " + toolName, kLogError);
        }
    } else {
        if (const auto failure = handle->failure()) {
            printLine(failure->text);
        }
        addLogInfo("Downloading of tool" + toolName + " is incomplete", kLogError);
        (void)showNotification(toolName, kIncompleteToast);
    }
    return openToolInstaller(file, toolName);
}

// Reports its failures itself by printed lines, toasts or log entries and returns nothing. The
// caller has already tested the site URL.
void downloadTool(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                  const std::string& version, const std::string& updateSiteURL) {
    const CatalogueReply reply = requestUpdateSiteCatalogue(updateSiteURL);
    if (!reply.reachable) {
        printUpdateSiteUnreachable(updateSiteURL);
        mustShow(showNotification("Error", kSiteUnreachableToast));
        return;
    }
    std::vector<Stagedetails> catalogue;
    if (reply.status == 200) {
        CatalogueRead read = readUpdateSiteCatalogue(reply.body);
        // A failed read is logged only. Whatever entries the read returned are still searched, so
        // a damaged catalogue can still yield the wanted tool.
        if (read.failure || reply.bodyError) {
            addLogInfo("Error reading REST API body during download the tool", kLogError);
        }
        catalogue = std::move(read.entries);
    } else {
        // The catalogue stays empty after this, so the lookup below finds nothing and the
        // feature-not-found line and toast follow this one.
        mustShow(showNotification("Error", kSiteStatusToast));
    }

    const Stagedetails* entry = findCatalogueEntry(catalogue, featureId);
    if (entry == nullptr) {
        printLine(kFeatureNotFoundLine);
        mustShow(showNotification("Error", kFeatureNotFoundToast));
        return;
    }
    const std::string toolName = entry->Name;
    auto keys = getVersionKeys(entry->Versions, "windows");
    sortVersionKeys(keys);

    std::string url;
    if (!version.empty()) {
        // Only versions among the keys for "windows" are accepted, which also means the lookup
        // with at() below is made for a key taken from this entry.
        if (!Find(keys, version).second) {
            addLogInfo(toolName + ": Version is not available", kLogError);
            printText("Tool version: " + version + " not found");
            return;
        }
        // An installed version is opened rather than downloaded again, with a single space as its
        // rest text.
        if (isInstalled(installedTools, featureId, version)) {
            mustShow(showNotification(toolName, kAlreadyInstalledToast));
            openTool(installedTools, featureId, version, " ");
            return;
        }
        url = windowsDownloadURL(entry->Versions.at(version));
        if (!url.empty()) {
            printLine("Download of " + version +
                      " version started for feature ID using downloadURL: " + url);
        }
    } else {
        // Without a requested version the newest one is chosen together with its URL. If an older
        // version is installed, the test below does not match and the download goes ahead.
        const VersionChoice newest = getMaxVersionAndUpdateURL(entry->Versions, keys, "windows");
        if (isInstalled(installedTools, featureId, newest.version)) {
            mustShow(showNotification(toolName, kAlreadyInstalledToast));
            openTool(installedTools, featureId, newest.version, " ");
            return;
        }
        url = newest.url;
        if (!url.empty()) {
            printLine("Download started of Latest version of the tool using downloadURL:  " + url);
        }
    }

    mustShow(showNotification(toolName, fillPlaceholder(kStartingToast, toolName)));
    // An empty URL skips the printed start line above but still comes here, so downloadToolURL's
    // status decides what is reported.
    if (const Status done = downloadToolURL(toolName, url); !done) {
        printText("Error while downloading " + toolName + " :: err: " + done.error().text);
    }
}

}  // namespace launcher
