// The embedded notification-area icon, LAUNCHER.ico.
#pragma once

#include <cstddef>
#include <span>

namespace launcher {

std::span<const std::byte> launcherIcon();

}  // namespace launcher
