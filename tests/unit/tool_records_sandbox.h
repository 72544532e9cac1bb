// A temporary folder tree standing in for the data locations of the tool records, for the tests
// of tool records and of the API (each makes a ToolRecords of its own).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "storage/locations.h"
#include "storage/tool_records.h"
#include "temp_locations.h"

namespace launcher::testing {

class ToolRecordsSandbox {
  public:
    ToolRecordsSandbox() {
        namespace fs = std::filesystem;
        Locations& where = locations();
        where.resourcesFolderPath = path("resources");
        where.registeredToolInfoFile = path("resources/registeredToolInfo.json");
        where.toolWorkspaceFolder = path("resources/ToolWorkspace");
        where.gearloftUserFolder = path("user");
        where.gearloftCommonFolder = path("common");
        where.serviceLogFolder = path("logs");
        where.serviceLogFile = path("logs/launcher-service.log");
        for (const char* folder : {"resources/ToolWorkspace", "user", "common", "logs"}) {
            fs::create_directories(path(folder));
        }
    }
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    void write(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << content;
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(root_ / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(root_ / relative));
    }

    // A companion-launcher record of an installed tool in the user (or common) folder.
    void installTool(const std::string& featureID, const std::string& version,
                     const std::string& folder = "user") const {
        write(folder + "/" + featureID + ".json", R"({"title":"T","featureId":")" + featureID +
                                                      R"(","version":")" + version +
                                                      R"(","versionNumeric":1})");
    }

    std::string log() const { return read("logs/launcher-service.log"); }

  private:
    TempLocations temp_{"tool-records"};
    const std::filesystem::path root_ = temp_.root();
};

}  // namespace launcher::testing
