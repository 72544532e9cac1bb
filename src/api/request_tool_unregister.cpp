#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

namespace launcher {

namespace {

constexpr std::string_view kUnregisterRequest = "unregisterToolPort";
constexpr std::string_view kInvalidURL = "FAILED : Invalid Request URL.";
constexpr std::string_view kClearFailed = "Failed to delete tool's temporary central workspace";
constexpr std::string_view kNotRegistered = "FAILED: Given Feature ID not yet registered";
constexpr std::string_view kSuccessful = "SUCCESSFUL";

}  // namespace

void RequestToolUnregister(const ApiRequest& request, ApiReply& reply) {
    auto featureID = getValueFromRequestURL(request, 3);
    if (!featureID || featureID->empty()) {
        sentErrorResponse(kUnregisterRequest, kInvalidURL, 400, reply);
        return;
    }
    std::lock_guard lock(toolRecordsLock());
    // The folder is emptied before the registration test, so a tool that is not registered
    // (any more) still gets its leftovers cleared.
    if (!removeToolStateFolder(*featureID)) {
        sentErrorResponse(kUnregisterRequest, kClearFailed, 424, reply);
        return;
    }
    if (!unregisterToolPort(*featureID)) {
        sentErrorResponse(kUnregisterRequest, kNotRegistered, 428, reply);
        return;
    }
    json::Value body = json::Value::object();
    body["response"] = kUnregisterRequest;
    body["message"] = kSuccessful;
    writeJsonReply(reply, 200, body);
}

}  // namespace launcher
