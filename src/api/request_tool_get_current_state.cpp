#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "storage/installed_tools.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

namespace launcher {

namespace {

constexpr std::string_view kCurrentStateRequest = "queryCurrentToolState";
constexpr std::string_view kInvalidURL = "FAILED : Invalid Request URL.";
constexpr std::string_view kNotRegistered =
    "FAILED : Given requested for tool feature ID is not yet registered.";
constexpr std::string_view kNoState = "Error: No state found for this requested tool featureID: ";
constexpr std::string_view kNoCurrentState =
    "FAILED : Current state of this requested tool not found.";
constexpr std::string_view kCatalogueFailed =
    "Error : Failed to get feature ID from installed tool of Launcher.";
constexpr std::string_view kNotInstalled =
    "Error: Requested tool feature ID is not installed in Launcher.";

}  // namespace

void RequestToolGetCurrentState(const ApiRequest& request, ApiReply& reply) {
    auto featureID = getValueFromRequestURL(request, 3);
    if (!featureID || featureID->empty()) {
        sentErrorResponse(kCurrentStateRequest, kInvalidURL, 400, reply);
        return;
    }
    std::lock_guard lock(toolRecordsLock());
    if (!validateFeatureIDWithLauncherTools(kCurrentStateRequest, "", *featureID, reply)) {
        return;
    }
    if (!isToolRegistered(*featureID)) {
        sentErrorResponse(kCurrentStateRequest, kNotRegistered, 428, reply);
        return;
    }
    auto history = readToolAllStatesFromJSONFile(*featureID);
    if (!history) {
        sentErrorResponse(kCurrentStateRequest, std::string(kNoState) + *featureID, 404, reply);
        return;
    }
    auto current = getCurrentStateFromAllToolSavedStates(*history);
    if (!current) {
        sentErrorResponse(kCurrentStateRequest, kNoCurrentState, 404, reply);
        return;
    }
    if (!readInstalledToolFile()) {
        sentErrorResponse(kCurrentStateRequest, kCatalogueFailed, 404, reply);
        return;
    }
    const auto& tools = launcherInstalledTools();
    const auto tool = std::ranges::find(tools, *featureID, &LauncherInstalledTool::FeatureID);
    if (tool == tools.end()) {
        sentErrorResponse(kCurrentStateRequest, kNotInstalled, 428, reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = kCurrentStateRequest;
    answer["requestedForToolFeatureId"] = *featureID;
    answer["versionOfRequestedToolFeatureId"] = tool->Version;
    answer["currentState"] = encodeSentState(*current);
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
