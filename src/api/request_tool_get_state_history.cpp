#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "platform/process_limits.h"

namespace launcher {

namespace {

constexpr std::string_view kHistoryRequest = "queryToolStateHistory";
constexpr OutcomeReply kHistoryFailures[] = {
    kCatalogueFailedReply,
    kRequestedForNotInstalledReply,
    {RecordsOutcome::notRegistered, 428,
     "FAILED : Given requested for tool feature ID is not yet registered."},
    {RecordsOutcome::historyUnreadable, 404, "Error: Read Json file for tool state history"},
    {RecordsOutcome::toolListFailed, 404,
     "Failed to get information of all installed tools from Launcher"},
    {RecordsOutcome::toolListLacksTool, 428,
     "Error: Feature ID for requested tool is not installed in Launcher"},
};

// The reply to a history query whose state file this process wrote last: its start as built,
// then the file's history array as it is read, then its end. One piece of it is held at a time,
// so that a history of any size, or a client that reads it slowly or never, costs no more.
class WrittenHistoryReply : public http::BodySource {
  public:
    WrittenHistoryReply(std::string start, WrittenHistory history, std::string end)
        : start_(std::move(start)), history_(std::move(history)), end_(std::move(end)) {}

    std::uint64_t size() const override { return start_.size() + history_.size() + end_.size(); }

    Status readSome(std::string& out, std::size_t room) override {
        const std::size_t before = out.size();
        if (startSent_ < start_.size()) {
            const std::size_t part = std::min(room, start_.size() - startSent_);
            out.append(start_, startSent_, part);
            startSent_ += part;
            return {};
        }
        if (historySent_ < history_.size()) {
            const auto part = static_cast<std::size_t>(
                std::min<std::uint64_t>(room, history_.size() - historySent_));
            if (Status read = history_.readSome(out, part); !read) {
                return read;
            }
            historySent_ += out.size() - before;
            return {};
        }
        const std::size_t part = std::min(room, end_.size() - endSent_);
        out.append(end_, endSent_, part);
        endSent_ += part;
        return {};
    }

  private:
    std::string start_;
    WrittenHistory history_;
    std::string end_;
    std::size_t startSent_ = 0;
    std::uint64_t historySent_ = 0;
    std::size_t endSent_ = 0;
};

}  // namespace

void RequestToolGetStateHistory(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    if (sentInvalidFeatureID(kHistoryRequest, request, reply)) {
        return;
    }
    auto states = records.readStateHistory(request.featureID);
    if (!states) {
        sentOutcomeReply(kHistoryRequest, kHistoryFailures, states.error(), reply);
        return;
    }
    std::vector<SentStateStruct>& history = states->history;
    json::Value answer = json::Value::object();
    answer["response"] = kHistoryRequest;
    answer["requestedForToolFeatureId"] = request.featureID;
    answer["versionOfRequestedToolFeatureId"] = states->version;
    std::string text = json::compact(answer);
    if (states->written && !states->written->empty()) {
        text.pop_back();  // "}": the history closes the object
        text += ",\"history\":";
        writeJsonSource(reply, 200,
                        std::make_shared<WrittenHistoryReply>(std::move(text),
                                                              std::move(*states->written), "}\n"));
        return;
    }
    if (history.empty()) {
        writeJsonText(reply, 200, std::move(text));
        return;
    }
    // The history joins the reply entry by entry, as the member that closes the object: no tree
    // of the whole history is built.
    text.pop_back();  // "}"
    text += ",\"history\":[";
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += json::compact(encodeSentState(history[i]));
    }
    text += "]}";
    writeJsonText(reply, 200, std::move(text));
    // The decoded history is as large as the reply: hand it back once it is freed.
    constexpr std::size_t kReleaseAfterBytes = 256 * 1024;
    if (reply.body.size() >= kReleaseAfterBytes) {
        history.clear();
        history.shrink_to_fit();
        platform::releaseFreeMemory();
    }
}

}  // namespace launcher
