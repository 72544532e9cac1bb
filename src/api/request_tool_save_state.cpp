#include <chrono>
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kInvalidJSON = "FAILED : JSON data invalid.";
constexpr std::string_view kInvalidURL = "FAILED : Invalid request URL.";
constexpr std::string_view kDataMissing = "FAILED : JSON data missing.";
constexpr std::string_view kNotRegistered = "FAILED : Given feature ID is not yet registered.";
constexpr std::string_view kNotEncodable = "Failed to get data in JSON format.";
constexpr std::string_view kSaveFailed = "Failed to save tool state in new file.";

// ToolRequestSaveState: "request" and an optional "currentState" {"state", "payload"}. A value
// of the wrong type fails the decoding but leaves the fields that did decode filled.
struct SaveStateBody {
    std::string Request;
    bool hasCurrentState = false;
    std::string State;
    std::string Payload;
};

Status decodeSaveStateBody(std::string_view text, SaveStateBody& out) {
    auto parsed = decodeRequestBody(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    Status result = json::expectObject(*parsed, "ToolRequestSaveState");
    const auto keep = [&](Status ok) {
        if (result && !ok) {
            result = ok;
        }
    };
    keep(json::readString(*parsed, "request", out.Request));
    const json::Parsed* current = json::findMember(*parsed, "currentState");
    if (current != nullptr && !current->is_null()) {
        keep(json::expectObject(*current, "CurrentStateStruct"));
        if (current->is_object()) {
            out.hasCurrentState = true;
            keep(json::readString(*current, "state", out.State));
            keep(json::readString(*current, "payload", out.Payload));
        }
    }
    return result;
}

}  // namespace

void RequestToolSaveState(ToolRecords& records, const ApiRequest& request, ApiReply& reply) {
    SaveStateBody body;
    if (!decodeSaveStateBody(request.body, body)) {
        sentErrorResponse(body.Request, kInvalidJSON, 422, reply);
        return;
    }
    auto featureID = getValueFromRequestURL(request, 3);
    if (!featureID || featureID->empty()) {
        sentErrorResponse(body.Request, kInvalidURL, 400, reply);
        return;
    }
    if (!body.hasCurrentState || body.State.empty() || body.Payload.empty()) {
        sentErrorResponse(body.Request, kDataMissing, 422, reply);
        return;
    }
    // A request without a name gets no reply at all, and nothing is looked at.
    if (body.Request.empty()) {
        return;
    }
    const SaveAnswer save = records.saveState(*featureID, body.State, body.Payload);
    if (sentInstalledCheckFailure(body.Request, save.outcome, CheckedFeature::requesting, reply)) {
        return;
    }
    switch (save.outcome) {
        case RecordsOutcome::notRegistered:
            sentErrorResponse(body.Request, kNotRegistered, 428, reply);
            return;
        case RecordsOutcome::notEncodable:
            sentErrorResponse(body.Request, kNotEncodable, 417, reply);
            return;
        case RecordsOutcome::done:
            break;
        default:
            sentErrorResponse(body.Request, kSaveFailed, 424, reply);
            return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = body.Request;
    answer["sentState"] = encodeSentState(save.saved);
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
