#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "platform/process_limits.h"

namespace launcher {

namespace {

constexpr std::string_view kHistoryRequest = "queryToolStateHistory";
constexpr std::string_view kInvalidURL = "FAILED : Invalid Request URL.";
constexpr std::string_view kNotRegistered =
    "FAILED : Given requested for tool feature ID is not yet registered.";
constexpr std::string_view kUnreadable = "Error: Read Json file for tool state history";
constexpr std::string_view kCatalogueFailed =
    "Failed to get information of all installed tools from Launcher";
constexpr std::string_view kNotInstalled =
    "Error: Feature ID for requested tool is not installed in Launcher";

}  // namespace

void RequestToolGetStateHistory(ToolRecords& records, const ApiRequest& request, ApiReply& reply) {
    auto featureID = getValueFromRequestURL(request, 3);
    if (!featureID || featureID->empty()) {
        sentErrorResponse(kHistoryRequest, kInvalidURL, 400, reply);
        return;
    }
    StatesAnswer states = records.readStateHistory(*featureID);
    if (sentInstalledCheckFailure(kHistoryRequest, states.outcome, CheckedFeature::requestedFor,
                                  reply)) {
        return;
    }
    switch (states.outcome) {
        case RecordsOutcome::notRegistered:
            sentErrorResponse(kHistoryRequest, kNotRegistered, 428, reply);
            return;
        case RecordsOutcome::historyUnreadable:
            sentErrorResponse(kHistoryRequest, kUnreadable, 404, reply);
            return;
        case RecordsOutcome::toolListFailed:
            sentErrorResponse(kHistoryRequest, kCatalogueFailed, 404, reply);
            return;
        case RecordsOutcome::toolListLacksTool:
            sentErrorResponse(kHistoryRequest, kNotInstalled, 428, reply);
            return;
        default:
            break;
    }
    std::vector<SentStateStruct>& history = states.history;
    json::Value answer = json::Value::object();
    answer["response"] = kHistoryRequest;
    answer["requestedForToolFeatureId"] = *featureID;
    answer["versionOfRequestedToolFeatureId"] = states.version;
    writeJsonReply(reply, 200, answer);
    if (history.empty()) {
        return;
    }
    // The history joins the reply entry by entry, as the member that closes the object: no tree
    // of the whole history is built.
    std::string& body = reply.body;
    body.resize(body.size() - 2);  // "}\n"
    body += ",\"history\":[";
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i > 0) {
            body += ',';
        }
        body += json::compact(encodeSentState(history[i]));
    }
    body += "]}\n";
    // The decoded history is as large as the reply: hand it back once it is freed.
    constexpr std::size_t kReleaseAfterBytes = 256 * 1024;
    if (body.size() >= kReleaseAfterBytes) {
        history.clear();
        history.shrink_to_fit();
        platform::releaseFreeMemory();
    }
}

}  // namespace launcher
