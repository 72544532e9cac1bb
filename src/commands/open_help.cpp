/*
 * Shows a tool's help by handing its stored reference to the system URL handler. openHelp picks
 * entries with the chooser that opening a tool uses, then sends those with a reference to
 * openbrowser and reports the others. openbrowser reports a failed start itself and returns
 * nothing, so one failure does not keep the remaining entries from being handled.
 */
#include "commands/open_help.h"

#include "commands/open_tool.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/process.h"

namespace launcher {

namespace {

constexpr std::string_view kTitleError = "Error";
constexpr std::string_view kNotFound = "FeatureId or Version not found";
constexpr std::string_view kNotFoundToast = "Feature ID or Version not found to open Help document";
constexpr std::string_view kNoHelp = "FeatureId or Version does not have any help documentation";
constexpr std::string_view kBrowserFailed = "Error while trying to open default browser : ";
constexpr std::string_view kBrowserFailedToast = "Not able to open in Windows default browser.";

}  // namespace

void openHelp(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
              const std::string& version) {
    std::vector<std::size_t> chosen = chooseCatalogueEntries(installedTools, featureId, version);
    if (chosen.empty()) {
        printLine(kNotFound);
        (void)showNotification(kTitleError, kNotFoundToast);
        return;
    }
    // An empty version can choose more than one entry; each is then opened or reported on its own.
    for (std::size_t index : chosen) {
        const Tooldetails& entry = installedTools[index];
        // The reference is handed on exactly as stored: even one of only spaces is not empty.
        if (!entry.Help.empty()) {
            openbrowser(entry.Help);
        } else {
            printLine(kNoHelp);
            (void)showNotification(kTitleError,
                                   "Help document not found of this tool: " + entry.Title);
        }
    }
}

void openbrowser(const std::string& reference) {
    // A successful start is silent here: only the failure branch prints and shows a toast.
    if (auto started = platform::openWithUrlHandler(reference); !started) {
        (void)showNotification(kTitleError, kBrowserFailedToast);
        printLine(std::string(kBrowserFailed) + " " + started.error().text);
    }
}

}  // namespace launcher
