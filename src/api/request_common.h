// What every endpoint shares: the request as handlers see it, the reply they write and how it
// goes out, the error reply, the reply to a feature ID in the path that can be none, and the
// replies to the outcomes an operation on the records stops at.
// Never blocks, but a streamed reply's reads; thread-safe: no shared state.
#pragma once

#include <memory>
#include <optional>
#include <span>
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

// A handler's reply, written by the functions below; every body is JSON. A handler that writes
// nothing leaves status 200 and no body.
struct ApiReply {
    unsigned status = 200;
    std::string body;
    // When set, the body is read from here as it goes out, in place of `body`.
    std::shared_ptr<http::BodySource> source;
};

// The status, and the compact encoding of the value plus "\n".
void writeJsonReply(ApiReply& reply, unsigned status, const json::Value& value);
// The status, and a compact JSON text plus "\n" (one byte reserved beyond the text spares it a
// copy).
void writeJsonText(ApiReply& reply, unsigned status, std::string text);
// The status, and a body that gives a compact JSON text plus "\n" as it goes out.
void writeJsonSource(ApiReply& reply, unsigned status, std::shared_ptr<http::BodySource> source);

// The reply as it goes out: a body with Content-Type "application/json", no body without one.
http::Response encodeReply(const http::Request& request, ApiReply reply);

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

// A row of an endpoint's table from the outcome an operation on the records stopped at to the
// status and message of its error reply.
struct OutcomeReply {
    std::optional<RecordsOutcome> outcome;  // std::nullopt: any outcome no row above lists
    unsigned status;
    std::string_view message;
    bool namesFeatureID = false;  // the requested feature ID follows the message
};

// The rows of a failed installed-tool check, worded alike by every endpoint that makes one: the
// catalogue could not be read, or lacks the requesting (or the requested-for) tool.
inline constexpr OutcomeReply kCatalogueFailedReply{RecordsOutcome::catalogueFailed, 428,
                                                    "Getting data from Launcher is failed"};
inline constexpr OutcomeReply kRequestingNotInstalledReply{
    RecordsOutcome::notInstalled, 428,
    "Error: Requesting tool Feature ID is not installed in Launcher"};
inline constexpr OutcomeReply kRequestedForNotInstalledReply{
    RecordsOutcome::notInstalled, 428,
    "Error: Requested for Feature ID is not installed in Launcher"};

// The error reply {"response": name, "error message": ...} of the table's first row for the
// outcome. A table lists every outcome its operation can stop at; for one it does not, the reply
// is left as it is.
void sentOutcomeReply(std::string_view name, std::span<const OutcomeReply> table,
                      RecordsOutcome outcome, ApiReply& reply, std::string_view featureID = {});

// The first JSON value of a request body; anything after it is ignored, an empty body fails.
Result<json::Parsed> decodeRequestBody(std::string_view body);

}  // namespace launcher
