#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kCurrentStateRequest = "queryCurrentToolState";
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

void RequestToolGetCurrentState(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    if (sentInvalidFeatureID(kCurrentStateRequest, request, reply)) {
        return;
    }
    const StatesAnswer states = records.readCurrentState(request.featureID);
    if (sentInstalledCheckFailure(kCurrentStateRequest, states.outcome,
                                  CheckedFeature::requestedFor, reply)) {
        return;
    }
    switch (states.outcome) {
        case RecordsOutcome::notRegistered:
            sentErrorResponse(kCurrentStateRequest, kNotRegistered, 428, reply);
            return;
        case RecordsOutcome::historyUnreadable:
            sentErrorResponse(kCurrentStateRequest, std::string(kNoState) + request.featureID, 404,
                              reply);
            return;
        case RecordsOutcome::noCurrentState:
            sentErrorResponse(kCurrentStateRequest, kNoCurrentState, 404, reply);
            return;
        case RecordsOutcome::toolListFailed:
            sentErrorResponse(kCurrentStateRequest, kCatalogueFailed, 404, reply);
            return;
        case RecordsOutcome::toolListLacksTool:
            sentErrorResponse(kCurrentStateRequest, kNotInstalled, 428, reply);
            return;
        default:
            break;
    }
    json::Value answer = json::Value::object();
    answer["response"] = kCurrentStateRequest;
    answer["requestedForToolFeatureId"] = request.featureID;
    answer["versionOfRequestedToolFeatureId"] = states.version;
    answer["currentState"] = encodeSentState(states.history.back());
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
