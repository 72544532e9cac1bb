#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "platform/process_limits.h"
#include "storage/installed_tools.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

namespace launcher {

namespace {

constexpr std::string_view kHistoryRequest = "queryToolStateHistory";
constexpr std::string_view kInvalidURL = "FAILED : Invalid Request URL.";
constexpr std::string_view kNotRegistered =
    "FAILED : Given requested for tool feature ID is not yet registered.";
constexpr std::string_view kUnreadable = "Error: Read Json file for tool state history";
constexpr std::string_view kCatalogueFailed =
    "Failed to get information of all installed tools from Launcher";
constexpr std::string_view kNotInstalled =
    "Error: Feature ID for requested tool is not installed in Launcher";

}  // namespace

void RequestToolGetStateHistory(const ApiRequest& request, ApiReply& reply) {
    auto featureID = getValueFromRequestURL(request, 3);
    if (!featureID || featureID->empty()) {
        sentErrorResponse(kHistoryRequest, kInvalidURL, 400, reply);
        return;
    }
    std::lock_guard lock(toolRecordsLock());
    if (!validateFeatureIDWithLauncherTools(kHistoryRequest, "", *featureID, reply)) {
        return;
    }
    if (!isToolRegistered(*featureID)) {
        sentErrorResponse(kHistoryRequest, kNotRegistered, 428, reply);
        return;
    }
    auto history = readToolAllStatesFromJSONFile(*featureID);
    if (!history) {
        sentErrorResponse(kHistoryRequest, kUnreadable, 404, reply);
        return;
    }
    if (!readInstalledToolFile()) {
        sentErrorResponse(kHistoryRequest, kCatalogueFailed, 404, reply);
        return;
    }
    const auto& tools = launcherInstalledTools();
    const auto tool = std::ranges::find(tools, *featureID, &LauncherInstalledTool::FeatureID);
    if (tool == tools.end()) {
        sentErrorResponse(kHistoryRequest, kNotInstalled, 428, reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = kHistoryRequest;
    answer["requestedForToolFeatureId"] = *featureID;
    answer["versionOfRequestedToolFeatureId"] = tool->Version;
    if (!history->empty()) {
        json::Value entries = json::Value::array();
        for (const SentStateStruct& entry : *history) {
            entries.push_back(encodeSentState(entry));
        }
        answer["history"] = std::move(entries);
    }
    writeJsonReply(reply, 200, answer);
    // The reply's tree is as large as the decoded history's: hand it back once it is freed.
    constexpr std::size_t kReleaseAfterBytes = 256 * 1024;
    if (reply.body.size() >= kReleaseAfterBytes) {
        answer = json::Value();
        history->clear();
        history->shrink_to_fit();
        platform::releaseFreeMemory();
    }
}

}  // namespace launcher
