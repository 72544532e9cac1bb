// Update checks and tool downloads that the command dispatcher hands its commands to.
// Both run on the dispatcher's task with the installed-tool catalogue it loaded first.
#pragma once

#include <string>
#include <vector>

#include "storage/installed_tools.h"

namespace launcher {

// Checks the update site for a newer Windows version of the tool and reports the outcome on
// standard output and by toast. Blocking.
void checkUpdate(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                 const std::string& updateSiteURL, bool verbose);

// Downloads the requested (or, with an empty version, the newest) Windows version of the tool
// from the update site and starts its installer; opens the tool instead when exactly that version
// is installed. Blocking.
void downloadTool(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
                  const std::string& version, const std::string& updateSiteURL);

}  // namespace launcher
