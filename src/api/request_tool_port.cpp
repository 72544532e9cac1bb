#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "storage/tool_records.h"

namespace launcher {

namespace {

constexpr std::string_view kPortRequest = "requestPortForTool";
constexpr std::string_view kInvalidURL = "FAILED : Invalid Request URL.";
constexpr std::string_view kNotFound = "FAILED : Tool with given feature ID is not found.";
// A stored port of "-1" counts as no port at all.
constexpr std::string_view kNoPort = "-1";

}  // namespace

void RequestToolPort(const ApiRequest& request, ApiReply& reply) {
    auto featureID = getValueFromRequestURL(request, 3);
    if (!featureID || featureID->empty()) {
        sentErrorResponse(kPortRequest, kInvalidURL, 400, reply);
        return;
    }
    std::lock_guard lock(toolRecordsLock());
    const std::optional<std::string> port = lookupToolPort(*featureID);
    if (!port || *port == kNoPort) {
        sentErrorResponse(kPortRequest, kNotFound, 428, reply);
        return;
    }
    if (!validateFeatureIDWithLauncherTools(kPortRequest, *featureID, "", reply)) {
        return;
    }
    json::Value body = json::Value::object();
    body["response"] = kPortRequest;
    body["requestedForToolFeatureId"] = *featureID;
    body["portForToolFeatureId"] = *port;
    writeJsonReply(reply, 200, body);
}

}  // namespace launcher
