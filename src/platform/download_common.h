// What the download managers of both targets share: the URL rules, the request, the state a
// transfer reports to other threads, and the finisher that turns the streamed body into the
// destination file.
// Blocking where a file is written (the finisher, on the transfer's thread); a transfer's progress
// is read from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace launcher::platform {

// Scheme "http" or "https" (any case), then "://" and a non-empty host, with no white space.
bool isUsableDownloadUrl(const std::string& url);
// For a folder as destination: the last segment of the URL's path ("" for "." and "..").
std::string downloadNameFromUrl(const std::string& url);
// The failure of a download the server answered with a status outside 200-299.
Error downloadStatusFailure(const std::string& url, long status);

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

// The file operations a download needs from the system: one implementation per target (and a
// fake in tests). A failure's text is the system's reason alone ("No such file or directory");
// the finisher names the step and the file.
class DownloadFile {
  public:
    // Closes the file when it is still open.
    virtual ~DownloadFile() = default;
    // Writes all the bytes.
    virtual Status write(std::string_view bytes) = 0;
    virtual Status flushToDisk() = 0;
    // Gives the file the mode of a download, 0755, on a target that has modes.
    virtual Status makeRunnable() = 0;
    virtual Status close() = 0;
};

class DownloadFileSystem {
  public:
    virtual ~DownloadFileSystem() = default;
    // The characters that separate the components of a path; the first one joins them.
    virtual std::string_view separators() const = 0;
    virtual bool isFolder(const std::string& path) = 0;
    // Creates the file, or empties an existing one, for writing by this process alone.
    virtual Result<std::unique_ptr<DownloadFile>> create(const std::string& path) = 0;
    // Renames `from` over `to`, replacing the file there.
    virtual Status replace(const std::string& from, const std::string& to) = 0;
    // Removes the file; a failure is ignored.
    virtual void remove(const std::string& path) = 0;
};

// This target's file operations.
DownloadFileSystem& systemDownloadFiles();

// Turns the body of one transfer into the destination file, the one policy of both download
// managers: the body goes to a temporary file beside the target (".<name>.part-<process id>"),
// created at the first byte; at the end the file is flushed to disk, made runnable, closed and
// renamed over the target. On any failure the temporary file is removed and the target stays as
// it was. The target is the destination, or, when the destination is a folder, the file in it
// named by the last segment of the URL the body came from. Used by the transfer's thread alone.
class DownloadFinisher {
  public:
    DownloadFinisher(DownloadFileSystem& files, std::string destination)
        : files_(files), destination_(std::move(destination)) {}
    DownloadFinisher(const DownloadFinisher&) = delete;
    DownloadFinisher& operator=(const DownloadFinisher&) = delete;
    ~DownloadFinisher();

    // Writes one piece of the body, which came from `sourceUrl` (the URL after redirects).
    // False when it could not be written; the transfer should then stop.
    bool receive(std::string_view piece, const std::string& sourceUrl);
    // Ends the download. Without a failure of the transfer and of writing, the file is finished
    // (an empty body makes an empty file) and its path answered. Otherwise the failure of
    // writing, else the one of the transfer, is answered, and no temporary file is left.
    Result<std::string> finish(std::optional<Error> transferFailure, const std::string& sourceUrl);

  private:
    bool openTemporary(const std::string& sourceUrl);
    void discard();

    DownloadFileSystem& files_;
    std::string destination_;
    std::string target_;
    std::string temporary_;  // empty until the temporary file exists
    std::unique_ptr<DownloadFile> file_;
    std::optional<Error> writeFailure_;
};

}  // namespace launcher::platform
