// The program's version and the names it shows to users.
#pragma once

#include <string_view>

namespace launcher {

inline constexpr std::string_view launcherServiceVersion = "2.2.1";

}  // namespace launcher
