/*
 * Creates the exchange folder of a registered tool and returns its location. The body supplies
 * both the request name and the feature ID, and the name is echoed in the replies, errors
 * included. All checks on the body come before createWorkspace, so a refused request creates
 * nothing.
 */
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kInvalidJSON = "FAILED : JSON data invalid.";
constexpr std::string_view kDataMissing = "FAILED : JSON data missing.";
constexpr OutcomeReply kFolderFailures[] = {
    kCatalogueFailedReply,
    kRequestingNotInstalledReply,
    {RecordsOutcome::notRegistered, 428, "FAILED : Given feature ID is not yet registered."},
    {std::nullopt, 424, "Failed to create central workspace for this tool"},
};

// ToolRequestWorkspaceFolder: "request" and "requestingToolFeatureId". A value of the wrong type
// fails the decoding but leaves the fields that did decode filled.
struct WorkspaceBody {
    std::string Request;
    std::string RequestingToolFeatureID;
};

Status decodeWorkspaceBody(std::string_view text, WorkspaceBody& out) {
    auto parsed = decodeRequestBody(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    Status result = json::expectObject(*parsed, "ToolRequestWorkspaceFolder");
    // Both reads run before the loop looks at their results, and the loop keeps only the first
    // failure. With a valid "request" and a number as "requestingToolFeatureId", Request is filled
    // although the decoding fails.
    for (Status ok :
         {json::readString(*parsed, "request", out.Request),
          json::readString(*parsed, "requestingToolFeatureId", out.RequestingToolFeatureID)}) {
        if (result && !ok) {
            result = ok;
        }
    }
    return result;
}

}  // namespace

void RequestToolWorkspaceFolder(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    WorkspaceBody body;
    if (!decodeWorkspaceBody(request.body, body) ||
        !isFeatureIDText(body.RequestingToolFeatureID)) {
        // Request may already hold the name when decoding fails, so the error can still carry it;
        // a body that did not parse leaves it empty.
        sentErrorResponse(body.Request, kInvalidJSON, 422, reply);
        return;
    }
    if (body.RequestingToolFeatureID.empty()) {
        sentErrorResponse(body.Request, kDataMissing, 422, reply);
        return;
    }
    // A request without a name gets no reply at all, and nothing is looked at.
    if (body.Request.empty()) {
        return;
    }
    const auto folder = records.createWorkspace(body.RequestingToolFeatureID);
    if (!folder) {
        sentOutcomeReply(body.Request, kFolderFailures, folder.error(), reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = body.Request;
    // An empty location is left out of the answer, so a 200 reply may hold "response" alone.
    if (!folder->empty()) {
        answer["exchangeFolderLocation"] = *folder;
    }
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
