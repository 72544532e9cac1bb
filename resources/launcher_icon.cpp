#include "launcher_icon.h"

namespace launcher {

std::span<const std::byte> launcherIcon() { return {}; }

}  // namespace launcher
