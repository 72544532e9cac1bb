#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kUnregisterRequest = "unregisterToolPort";
constexpr std::string_view kClearFailed = "Failed to delete tool's temporary central workspace";
constexpr std::string_view kNotRegistered = "FAILED: Given Feature ID not yet registered";
constexpr std::string_view kSuccessful = "SUCCESSFUL";

}  // namespace

void RequestToolUnregister(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    if (sentInvalidFeatureID(kUnregisterRequest, request, reply)) {
        return;
    }
    switch (records.unregisterTool(request.featureID)) {
        case RecordsOutcome::folderFailed:
            sentErrorResponse(kUnregisterRequest, kClearFailed, 424, reply);
            return;
        case RecordsOutcome::notRegistered:
            sentErrorResponse(kUnregisterRequest, kNotRegistered, 428, reply);
            return;
        default:
            break;
    }
    json::Value body = json::Value::object();
    body["response"] = kUnregisterRequest;
    body["message"] = kSuccessful;
    writeJsonReply(reply, 200, body);
}

}  // namespace launcher
