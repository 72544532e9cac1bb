#include "commands/open_tool.h"

namespace launcher {

void openTool(const std::string&, const std::string&, const std::string&) {}

}  // namespace launcher
