// What the download managers of both targets share: the URL rules, the request and the state
// a transfer reports to other threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/http_client.h"

namespace launcher::platform {

// Scheme "http" or "https" (any case), then "://" and a non-empty host, with no white space.
bool isUsableDownloadUrl(const std::string& url);
// For a folder as destination: the last segment of the URL's path ("" for "." and "..").
std::string downloadNameFromUrl(const std::string& url);

// The part of a transfer other threads read. The transfer thread counts bytes as they arrive
// and calls finish() once, at the very end.
class TransferProgress : public DownloadTransfer {
  public:
    bool waitDone(std::chrono::milliseconds timeout) override;
    std::int64_t totalSize() const override { return total_.load(); }
    std::int64_t bytesCompleted() const override { return completed_.load(); }
    std::string localFileName() const override;
    std::optional<Error> failure() const override;

  protected:
    void finish(std::string localFileName, std::optional<Error> failure);

    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> completed_{0};

  private:
    // Guards done_, localFileName_ and failure_.
    mutable std::mutex mutex_;
    std::condition_variable doneSignal_;
    bool done_ = false;
    std::string localFileName_;
    std::optional<Error> failure_;
};

}  // namespace launcher::platform
