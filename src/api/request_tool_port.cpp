#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kPortRequest = "requestPortForTool";
constexpr std::string_view kNotFound = "FAILED : Tool with given feature ID is not found.";

}  // namespace

void RequestToolPort(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    if (sentInvalidFeatureID(kPortRequest, request, reply)) {
        return;
    }
    const PortAnswer port = records.lookupPort(request.featureID);
    if (port.outcome == RecordsOutcome::notRegistered) {
        sentErrorResponse(kPortRequest, kNotFound, 428, reply);
        return;
    }
    if (sentInstalledCheckFailure(kPortRequest, port.outcome, CheckedFeature::requesting, reply)) {
        return;
    }
    json::Value body = json::Value::object();
    body["response"] = kPortRequest;
    body["requestedForToolFeatureId"] = request.featureID;
    body["portForToolFeatureId"] = port.port;
    writeJsonReply(reply, 200, body);
}

}  // namespace launcher
