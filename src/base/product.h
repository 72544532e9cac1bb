// The program's version and the product name it shows to users.
// Constants: nothing blocks, nothing is shared.
#pragma once

#include <string_view>

#include "build_settings.h"

namespace launcher {

// The project version of the build, the same number the Windows version record carries.
inline constexpr std::string_view launcherServiceVersion = build::kVersion;

// The title of every toast and question the service shows.
inline constexpr std::string_view productName = "Veltrane Maker Hub";

}  // namespace launcher
