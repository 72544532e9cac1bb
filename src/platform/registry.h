// Read-only access to the registry (on Linux: a .reg export named by LAUNCHER_SERVICE_REGISTRY).
// Blocking (reads the registry, or its file on Linux); thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// True when the key exists and can be opened for reading values. On Windows a machine-wide key
// that the 64-bit registry view lacks is looked for in the 32-bit view too, where 32-bit
// installers record themselves.
bool registryKeyExists(RegistryHive hive, std::string_view keyPath);
// The text value, read from the key registryKeyExists() finds; empty optional when the key or
// value is missing or not a text value. Environment variables in an expandable text value
// (REG_EXPAND_SZ) are expanded.
std::optional<std::string> readRegistryString(RegistryHive hive, std::string_view keyPath,
                                              std::string_view valueName);

}  // namespace launcher::platform
