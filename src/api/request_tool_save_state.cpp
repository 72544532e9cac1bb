#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "platform/time_format.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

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

// The encoder writes years 0 to 9999 only.
bool isEncodableTimestamp(std::string_view timestamp) {
    return timestamp.size() >= 5 && timestamp[0] >= '0' && timestamp[0] <= '9' &&
           timestamp[4] == '-';
}

}  // namespace

void RequestToolSaveState(const ApiRequest& request, ApiReply& reply) {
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
    std::lock_guard lock(toolRecordsLock());
    if (!validateFeatureIDWithLauncherTools(body.Request, *featureID, "", reply)) {
        return;
    }
    if (!isToolRegistered(*featureID)) {
        sentErrorResponse(body.Request, kNotRegistered, 428, reply);
        return;
    }
    const SentStateStruct entry{body.State, localRfc3339Nano(std::chrono::system_clock::now()),
                                body.Payload};
    if (!isEncodableTimestamp(entry.Timestamp)) {
        sentErrorResponse(body.Request, kNotEncodable, 417, reply);
        return;
    }
    if (!writeSaveCurrentStateToFile(entry.State, entry.Timestamp, entry.Payload, *featureID)) {
        sentErrorResponse(body.Request, kSaveFailed, 424, reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = body.Request;
    answer["sentState"] = encodeSentState(entry);
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
