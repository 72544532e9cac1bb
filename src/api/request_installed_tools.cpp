/*
 * Answers with a JSON array of the installed tools, taken from one call to the records. An empty
 * catalogue is a valid answer, while other errors become a 404 reply.
 */
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "storage/installed_tools.h"

namespace launcher {

namespace {

constexpr std::string_view kInstalledToolsRequest = "requestInstalledTools";
constexpr std::string_view kCatalogueFailed = "Error : Failed to get tools' details from Launcher.";
constexpr std::string_view kInstalledToolsEmpty = "installed tools list is empty";

// featureId and version are present even when empty; the other members are left out when they hold
// no text.
json::Value encodeInstalledTool(const LauncherInstalledTool& tool) {
    json::Value object = json::Value::object();
    object["featureId"] = tool.FeatureID;
    object["version"] = tool.Version;
    if (!tool.IsLatestVersion.empty()) {
        object["isLatestVersion"] = tool.IsLatestVersion;
    }
    if (!tool.Description.empty()) {
        object["description"] = tool.Description;
    }
    if (!tool.Title.empty()) {
        object["title"] = tool.Title;
    }
    return object;
}

}  // namespace

void RequestInstalledTools(ToolRecords& records, ApiRequest& /*request*/, ApiReply& reply) {
    const auto tools = records.installedToolList();
    // The empty list arrives as an error known only by its text, so kInstalledToolsEmpty must
    // match that text exactly. It then yields 200 with "[]" instead of 404.
    if (!tools && tools.error().text != kInstalledToolsEmpty) {
        sentErrorResponse(kInstalledToolsRequest, kCatalogueFailed, 404, reply);
        return;
    }
    json::Value list = json::Value::array();
    // value_or() returns a vector by value, which the range-for keeps alive for the whole loop.
    for (const LauncherInstalledTool& tool : tools.value_or(std::vector<LauncherInstalledTool>{})) {
        list.push_back(encodeInstalledTool(tool));
    }
    writeJsonReply(reply, 200, list);
}

}  // namespace launcher
