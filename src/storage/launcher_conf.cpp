#include "storage/launcher_conf.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/output.h"
#include "storage/locations.h"

namespace launcher {

namespace {

constexpr unsigned kConfFileMode = 0666;
constexpr std::string_view kDamagedConf = "Damaged launcher configuration file ";

// Opens the existing file for reading and writing, without creating or truncating it, and closes
// it again: the check the configuration files must pass before they are written or read.
Status checkOpenReadWrite(const std::string& path) {
    return platform::checkOpensForReadWrite(path);
}

// The settings the next record carries; main thread only.
LauncherConf settings{"", "24h", "5m", "102400"};

std::string confLayout(const LauncherConf& conf) {
    json::Value value;
    value["launcherPort"] = conf.LauncherPort;
    value["privacyPolicySentInterval"] = conf.PrivacyPolicySentInterval;
    value["retrySentPrivacyPolicyDataInterval"] = conf.RetrySentPrivacyPolicyDataInterval;
    value["allowedZipFileSize"] = conf.AllowedZipFileSize;
    return json::indented(value);
}

// The record of `port` and the current settings, put in place as a whole: the file is written
// beside its place and renamed over it, so that it never exists empty or half-written (the
// process may end at any moment, for example when the version report ends it, and a damaged
// file would stop every later start).
Result<LauncherConf> putConfRecord(const std::string& port, const std::string& path) {
    LauncherConf conf = settings;
    conf.LauncherPort = port;
    if (Status written = writeFileAtomic(path, confLayout(conf), kConfFileMode); !written) {
        printLine(written.error().text);
        return std::unexpected(written.error());
    }
    return conf;
}

}  // namespace

Result<LauncherConf> writeLauncherConfFile(const std::string& port, const std::string& path) {
    if (Status opened = checkOpenReadWrite(path); !opened) {
        printLine(opened.error().text);
        return std::unexpected(opened.error());
    }
    return putConfRecord(port, path);
}

namespace {

Result<LauncherConf> decodeLauncherConf(std::string_view content) {
    auto parsed = json::parse(content);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (!parsed->is_object()) {
        if (parsed->is_null()) {
            return LauncherConf{};
        }
        return fail("json: cannot unmarshal " + std::string(parsed->type_name()) +
                    " into LauncherConf");
    }
    LauncherConf conf;
    for (auto [name, field] :
         {std::pair{"launcherPort", &conf.LauncherPort},
          {"privacyPolicySentInterval", &conf.PrivacyPolicySentInterval},
          {"retrySentPrivacyPolicyDataInterval", &conf.RetrySentPrivacyPolicyDataInterval},
          {"allowedZipFileSize", &conf.AllowedZipFileSize}}) {
        if (Status read = json::readString(*parsed, name, *field); !read) {
            return std::unexpected(read.error());
        }
    }
    return conf;
}

}  // namespace

Result<LauncherConf> readLauncherConfFile(const std::string& path) {
    if (Status opened = checkOpenReadWrite(path); !opened) {
        printLine(opened.error().text);
        return std::unexpected(opened.error());
    }
    auto content = readWholeFile(path);
    if (!content) {
        return std::unexpected(content.error());
    }
    auto conf = decodeLauncherConf(*content);
    if (!conf) {
        // Start-up ends on a damaged file; the user must learn which file to repair, not only
        // the service log.
        printErrorLine(std::string(kDamagedConf) + path + ": " + conf.error().text);
    }
    return conf;
}

Result<LauncherConf> getLauncherConf(const std::string& port) {
    const Locations& where = locations();
    Result<LauncherConf> last = LauncherConf{};
    for (const std::string& path : {where.launcherConfFile, where.defaultLauncherConfFile}) {
        if (!pathExists(path)) {
            const std::string folder = platform::parentFolderOf(path);
            if (Status made = createFolder(folder); !made) {
                return std::unexpected(made.error());
            }
            if (auto written = putConfRecord(port, path); !written) {
                return written;
            }
        }
        last = readLauncherConfFile(path);
        if (!last) {
            return last;
        }
    }
    return last;
}

void keepConfSettings(const LauncherConf& values) {
    settings.PrivacyPolicySentInterval = values.PrivacyPolicySentInterval;
    settings.RetrySentPrivacyPolicyDataInterval = values.RetrySentPrivacyPolicyDataInterval;
    settings.AllowedZipFileSize = values.AllowedZipFileSize;
}

}  // namespace launcher
