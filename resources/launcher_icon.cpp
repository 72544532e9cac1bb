#include "launcher_icon.h"

namespace launcher {

namespace {

// LAUNCHER.ico, byte for byte (the build writes the list from the file).
constexpr unsigned char kLauncherIcon[] = {
#include "launcher_icon_bytes.inc"
};

}  // namespace

std::span<const std::byte> launcherIcon() {
    return std::as_bytes(std::span<const unsigned char>(kLauncherIcon));
}

}  // namespace launcher
