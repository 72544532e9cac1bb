// The installed-tool catalogue: the companion launcher's per-tool records and the optional list
// file, read anew on every call: each file is examined every time, so an installed, removed or
// changed tool shows in the next call. What a file decoded to is reused only while the file is
// unchanged (same identity, size and settled change time, or the same bytes). The service never
// writes these files.
// Blocking (reads files); thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher {

// The companion launcher's list file, kept in the tool workspace folder beside the tools'
// workspaces.
inline constexpr std::string_view kInstalledToolListFile = "installed_tool_lists.json";

// One named further program of a tool.
struct AdditionalPaths {
    std::string Name;  // "name"
    std::string Path;  // "path"
};

// One installed tool as the companion launcher records it.
struct Tooldetails {
    std::string Title;                // "title"
    std::string FeatureID;            // "featureId"
    std::string Version;              // "version"
    std::int64_t VersionNumeric = 0;  // "versionNumeric"
    std::string Path;                 // "path"
    std::string ExePath;              // "exePath"
    std::string Help;                 // "help"
    std::vector<launcher::AdditionalPaths>
        AdditionalPaths;  // "additionalPaths", omitted when empty
};

// One entry of the short installed-tool list that the HTTP API uses.
struct LauncherInstalledTool {
    std::string FeatureID;        // "featureId"
    std::string Version;          // "version"
    std::string IsLatestVersion;  // "isLatestVersion", omitted when empty
    std::string Description;      // "description", omitted when empty
    std::string Title;            // "title", omitted when empty
};

// The per-tool records of gearloftUserFolder, then gearloftCommonFolder, each folder's files in
// name order. A record that does not decode is printed on standard output and skipped; a file
// that cannot be read fails the whole call. Blocking; thread-safe.
Result<std::vector<Tooldetails>> getListOfInstalledVGL2Tools();

// The short list: the entries of the list file in file order, then the feature ID and version
// of every per-tool record. Fails with "installed tools list is empty" when both give nothing.
// Blocking; thread-safe.
Result<std::vector<LauncherInstalledTool>> readInstalledToolFile();

// Reads the list anew, then answers whether an entry has exactly this feature ID; the same
// outcome, output and errors as readInstalledToolFile, without copying the list. Blocking;
// thread-safe.
Result<bool> isToolInstalled(const std::string& featureID);

}  // namespace launcher
