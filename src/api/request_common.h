// What every endpoint shares: the request as handlers see it, the reply they write, the error
// reply, the reply to a feature ID in the path that can be none, and the replies to a failed
// installed-tool check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/loopback_http.h"
#include "storage/tool_records.h"

namespace launcher {

// A routed request: what its route captured of the path, and its body.
struct ApiRequest {
    // The path segment the route's {featureid} took, percent escapes resolved; empty for a route
    // without one.
    std::string featureID;
    std::string body;
};

// A handler's reply. A handler that writes nothing leaves status 200 and an empty body.
struct ApiReply {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    // When set, the body is read from here as it goes out, in place of `body`.
    std::shared_ptr<http::BodySource> source;
};

// Content-Type "application/json", the status, and the compact encoding of the value plus "\n".
void writeJsonReply(ApiReply& reply, unsigned status, const json::Value& value);

// {"response": name, "error message": message} with the status.
Status sentErrorResponse(std::string_view responseName, std::string_view message, unsigned status,
                         ApiReply& reply);

// False when the text can be no feature ID anywhere: it holds NUL or another control character.
bool isFeatureIDText(std::string_view featureID);

inline constexpr std::string_view kInvalidRequestURL = "FAILED : Invalid Request URL.";

// The 400 reply {"response": name, "error message": message} to a request whose route took no
// feature ID, or one that can be none (isFeatureIDText); false, and no reply, for a usable one.
bool sentInvalidFeatureID(std::string_view name, const ApiRequest& request, ApiReply& reply,
                          std::string_view message = kInvalidRequestURL);

// Whose feature ID the installed-tool check of an operation tested.
enum class CheckedFeature { requesting, requestedFor };

// The 428 reply to a failed installed-tool check (catalogueFailed or notInstalled), worded for
// the requesting or the requested-for tool; false, and no reply, for any other outcome.
bool sentInstalledCheckFailure(std::string_view name, RecordsOutcome outcome,
                               CheckedFeature feature, ApiReply& reply);

// The first JSON value of a request body; anything after it is ignored, an empty body fails.
Result<json::Parsed> decodeRequestBody(std::string_view body);

}  // namespace launcher
