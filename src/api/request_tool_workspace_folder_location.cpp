#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kExchangeFolderRequest = "requestExchangeFolder";
constexpr std::string_view kNotRegistered = "FAILED : Given feature ID is not yet registered.";
constexpr std::string_view kFolderNotFound = "Failed: Tool's workspace folder not found.";

}  // namespace

void RequestToolWorkspaceFolderLocation(ToolRecords& records, ApiRequest& request,
                                        ApiReply& reply) {
    if (sentInvalidFeatureID(kExchangeFolderRequest, request, reply)) {
        return;
    }
    const FolderAnswer folder = records.findWorkspace(request.featureID);
    if (sentInstalledCheckFailure(kExchangeFolderRequest, folder.outcome,
                                  CheckedFeature::requestedFor, reply)) {
        return;
    }
    if (folder.outcome == RecordsOutcome::notRegistered) {
        sentErrorResponse(kExchangeFolderRequest, kNotRegistered, 428, reply);
        return;
    }
    if (folder.outcome != RecordsOutcome::done) {
        sentErrorResponse(kExchangeFolderRequest, kFolderNotFound, 404, reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = kExchangeFolderRequest;
    answer["exchangeFolderLocation"] = folder.path;
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
