// The download manager on WinHTTP: one thread per transfer, the body written to a temporary
// file beside the destination and renamed over it only when complete.
#include <windows.h>

#include "platform/download_common.h"
#include "platform/http_client.h"
#include "platform/thread.h"
#include "platform/win32/file_access.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_session.h"

namespace launcher::platform {

using win32::apiPath;
using win32::failureText;

namespace {

bool isFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(apiPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Transfer final : public TransferProgress {
  public:
    explicit Transfer(DownloadRequest request) : request_(std::move(request)) {}

    void run();

  private:
    bool openTemporary(const std::string& effectiveUrl);
    bool write(std::string_view piece);

    DownloadRequest request_;
    // Used by the transfer thread only.
    HANDLE file_ = INVALID_HANDLE_VALUE;
    int status_ = 0;
    std::string finalUrl_;
    std::string target_;
    std::string temporary_;
    std::optional<Error> writeFailure_;
};

bool Transfer::openTemporary(const std::string& effectiveUrl) {
    target_ = request_.destination;
    if (isFolder(request_.destination)) {
        const std::string name = downloadNameFromUrl(effectiveUrl);
        if (name.empty()) {
            writeFailure_ = Error{"no file name in " + effectiveUrl};
            return false;
        }
        target_ = request_.destination + "\\" + name;
    }
    const auto slash = target_.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = folder + "\\." + name + ".part-" + std::to_string(::GetCurrentProcessId());
    file_ = ::CreateFileW(apiPath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        writeFailure_ = Error{failureText("open " + target_, ::GetLastError())};
        temporary_.clear();
        return false;
    }
    return true;
}

bool Transfer::write(std::string_view piece) {
    if (file_ == INVALID_HANDLE_VALUE && !openTemporary(finalUrl_)) {
        return false;
    }
    while (!piece.empty()) {
        DWORD written = 0;
        if (!::WriteFile(file_, piece.data(), static_cast<DWORD>(piece.size()), &written,
                         nullptr)) {
            writeFailure_ = Error{failureText("write " + temporary_, ::GetLastError())};
            return false;
        }
        piece.remove_prefix(written);
        completed_ += written;
    }
    return true;
}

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
        [this](std::string_view piece) { return write(piece); }, &bodyFailed);

    std::optional<Error> failure;
    if (writeFailure_) {
        failure = writeFailure_;
    } else if (!outcome) {
        failure = outcome.error();
    } else if (status_ < 200 || status_ > 299) {
        failure = Error{"GET \"" + request_.url + "\": server answered status " +
                        std::to_string(status_)};
    }
    // An empty body still makes a file.
    if (!failure && file_ == INVALID_HANDLE_VALUE && !openTemporary(finalUrl_)) {
        failure = writeFailure_;
    }
    if (file_ != INVALID_HANDLE_VALUE) {
        if (!failure && !::FlushFileBuffers(file_)) {
            failure = Error{failureText("sync " + target_, ::GetLastError())};
        }
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
    if (!failure && !::MoveFileExW(apiPath(temporary_).c_str(), apiPath(target_).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = Error{failureText("rename " + target_, ::GetLastError())};
    }
    if (failure && !temporary_.empty()) {
        ::DeleteFileW(apiPath(temporary_).c_str());
    }
    finish(failure ? std::string() : target_, std::move(failure));
}

}  // namespace

std::shared_ptr<DownloadTransfer> startDownload(DownloadRequest request) {
    auto transfer = std::make_shared<Transfer>(std::move(request));
    (void)startDetachedThread([transfer] { transfer->run(); });
    return transfer;
}

}  // namespace launcher::platform
