// What every endpoint shares: the request as handlers see it, the reply they write, the error
// reply, the path piece reader and the replies to a failed installed-tool check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/loopback_http.h"
#include "storage/tool_records.h"

namespace launcher {

// A routed request: method, decoded path (percent escapes resolved), body.
struct ApiRequest {
    std::string method;
    std::string path;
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

// Piece `index` of the decoded path split at "/" (piece 0 is the empty text before the leading
// "/"); "invalid request URL" when the path has no such piece or the piece is no feature ID text
// (isFeatureIDText).
Result<std::string> getValueFromRequestURL(const ApiRequest& request, std::size_t index);

// Whose feature ID the installed-tool check of an operation tested.
enum class CheckedFeature { requesting, requestedFor };

// The 428 reply to a failed installed-tool check (catalogueFailed or notInstalled), worded for
// the requesting or the requested-for tool; false, and no reply, for any other outcome.
bool sentInstalledCheckFailure(std::string_view name, RecordsOutcome outcome,
                               CheckedFeature feature, ApiReply& reply);

// The first JSON value of a request body; anything after it is ignored, an empty body fails.
Result<json::Parsed> decodeRequestBody(std::string_view body);

}  // namespace launcher
