// The launcher configuration files (launcherConfFile and defaultLauncherConfFile): the service
// port remembered between runs and three further settings.
// Blocking (the disk); main thread only, at start-up.
#pragma once

#include <string>

#include "base/error.h"

namespace launcher {

struct LauncherConf {
    std::string LauncherPort;                        // "launcherPort"
    std::string PrivacyPolicySentInterval;           // "privacyPolicySentInterval"
    std::string RetrySentPrivacyPolicyDataInterval;  // "retrySentPrivacyPolicyDataInterval"
    std::string AllowedZipFileSize;                  // "allowedZipFileSize"
};

// The settings beyond the port that every record written from now on carries: "24h", "5m" and
// "102400" until start-up hands over what the file held. Main thread only.
void keepConfSettings(const LauncherConf& values);

// Creates each of the two files when missing (with `port` and the current settings), reads both,
// and answers the record of defaultLauncherConfFile. Any failure of either file is returned.
Result<LauncherConf> getLauncherConf(const std::string& port);

// Writes the record (`port` and the current settings) into the existing file at `path`,
// replacing it atomically. Open, write and flush failures are printed on standard output.
Result<LauncherConf> writeLauncherConfFile(const std::string& port, const std::string& path);

// Reads the record from the file at `path`, which must be openable for reading and writing (an
// open failure is printed on standard output).
Result<LauncherConf> readLauncherConfFile(const std::string& path);

}  // namespace launcher
