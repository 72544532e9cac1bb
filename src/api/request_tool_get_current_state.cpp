/*
 * Answers a query for the latest state of one tool. The feature ID is checked first, then a single
 * records operation gives either the version and history or the outcome it stopped at, which the
 * table turns into an error reply.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kCurrentStateRequest = "queryCurrentToolState";
// There is no catch-all row, so a new outcome of readCurrentState() needs a row here; without one
// the reply would stay at 200 with no body.
constexpr OutcomeReply kStateFailures[] = {
    kCatalogueFailedReply,
    kRequestedForNotInstalledReply,
    {RecordsOutcome::notRegistered, 428,
     "FAILED : Given requested for tool feature ID is not yet registered."},
    {RecordsOutcome::historyUnreadable, 404,
     "Error: No state found for this requested tool featureID: ", true},
    {RecordsOutcome::noCurrentState, 404,
     "FAILED : Current state of this requested tool not found."},
    {RecordsOutcome::toolListFailed, 404,
     "Error : Failed to get feature ID from installed tool of Launcher."},
    {RecordsOutcome::toolListLacksTool, 428,
     "Error: Requested tool feature ID is not installed in Launcher."},
};

}  // namespace

void RequestToolGetCurrentState(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    if (sentInvalidFeatureID(kCurrentStateRequest, request, reply)) {
        return;
    }
    const auto states = records.readCurrentState(request.featureID);
    if (!states) {
        // Only the historyUnreadable row uses the ID: for "abc" its message ends in "featureID:
        // abc".
        sentOutcomeReply(kCurrentStateRequest, kStateFailures, states.error(), reply,
                         request.featureID);
        return;
    }
    json::Value answer = json::Value::object();
    answer["response"] = kCurrentStateRequest;
    answer["requestedForToolFeatureId"] = request.featureID;
    answer["versionOfRequestedToolFeatureId"] = states->version;
    // The last history entry is the current one. back() requires a non-empty history, which this
    // code expects of a successful read.
    answer["currentState"] = encodeSentState(states->history.back());
    writeJsonReply(reply, 200, answer);
}

}  // namespace launcher
