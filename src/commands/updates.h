// Update checks and tool downloads that the command dispatcher hands its commands to.
// Both run on the dispatcher's task with the installed-tool catalogue it loaded first.
// Blocking (network, toasts, the download); runs on the dispatcher's task.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "storage/installed_tools.h"

namespace launcher {

// Checks the update site for a newer Windows version of the tool and reports the outcome on
// standard output and by toast. Every toast of the check must be shown: the error (a toast that
// could not be shown, or a catalogue reply that could not be read) is a failure that stops the
// process, which the caller ends. Blocking.
Status checkUpdate(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                   const std::string& updateSiteURL, bool verbose);

// Downloads the requested (or, with an empty version, the newest) Windows version of the tool
// from the update site and starts its installer; opens the tool instead when exactly that version
// is installed. Blocking.
void downloadTool(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                  const std::string& version, const std::string& updateSiteURL);

}  // namespace launcher
