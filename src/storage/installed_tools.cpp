#include "storage/installed_tools.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/output.h"
#include "storage/locations.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstalledToolsEmpty = "installed tools list is empty";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<Tooldetails> decodeTooldetails(const json::Parsed& value) {
    Tooldetails record;
    if (auto ok = json::expectObject(value, "Tooldetails"); !ok) {
        return std::unexpected(ok.error());
    }
    Status ok = json::firstFailure({json::readString(value, "title", record.Title),
                                    json::readString(value, "featureId", record.FeatureID),
                                    json::readString(value, "version", record.Version),
                                    json::readInt(value, "versionNumeric", record.VersionNumeric),
                                    json::readString(value, "path", record.Path),
                                    json::readString(value, "exePath", record.ExePath),
                                    json::readString(value, "help", record.Help)});
    if (!ok) {
        return std::unexpected(ok.error());
    }
    const json::Parsed* paths = json::findMember(value, "additionalPaths");
    if (paths != nullptr && !paths->is_null()) {
        if (!paths->is_array()) {
            return fail("json: cannot unmarshal " + std::string(paths->type_name()) +
                        " into field \"additionalPaths\" of type []AdditionalPaths");
        }
        for (const auto& element : *paths) {
            launcher::AdditionalPaths entry;
            Status entryOk = json::firstFailure({json::expectObject(element, "AdditionalPaths"),
                                                 json::readString(element, "name", entry.Name),
                                                 json::readString(element, "path", entry.Path)});
            if (!entryOk) {
                return std::unexpected(entryOk.error());
            }
            record.AdditionalPaths.push_back(std::move(entry));
        }
    }
    return record;
}

Result<std::vector<LauncherInstalledTool>> decodeInstalledToolList(std::string_view text) {
    return json::decodeArray<LauncherInstalledTool>(
        text, "LauncherInstalledTool",
        [](const json::Parsed& element, LauncherInstalledTool& entry) {
            return json::firstFailure(
                {json::readString(element, "featureId", entry.FeatureID),
                 json::readString(element, "version", entry.Version),
                 json::readString(element, "isLatestVersion", entry.IsLatestVersion),
                 json::readString(element, "description", entry.Description),
                 json::readString(element, "title", entry.Title)});
        });
}

// Names of the folder's entries in ascending byte order; empty when it cannot be listed.
std::vector<std::string> sortedEntryNames(const std::string& folder) {
    auto names = platform::listFolder(folder);
    if (!names) {
        return {};
    }
    std::ranges::sort(*names);
    return std::move(*names);
}

// Reads the list file the way the companion launcher shares it: opened for reading and writing
// (so a read-only or locked file fails) and held open while it is read.
Result<std::string> readListFile(const std::string& path) {
    return platform::readFile(path, true);
}

}  // namespace

Result<std::vector<Tooldetails>> getListOfInstalledVGL2Tools() {
    std::vector<Tooldetails> records;
    for (const std::string* folder :
         {&locations().gearloftUserFolder, &locations().gearloftCommonFolder}) {
        for (const std::string& name : sortedEntryNames(*folder)) {
            if (name.find(".json") == std::string::npos) {
                continue;
            }
            auto content = readWholeFile(joinPath({*folder, name}));
            if (!content) {
                return std::unexpected(content.error());
            }
            std::string_view text = *content;
            if (text.starts_with(kByteOrderMark)) {
                text.remove_prefix(kByteOrderMark.size());
            }
            auto parsed = json::parse(text);
            auto record = parsed ? decodeTooldetails(*parsed)
                                 : Result<Tooldetails>(std::unexpected(parsed.error()));
            if (!record) {
                printLine(record.error().text);
                continue;
            }
            records.push_back(std::move(*record));
        }
    }
    return records;
}

Result<std::vector<LauncherInstalledTool>> readInstalledToolFile() {
    std::vector<LauncherInstalledTool> installedToolList;
    const std::string listFile =
        joinPath({locations().toolWorkspaceFolder, kInstalledToolListFile});
    std::error_code ec;
    if (fs::exists(fs::status(fsPath(listFile), ec))) {
        auto content = readListFile(listFile);
        if (!content) {
            isError(content);
            return std::unexpected(content.error());
        }
        if (!content->empty()) {
            auto list = decodeInstalledToolList(*content);
            if (!list) {
                return std::unexpected(list.error());
            }
            installedToolList = std::move(*list);
        }
    }
    if (auto records = getListOfInstalledVGL2Tools()) {
        for (const Tooldetails& record : *records) {
            LauncherInstalledTool entry;
            entry.FeatureID = record.FeatureID;
            entry.Version = record.Version;
            installedToolList.push_back(std::move(entry));
        }
    }
    if (installedToolList.empty()) {
        return fail(std::string(kInstalledToolsEmpty));
    }
    return installedToolList;
}

Result<bool> isToolInstalled(const std::string& featureID) {
    const auto installedToolList = readInstalledToolFile();
    if (!installedToolList) {
        return std::unexpected(installedToolList.error());
    }
    return std::ranges::any_of(*installedToolList, [&](const LauncherInstalledTool& entry) {
        return entry.FeatureID == featureID;
    });
}

}  // namespace launcher
