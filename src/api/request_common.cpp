#include "api/request_common.h"

#include <nlohmann/json.hpp>

#include "platform/path_component.h"

namespace launcher {

namespace {

constexpr std::string_view kLauncherDataFailed = "Getting data from Launcher is failed";
constexpr std::string_view kRequestingNotInstalled =
    "Error: Requesting tool Feature ID is not installed in Launcher";
constexpr std::string_view kRequestedForNotInstalled =
    "Error: Requested for Feature ID is not installed in Launcher";

}  // namespace

void writeJsonReply(ApiReply& reply, unsigned status, const json::Value& value) {
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = json::compact(value);
    reply.body += '\n';
}

Status sentErrorResponse(std::string_view responseName, std::string_view message, unsigned status,
                         ApiReply& reply) {
    json::Value body = json::Value::object();
    body["response"] = responseName;
    body["error message"] = message;
    writeJsonReply(reply, status, body);
    return {};
}

bool isFeatureIDText(std::string_view featureID) {
    return !platform::holdsControlCharacter(featureID);
}

bool sentInvalidFeatureID(std::string_view name, const ApiRequest& request, ApiReply& reply,
                          std::string_view message) {
    // A decoded "%00" (or another control character) is no part of any feature ID: the
    // operating system would read a name holding it only up to the NUL.
    if (!request.featureID.empty() && isFeatureIDText(request.featureID)) {
        return false;
    }
    sentErrorResponse(name, message, 400, reply);
    return true;
}

bool sentInstalledCheckFailure(std::string_view name, RecordsOutcome outcome,
                               CheckedFeature feature, ApiReply& reply) {
    if (outcome == RecordsOutcome::catalogueFailed) {
        sentErrorResponse(name, kLauncherDataFailed, 428, reply);
        return true;
    }
    if (outcome == RecordsOutcome::notInstalled) {
        sentErrorResponse(name,
                          feature == CheckedFeature::requesting ? kRequestingNotInstalled
                                                                : kRequestedForNotInstalled,
                          428, reply);
        return true;
    }
    return false;
}

Result<json::Parsed> decodeRequestBody(std::string_view body) {
    return json::parseFirstValue(body);
}

}  // namespace launcher
