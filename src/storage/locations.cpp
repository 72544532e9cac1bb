/*
 * Works out the folders and files the service uses from environment variables and the uninstall
 * records in the registry, and keeps them in one process-wide object. setDefaults must run before
 * setRemainingLocations, which builds several paths on the resources folder chosen there. The same
 * registry lookup also supplies install locations and versions, with empty text standing for a
 * value that was not found.
 */
#include "storage/locations.h"

#include "base/product.h"
#include "base/text.h"
#include "platform/registry.h"
#include "platform/user_env.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kUninstallKey =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\)";
constexpr std::string_view kLauncherSubKey = "{5A1C0E92-7B3D-4F68-A2C4-19E7D3B8F06A}_is1";
constexpr std::string_view kServiceSubKey = "{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1";

std::string env(std::string_view name) {
    return platform::folderVariable(name);
}

// HKCU first; when that key cannot be opened, HKLM, whose answer stands as it comes.
std::string readUninstallValue(std::string_view subKey, std::string_view valueName) {
    const std::string key = std::string(kUninstallKey) + std::string(subKey);
    auto hive = platform::RegistryHive::CurrentUser;
    if (!platform::registryKeyExists(hive, key)) {
        hive = platform::RegistryHive::LocalMachine;
        if (!platform::registryKeyExists(hive, key)) {
            return {};
        }
    }
    // The hive is chosen by whether the key exists, not the value: a key under HKCU that lacks the
    // value gives empty text, and HKLM is not asked.
    return platform::readRegistryString(hive, key, valueName).value_or("");
}

}  // namespace

Locations& locations() {
    // Built on the first call, once even when threads race for it. Later changes to the fields
    // take no lock, so they belong in start-up, before other threads read.
    static Locations instance;
    return instance;
}

std::string Locations::localEnvFile() const {
    return joinPath({resourcesFolderPath, ".env"});
}

std::string joinPath(std::initializer_list<std::string_view> pieces) {
    const char separator = platform::pathSeparator();
    std::string joined;
    for (std::string_view piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        // A piece may bring its own leading separator: "C:\ProgramData" and "\Logs" first join
        // with two, which the cleaning below collapses to one.
        if (!joined.empty()) {
            joined += separator;
        }
        joined += piece;
    }
    // Empty stays empty, which UserAppDataLocalDir relies on to notice that both home variables
    // are missing.
    if (joined.empty()) {
        return joined;
    }
    // Both separators count on every target, so a piece written for the other one still joins.
    return cleanSeparatedPath(joined, "/\\", separator);
}

void setDefaults() {
    Locations& where = locations();
    where.allowedInstallerExtensions = {"exe", "msi", "zip"};
    const std::string installLocation = getInstallLocation();
    // A case-sensitive search of the whole path: "C:\Users\me\App" selects the user's profile,
    // while "C:\Program Files\App", or the empty text when no record was found, selects the
    // all-users folder.
    if (installLocation.find("Users") != std::string::npos) {
        where.resourcesFolderPath =
            joinPath({env("USERPROFILE"),
                      R"(\AppData\local\Veltrane_Technologies_AG\Launcher-Service\resources)"});
    } else {
        where.resourcesFolderPath = joinPath(
            {env("ALLUSERSPROFILE"), R"(\Veltrane_Technologies_AG\Launcher-Service\resources)"});
    }
    where.gearloftUserFolder =
        joinPath({env("LOCALAPPDATA"), "Veltrane_Technologies_AG", "Veltrane-Gearloft"});
    where.gearloftCommonFolder =
        joinPath({env("ALLUSERSPROFILE"), "Veltrane_Technologies_AG", "Veltrane-Gearloft"});
}

void setRemainingLocations() {
    Locations& where = locations();
    // A reference, not a copy: the assignments below must leave resourcesFolderPath itself alone.
    const std::string& resources = where.resourcesFolderPath;
    where.registeredToolInfoFile = joinPath({resources, "registeredToolInfo.json"});
    where.launcherConfFile = joinPath({resources, "launcher.conf"});
    where.defaultLauncherConfFile = joinPath(
        {platform::systemDriveRoot(), R"(\Veltrane\LauncherService\resources\launcher.conf)"});
    where.toolWorkspaceFolder = joinPath({resources, "tool_workspace"});
    where.userAppDataLocalFolder = UserAppDataLocalDir();
    where.privacyPolicyFolder =
        joinPath({where.userAppDataLocalFolder, "Veltrane_Technologies_AG", "Launcher-Service"});
    where.privacyPolicyFile = joinPath({where.privacyPolicyFolder, "PrivacyPolicy.json"});
    where.serviceLogFolder = joinPath({resources, "logs"});
    where.serviceLogFile = joinPath({where.serviceLogFolder, "launcher-service.log"});
}

std::string UserAppDataLocalDir() {
    std::string home = joinPath({env("HOMEDRIVE"), env("HOMEPATH")});
    // With "C:" and "\Users\me" the home is "C:\Users\me"; USERPROFILE is asked just when both
    // variables are empty.
    if (home.empty()) {
        home = env("USERPROFILE");
    }
    return joinPath({home, "AppData", "Local"});
}

std::string getLauncherLocation() {
    return readUninstallValue(kLauncherSubKey, "InstallLocation");
}

std::string getLauncherVersionWindows() {
    return readUninstallValue(kLauncherSubKey, "DisplayVersion");
}

std::string getLauncherServiceLocation() {
    return readUninstallValue(kServiceSubKey, "InstallLocation");
}

std::string getInstallLocation() {
    return getLauncherServiceLocation();
}

LauncherInstallation verifyLauncher2Installation() {
    LauncherInstallation result;
    result.location = getLauncherLocation();
    // Installed means a non-empty InstallLocation; a record without that value counts as not
    // installed.
    if (!result.location.empty()) {
        result.installed = true;
        addLogInfo("Maker Hub Launcher location found at : " + result.location, kLogInfo);
    }
    return result;
}

std::string getLauncherVersion() {
    std::string version = getLauncherVersionWindows();
    if (!version.empty()) {
        addLogInfo("Maker Hub Launcher version found: " + version, kLogInfo);
    }
    return version;
}

std::string getGearloftVersion() {
    std::string version;
    if (verifyLauncher2Installation().installed) {
        version = getLauncherVersion();
    } else {
        addLogInfo("Maker Hub Launcher is not installed.", kLogWarning);
    }
    // The version is empty in two cases, no launcher or a launcher record without a version; both
    // answer with this program's own version.
    if (version.empty()) {
        version = std::string(launcherServiceVersion);
    }
    return version;
}

}  // namespace launcher
