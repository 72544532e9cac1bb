// The update check of one tool: the newest Windows version on the update site against the
// installed version, reported on standard output and by toast.
#include <algorithm>

#include "base/text.h"
#include "commands/update_site.h"
#include "commands/updates.h"
#include "platform/notification.h"
#include "platform/output.h"

namespace launcher {

namespace {

constexpr std::string_view kUpdateSiteUnreachable =
    "Update unsuccessful. Update Site URL is invalid or unreachable";
// The "%v" here is filled just like the "%s" of the other texts: fillPlaceholder() replaces "%"
// and whatever character follows.
constexpr std::string_view kNotFoundForUpdate = "Tool's feature ID: %v not found for update.";
constexpr std::string_view kNotFoundToast = "Feature ID %s not found for update";
constexpr std::string_view kNotInstalledLine =
    "Tool currently not installed but latest version found: ";
constexpr std::string_view kDownloadFromLine = "Please download from this URL: ";
constexpr std::string_view kNotInstalledToast =
    "Tool not installed. Available latest version: %s. Do you want to download now?";
constexpr std::string_view kUpdateAvailableLine = "Update is available for feature ID: ";
constexpr std::string_view kUpdateAvailableToast =
    "A newer version: %s is available. Do you want to download now?";
constexpr std::string_view kNotAvailableLine = "Update is not available for feature ID ";
constexpr std::string_view kNotAvailableToast = "Update is not available for feature ID: %s";

Status offerDownload(const std::string& title, const std::string& message, const std::string& url) {
    return showNotificationWithAction(title, message, "Download", url, "Not Now", "");
}

}  // namespace

// Reads the site's catalogue, takes the highest installed version number of the feature and
// compares it with the newest Windows version. With verbose off, failures to reach the site and
// negative results raise no toast, but a download offer is shown either way. The status returned
// is mostly that of the toast, so a toast that fails makes the check fail.
Status checkUpdate(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                   const std::string& updateSiteURL, bool verbose) {
    const CatalogueReply reply = requestUpdateSiteCatalogue(updateSiteURL);
    if (!reply.reachable) {
        if (verbose) {
            printUpdateSiteUnreachable(updateSiteURL);
            return showNotification("Error", kUpdateSiteUnreachable);
        }
        // A quiet check counts an unreachable site as success, so the caller cannot tell it from a
        // check that found nothing new.
        return {};
    }
    std::vector<Stagedetails> catalogue;
    if (reply.status == 200) {
        if (reply.bodyError) {
            return std::unexpected(*reply.bodyError);
        }
        CatalogueRead read = readUpdateSiteCatalogue(reply.body);
        if (read.failure) {
            return std::unexpected(std::move(*read.failure));
        }
        // Only a 200 reply fills the catalogue. After any other status it stays empty and the
        // lookup below still runs on it.
        catalogue = std::move(read.entries);
    } else if (verbose) {
        if (Status shown = showNotification("Error", kUpdateSiteUnreachable); !shown) {
            return shown;
        }
    }

    std::int64_t installedNumber = 0;
    std::string installedTitle;
    for (const auto& tool : installedTools) {
        if (tool.FeatureID == featureId) {
            // The same feature may be installed more than once; the highest number counts, so 20
            // and 30 give 30, and an older copy alone does not trigger an offer. Zero remains when
            // no entry matches.
            installedNumber = std::max(installedNumber, tool.VersionNumeric);
            installedTitle = tool.Title;
        }
    }

    const Stagedetails* entry = findCatalogueEntry(catalogue, featureId);
    if (entry == nullptr) {
        printText(fillPlaceholder(kNotFoundForUpdate, featureId));
        if (verbose) {
            return showNotification(installedTitle, fillPlaceholder(kNotFoundToast, featureId));
        }
        return {};
    }

    auto keys = getVersionKeys(entry->Versions, "windows");
    sortVersionKeys(keys);
    const VersionChoice newest = getMaxVersionAndUpdateURL(entry->Versions, keys, "windows");

    // Zero stands for "not installed". The version text must be non-empty because it goes into
    // both the printed line and the toast; without it control falls through to the numeric
    // comparison.
    if (installedNumber == 0 && !newest.version.empty()) {
        printLine(std::string(kNotInstalledLine) + newest.version);
        printLine(std::string(kDownloadFromLine) + newest.url);
        return offerDownload(installedTitle, fillPlaceholder(kNotInstalledToast, newest.version),
                             newest.url);
    }
    // The comparison is strict: with 120 installed, a newest version of 121 is offered, while 120
    // or 119 ends in the "not available" report.
    if (installedNumber < newest.versionNumeric) {
        printLine(std::string(kUpdateAvailableLine) + featureId);
        printLine(std::string(kDownloadFromLine) + newest.url);
        return offerDownload(installedTitle, fillPlaceholder(kUpdateAvailableToast, newest.version),
                             newest.url);
    }
    printLine(std::string(kNotAvailableLine) + " " + featureId);
    // The line above is printed in every case that gets here; only the toast depends on verbose.
    if (verbose) {
        return showNotification(installedTitle, fillPlaceholder(kNotAvailableToast, featureId));
    }
    return {};
}

}  // namespace launcher
