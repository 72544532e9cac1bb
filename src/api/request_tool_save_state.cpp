#include <chrono>
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kInvalidJSON = "FAILED : JSON data invalid.";
constexpr std::string_view kInvalidURL = "FAILED : Invalid request URL.";
constexpr std::string_view kDataMissing = "FAILED : JSON data missing.";
constexpr OutcomeReply kSaveFailures[] = {
    kCatalogueFailedReply,
    kRequestingNotInstalledReply,
    {RecordsOutcome::notRegistered, 428, "FAILED : Given feature ID is not yet registered."},
    {RecordsOutcome::notEncodable, 417, "Failed to get data in JSON format."},
    {std::nullopt, 424, "Failed to save tool state in new file."},
};

// ToolRequestSaveState: "request" and an optional "currentState" {"state", "payload"}. A value
// of the wrong type fails the decoding but leaves the fields that did decode filled.
struct SaveStateBody {
    std::string Request;
    bool hasCurrentState = false;
    std::string State;
    std::string Payload;
};

// The body's text is let go once it is decoded, and the texts are moved out of the decoded
// value: a large payload is held at most twice, never once per step.
Status decodeSaveStateBody(std::string& text, SaveStateBody& out) {
    auto parsed = decodeRequestBody(text);
    std::string().swap(text);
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
    json::Parsed* current = json::findMember(*parsed, "currentState");
    if (current != nullptr && !current->is_null()) {
        keep(json::expectObject(*current, "CurrentStateStruct"));
        if (current->is_object()) {
            out.hasCurrentState = true;
            keep(json::takeString(*current, "state", out.State));
            keep(json::takeString(*current, "payload", out.Payload));
        }
    }
    return result;
}

}  // namespace

void RequestToolSaveState(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    SaveStateBody body;
    if (!decodeSaveStateBody(request.body, body)) {
        sentErrorResponse(body.Request, kInvalidJSON, 422, reply);
        return;
    }
    if (sentInvalidFeatureID(body.Request, request, reply, kInvalidURL)) {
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
    const auto saved =
        records.saveState(request.featureID, std::move(body.State), std::move(body.Payload));
    if (!saved) {
        sentOutcomeReply(body.Request, kSaveFailures, saved.error(), reply);
        return;
    }
    // Written straight from the saved entry, which goes as soon as its text is out: no tree of
    // it is built, and the payload is held once beside the reply.
    std::string text;
    text.reserve(saved->State.size() + saved->Payload.size() + body.Request.size() + 128);
    text += "{\"response\":";
    json::appendQuoted(text, body.Request);
    text += ",\"sentState\":";
    appendCompactSentState(text, *saved);
    text += '}';
    writeJsonText(reply, 200, std::move(text));
}

}  // namespace launcher
