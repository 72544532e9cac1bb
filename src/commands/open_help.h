// Opening an installed tool's help reference with the system URL handler.
// Runs on the dispatcher's task with the installed-tool catalogue it loaded.
// Blocking until the URL handler is started; runs on the dispatcher's task.
#pragma once

#include <string>
#include <vector>

#include "storage/installed_tools.h"

namespace launcher {

// Opens the help reference of the entries the request names (as opening a tool chooses them) and
// reports a missing entry or a missing reference on standard output and by toast.
void openHelp(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
              const std::string& version);

// Starts the system URL handler on the web address or document path without waiting; reports a
// failure to start on standard output and by toast.
void openbrowser(const std::string& reference);

}  // namespace launcher
