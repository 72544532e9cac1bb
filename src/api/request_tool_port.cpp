/*
 * Tells a caller which port a tool registered: the feature ID taken from the path is checked,
 * looked up in the records, and answered with the port or with a failure from kPortFailures.
 */
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kPortRequest = "requestPortForTool";
constexpr OutcomeReply kPortFailures[] = {
    {RecordsOutcome::notRegistered, 428, "FAILED : Tool with given feature ID is not found."},
    kCatalogueFailedReply,
    kRequestingNotInstalledReply,
};

}  // namespace

void RequestToolPort(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    // A true result means the refusal is already in the reply, so the handler must leave without
    // writing again.
    if (sentInvalidFeatureID(kPortRequest, request, reply)) {
        return;
    }
    const auto port = records.lookupPort(request.featureID);
    if (!port) {
        sentOutcomeReply(kPortRequest, kPortFailures, port.error(), reply);
        return;
    }
    json::Value body = json::Value::object();
    body["response"] = kPortRequest;
    body["requestedForToolFeatureId"] = request.featureID;
    body["portForToolFeatureId"] = *port;
    writeJsonReply(reply, 200, body);
}

}  // namespace launcher
