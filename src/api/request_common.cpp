#include "api/request_common.h"

#include <nlohmann/json.hpp>

#include "platform/path_component.h"

namespace launcher {

namespace {

constexpr std::string_view kInvalidRequestURL = "invalid request URL";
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

Result<std::string> getValueFromRequestURL(const ApiRequest& request, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t piece = 0;; ++piece) {
        const std::size_t end = request.path.find('/', start);
        if (piece == index) {
            std::string value =
                request.path.substr(start, end == std::string::npos ? end : end - start);
            // A decoded "%00" (or another control character) is no part of any feature ID: the
            // operating system would read a name holding it only up to the NUL.
            if (!isFeatureIDText(value)) {
                return fail(std::string(kInvalidRequestURL));
            }
            return value;
        }
        if (end == std::string::npos) {
            return fail(std::string(kInvalidRequestURL));
        }
        start = end + 1;
    }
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
