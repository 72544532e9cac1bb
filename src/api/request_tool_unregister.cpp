/*
 * Removes a tool's registration by the feature ID in the path and confirms it with a short
 * message, or answers with a failure from kUnregisterFailures.
 */
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kUnregisterRequest = "unregisterToolPort";
constexpr OutcomeReply kUnregisterFailures[] = {
    {RecordsOutcome::folderFailed, 424, "Failed to delete tool's temporary central workspace"},
    {RecordsOutcome::notRegistered, 428, "FAILED: Given Feature ID not yet registered"},
};
constexpr std::string_view kSuccessful = "SUCCESSFUL";

}  // namespace

void RequestToolUnregister(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    if (sentInvalidFeatureID(kUnregisterRequest, request, reply)) {
        return;
    }
    // The confirmation is built only once the records report success. A workspace folder that
    // could not be deleted gives 424 and an unregistered ID gives 428.
    if (const auto unregistered = records.unregisterTool(request.featureID); !unregistered) {
        sentOutcomeReply(kUnregisterRequest, kUnregisterFailures, unregistered.error(), reply);
        return;
    }
    json::Value body = json::Value::object();
    body["response"] = kUnregisterRequest;
    body["message"] = kSuccessful;
    writeJsonReply(reply, 200, body);
}

}  // namespace launcher
