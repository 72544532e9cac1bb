#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

namespace launcher {

namespace {

constexpr std::string_view kInvalidJSON = "FAILED : JSON data invalid.";
constexpr std::string_view kDataMissing = "FAILED : JSON data missing.";
constexpr std::string_view kNotRegistered = "FAILED : Given feature ID is not yet registered.";
constexpr std::string_view kCreateFailed = "Failed to create central workspace for this tool";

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

void RequestToolWorkspaceFolder(const ApiRequest& request, ApiReply& reply) {
    WorkspaceBody body;
    if (!decodeWorkspaceBody(request.body, body) ||
        !isFeatureIDText(body.RequestingToolFeatureID)) {
        sentErrorResponse(body.Request, kInvalidJSON, 422, reply);
        return;
    }
    if (body.RequestingToolFeatureID.empty()) {
        sentErrorResponse(body.Request, kDataMissing, 422, reply);
        return;
    }
    std::lock_guard lock(toolRecordsLock());
    if (!validateFeatureIDWithLauncherTools(body.Request, body.RequestingToolFeatureID, "",
                                            reply)) {
        return;
    }
    if (!isToolRegistered(body.RequestingToolFeatureID)) {
        sentErrorResponse(body.Request, kNotRegistered, 428, reply);
        return;
    }
    auto folder = createToolFolder(body.RequestingToolFeatureID);
    if (!folder) {
        sentErrorResponse(body.Request, kCreateFailed, 424, reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = body.Request;
    if (!folder->empty()) {
        answer["exchangeFolderLocation"] = *folder;
    }
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
