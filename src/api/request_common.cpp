/*
 * Fills in the ApiReply of the handlers and turns it into the HTTP response. Error replies and
 * JSON values both end in writeJsonText(), while writeJsonSource() sets up a streamed body
 * instead. encodeReply() comes last and consumes the reply.
 */
#include "api/request_common.h"

#include <nlohmann/json.hpp>

#include "platform/path_component.h"

namespace launcher {

namespace {

constexpr std::string_view kJsonContentType = "application/json";

}  // namespace

void writeJsonReply(ApiReply& reply, unsigned status, const json::Value& value) {
    writeJsonText(reply, status, json::compact(value));
}

void writeJsonText(ApiReply& reply, unsigned status, std::string text) {
    reply.status = status;
    reply.body = std::move(text);
    reply.body += '\n';
}

// Clears text written earlier, so that the reply has a single body, the source.
void writeJsonSource(ApiReply& reply, unsigned status, std::shared_ptr<http::BodySource> source) {
    reply.status = status;
    reply.body.clear();
    reply.source = std::move(source);
}

http::Response encodeReply(const http::Request& request, ApiReply reply) {
    // Worked out before the body is moved away in the next statement; a moved-from string no
    // longer tells whether there was one.
    const bool hasBody = !reply.body.empty() || reply.source != nullptr;
    http::Response response = http::makeResponse(request, reply.status, std::move(reply.body),
                                                 hasBody ? kJsonContentType : std::string_view());
    response.source = std::move(reply.source);
    return response;
}

// The returned Status is always success: it says that the reply was written, not that the request
// went well.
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

// True means that the 400 reply is already written and the handler must return without touching
// the records.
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

void sentOutcomeReply(std::string_view name, std::span<const OutcomeReply> table,
                      RecordsOutcome outcome, ApiReply& reply, std::string_view featureID) {
    // The first matching row wins and ends the search. A row without an outcome matches
    // everything, so it belongs at the end of a table; rows after it would never be reached.
    for (const OutcomeReply& row : table) {
        if (row.outcome && *row.outcome != outcome) {
            continue;
        }
        if (row.namesFeatureID) {
            sentErrorResponse(name, std::string(row.message) + std::string(featureID), row.status,
                              reply);
        } else {
            sentErrorResponse(name, row.message, row.status, reply);
        }
        return;
    }
}

Result<json::Parsed> decodeRequestBody(std::string_view body) {
    return json::parseFirstValue(body);
}

}  // namespace launcher
