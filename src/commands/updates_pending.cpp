// Placeholder bodies until the update check and the download are built.
#include "commands/updates.h"

namespace launcher {

void checkUpdate(const std::string&, const std::string&, bool) {}

void downloadTool(const std::string&, const std::string&, const std::string&) {}

}  // namespace launcher
