// Read-only access to the registry (on Linux: a .reg export named by LAUNCHER_SERVICE_REGISTRY).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// True when the key exists and can be opened for reading values.
bool registryKeyExists(RegistryHive hive, std::string_view keyPath);
// The text value; empty optional when the key or value is missing or not a text value.
std::optional<std::string> readRegistryString(RegistryHive hive, std::string_view keyPath,
                                              std::string_view valueName);

}  // namespace launcher::platform
