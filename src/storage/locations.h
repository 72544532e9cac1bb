// Data locations, computed once at start-up from the environment and the uninstall records.
// Blocking while start-up computes them; afterwards never blocks and thread-safe (read-only).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Locations {
    std::vector<std::string> allowedInstallerExtensions;
    std::string resourcesFolderPath;
    std::string gearloftUserFolder;
    std::string gearloftCommonFolder;
    std::string registeredToolInfoFile;
    std::string launcherConfFile;
    std::string defaultLauncherConfFile;
    std::string toolWorkspaceFolder;
    std::string userAppDataLocalFolder;
    std::string privacyPolicyFolder;
    std::string privacyPolicyFile;
    std::string serviceLogFolder;
    std::string serviceLogFile;

    // resourcesFolderPath + ".env", computed at each use.
    std::string localEnvFile() const;
};

// The process-wide locations. Start-up fills them; tests may assign their own.
Locations& locations();

// Joins the non-empty pieces with the target's separator and normalises the result: both
// separators accepted, repeated separators collapsed, "." removed, ".." removes the piece before
// it, no trailing separator.
std::string joinPath(std::initializer_list<std::string_view> pieces);

// Start-up step 1: extensions, resourcesFolderPath, gearloftUserFolder, gearloftCommonFolder.
void setDefaults();
// Start-up step 4: every location under resourcesFolderPath and the AppData\Local folder.
void setRemainingLocations();
std::string UserAppDataLocalDir();

// Uninstall-record lookups (HKCU, then HKLM); missing gives the empty text.
std::string getLauncherLocation();
std::string getLauncherVersionWindows();
std::string getLauncherServiceLocation();
std::string getInstallLocation();
struct LauncherInstallation {
    bool installed = false;
    std::string location;
};
LauncherInstallation verifyLauncher2Installation();
std::string getLauncherVersion();
// The companion launcher's version, or this program's own; logs on every call, nothing cached.
std::string getGearloftVersion();

}  // namespace launcher
