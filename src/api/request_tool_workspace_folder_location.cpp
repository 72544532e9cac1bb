/*
 * Looks up the existing exchange folder of the tool named in the path and answers with its
 * location, or with a failure from kFolderFailures.
 */
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kExchangeFolderRequest = "requestExchangeFolder";
constexpr OutcomeReply kFolderFailures[] = {
    kCatalogueFailedReply,
    kRequestedForNotInstalledReply,
    {RecordsOutcome::notRegistered, 428, "FAILED : Given feature ID is not yet registered."},
    {std::nullopt, 404, "Failed: Tool's workspace folder not found."},
};

}  // namespace

void RequestToolWorkspaceFolderLocation(ToolRecords& records, ApiRequest& request,
                                        ApiReply& reply) {
    // The refusal has been written when this returns true, so the records are not asked.
    if (sentInvalidFeatureID(kExchangeFolderRequest, request, reply)) {
        return;
    }
    const auto folder = records.findWorkspace(request.featureID);
    // The folder may be dereferenced only past this check; on failure it holds an outcome instead
    // of a location.
    if (!folder) {
        sentOutcomeReply(kExchangeFolderRequest, kFolderFailures, folder.error(), reply);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = kExchangeFolderRequest;
    answer["exchangeFolderLocation"] = *folder;
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
