// The download manager on WinHTTP: one thread per transfer, its body streamed into the common
// finisher; and the file operations the finisher needs on Windows.
#include <windows.h>

#include <utility>

#include "platform/download_common.h"
#include "platform/http_client.h"
#include "platform/thread.h"
#include "platform/win32/file_access.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_session.h"

namespace launcher::platform {

using win32::apiPath;

namespace {

std::string reason(DWORD error) {
    return win32::errorText(error);
}

class Win32DownloadFile final : public DownloadFile {
  public:
    explicit Win32DownloadFile(HANDLE file) : file_(file) {}
    ~Win32DownloadFile() override { (void)close(); }

    // WriteFile may accept fewer bytes than offered, so the loop drops what was written and offers
    // the rest; if 4 of 10 bytes go out, the next call gets the last 6. An empty piece succeeds
    // without touching the file.
    Status write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!::WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                             nullptr)) {
                return fail(reason(::GetLastError()));
            }
            bytes.remove_prefix(written);
        }
        return {};
    }
    Status flushToDisk() override {
        if (!::FlushFileBuffers(file_)) {
            return fail(reason(::GetLastError()));
        }
        return {};
    }
    // Any file is runnable on Windows.
    Status makeRunnable() override { return {}; }
    Status close() override {
        // The handle is swapped for INVALID_HANDLE_VALUE as it is closed, so the destructor's call
        // after an explicit close does nothing and cannot close a reused handle value.
        if (file_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
        }
        return {};
    }

  private:
    HANDLE file_;
};

class Win32DownloadFileSystem final : public DownloadFileSystem {
  public:
    std::string_view separators() const override { return "\\/"; }
    bool isFolder(const std::string& path) override {
        const DWORD attributes = ::GetFileAttributesW(apiPath(path).c_str());
        // The failure value has every bit set, the directory bit included, so without the first
        // test a missing path would count as a folder.
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    Result<std::unique_ptr<DownloadFile>> create(const std::string& path) override {
        // Share mode 0 keeps others from opening the file while it is written, and it also blocks
        // renaming, so the file has to be closed before replace() moves it. CREATE_ALWAYS empties
        // a file already there.
        HANDLE file = ::CreateFileW(apiPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return fail(reason(::GetLastError()));
        }
        return std::make_unique<Win32DownloadFile>(file);
    }
    Status replace(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must lie on
        // the same one. Write-through holds the call back until the move has reached the disk.
        if (!::MoveFileExW(apiPath(from).c_str(), apiPath(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return fail(reason(::GetLastError()));
        }
        return {};
    }
    void remove(const std::string& path) override { ::DeleteFileW(apiPath(path).c_str()); }
};

// WinHTTP streams the body of a transfer into its finisher.
class Transfer final : public TransferProgress {
  public:
    explicit Transfer(DownloadRequest request)
        : request_(std::move(request)), body_(systemDownloadFiles(), request_.destination) {}

    void run();

  private:
    // Must stay declared before body_: members are initialised in this order, and body_ reads the
    // destination from request_ after the constructor's parameter has been moved from.
    DownloadRequest request_;
    // Used by the transfer thread only.
    DownloadFinisher body_;
    // Stays 0 until a reply head arrives, which run() counts as outside 200 to 299.
    int status_ = 0;
    std::string finalUrl_;
};

void Transfer::run() {
    HttpRequest request;
    request.url = request_.url;
    request.headers = request_.headers;
    bool bodyFailed = false;
    const Status outcome = win32::exchange(
        request,
        [this](const win32::ReplyHead& head) {
            status_ = head.status;
            finalUrl_ = head.finalUrl;
            total_.store(head.contentLength);
            return status_ >= 200 && status_ <= 299;
        },
        [this](std::string_view piece) {
            if (!body_.receive(piece, finalUrl_)) {
                return false;
            }
            // Counted only once the finisher has accepted the piece, so progress never includes
            // refused bytes.
            completed_ += static_cast<std::int64_t>(piece.size());
            return true;
        },
        &bodyFailed);

    std::optional<Error> failure;
    // An error of the exchange takes precedence over the status; a 404 from an exchange that
    // itself succeeded becomes a failure in the second branch.
    if (!outcome) {
        failure = outcome.error();
    } else if (status_ < 200 || status_ > 299) {
        failure = downloadStatusFailure(request_.url, status_);
    }
    // The finisher is called on failure too and receives the error; its own answer alone decides
    // how the transfer ends.
    auto finished = body_.finish(std::move(failure), finalUrl_);
    if (!finished) {
        finish({}, finished.error());
        return;
    }
    finish(std::move(*finished), std::nullopt);
}

}  // namespace

DownloadFileSystem& systemDownloadFiles() {
    static Win32DownloadFileSystem files;
    return files;
}

std::shared_ptr<DownloadTransfer> startDownload(DownloadRequest request) {
    // The thread's lambda holds its own reference, so the transfer outlives a caller that drops
    // the returned pointer early.
    auto transfer = std::make_shared<Transfer>(std::move(request));
    (void)startDetachedThread([transfer] { transfer->run(); });
    return transfer;
}

}  // namespace launcher::platform
