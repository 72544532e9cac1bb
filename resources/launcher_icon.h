// The program's icon, the bytes of LAUNCHER.ico: a byte list built into the Linux program; on
// Windows rebuilt from the program's icon resource, so the image is carried only once.
// Thread-safe.
#pragma once

#include <cstddef>
#include <span>

namespace launcher {

std::span<const std::byte> launcherIcon();

}  // namespace launcher
