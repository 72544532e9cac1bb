// Opening an installed tool, by version or at an additional entry point chosen by label.
// Runs on the dispatcher's task and reads installedTools. Blocking only for the start itself:
// started tools run on their own.
#pragma once

#include <string>

namespace launcher {

// Opens the tool (exact version, or the highest versionNumeric when the version is empty, or the
// entry point named by a "label=" in the rest text) and reports the outcome on standard output,
// by toast and in the log. The rest text carries the tool's arguments.
void openTool(const std::string& featureId, const std::string& version,
              const std::string& restText);

}  // namespace launcher
