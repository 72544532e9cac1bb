// The download manager on top of the network module: one thread per transfer, the body written
// to a temporary file beside the destination and renamed over it only when complete.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/download_common.h"
#include "platform/http_client.h"
#include "platform/posix/net_module_loader.h"

namespace launcher::platform {

namespace {

constexpr mode_t kDownloadMode = 0755;

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class Transfer final : public TransferProgress {
  public:
    explicit Transfer(DownloadRequest request) : request_(std::move(request)) {}

    void run();

  private:
    static void onHeader(void* context, const char* data, std::size_t size);
    static bool onBody(void* context, const char* data, std::size_t size);
    static void onProgress(void* context, std::int64_t total, std::int64_t now);

    std::string chooseTarget(const std::string& effectiveUrl) const;
    bool openTemporary(const std::string& effectiveUrl);

    DownloadRequest request_;
    // Written by the transfer thread only.
    int fd_ = -1;
    long lastStatus_ = 0;
    std::string target_;
    std::string temporary_;
    std::optional<Error> writeFailure_;
    std::string currentUrl_;
};

void Transfer::onHeader(void* context, const char* data, std::size_t size) {
    auto* self = static_cast<Transfer*>(context);
    const std::string_view line(data, size);
    // "HTTP/1.1 200 OK": each reply of a redirect chain starts with one.
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        self->lastStatus_ = space == std::string_view::npos
                                ? 0
                                : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    }
}

bool Transfer::onBody(void* context, const char* data, std::size_t size) {
    auto* self = static_cast<Transfer*>(context);
    if (self->lastStatus_ < 200 || self->lastStatus_ > 299) {
        return false;
    }
    if (self->fd_ < 0 && !self->openTemporary(self->currentUrl_)) {
        return false;
    }
    while (size > 0) {
        const ssize_t written = ::write(self->fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            self->writeFailure_ = Error{"write " + self->temporary_ + ": " + ::strerror(errno)};
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        self->completed_ += written;
    }
    return true;
}

void Transfer::onProgress(void* context, std::int64_t total, std::int64_t) {
    static_cast<Transfer*>(context)->total_.store(total);
}

std::string Transfer::chooseTarget(const std::string& effectiveUrl) const {
    if (!isFolder(request_.destination)) {
        return request_.destination;
    }
    const std::string name = downloadNameFromUrl(effectiveUrl);
    if (name.empty()) {
        return {};
    }
    return request_.destination + "/" + name;
}

bool Transfer::openTemporary(const std::string& effectiveUrl) {
    target_ = chooseTarget(effectiveUrl);
    if (target_.empty()) {
        writeFailure_ = Error{"no file name in " + effectiveUrl};
        return false;
    }
    const auto slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = folder + "/." + name + ".part-" + std::to_string(::getpid());
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        writeFailure_ = Error{"open " + target_ + ": " + ::strerror(errno)};
        temporary_.clear();
        return false;
    }
    return true;
}

void Transfer::run() {
    const auto module = netModule();
    if (!module) {
        finish({}, module.error());
        return;
    }
    std::vector<LsnHeader> headers;
    for (const auto& [name, value] : request_.headers) {
        headers.push_back({name.c_str(), value.c_str()});
    }
    currentUrl_ = request_.url;
    const LsnRequest raw{"GET", request_.url.c_str(), headers.data(), headers.size(), nullptr, 0};
    const LsnCallbacks callbacks{this, onHeader, onBody, onProgress};
    LsnOutcome outcome{};
    (*module)->request(&raw, &callbacks, &outcome);

    std::optional<Error> failure;
    if (writeFailure_) {
        failure = writeFailure_;
    } else if (outcome.status != 0 && (outcome.status < 200 || outcome.status > 299)) {
        failure = Error{"GET \"" + request_.url + "\": server answered status " +
                        std::to_string(outcome.status)};
    } else if (outcome.failed) {
        failure = Error{outcome.error};
    }
    // An empty body still makes a file.
    if (!failure && fd_ < 0 && !openTemporary(currentUrl_)) {
        failure = writeFailure_;
    }
    if (fd_ >= 0) {
        if (!failure && ::fchmod(fd_, kDownloadMode) != 0) {
            failure = Error{"chmod " + target_ + ": " + ::strerror(errno)};
        }
        if (::close(fd_) != 0 && !failure) {
            failure = Error{"close " + target_ + ": " + ::strerror(errno)};
        }
        fd_ = -1;
    }
    if (!failure && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        failure = Error{"rename " + target_ + ": " + ::strerror(errno)};
    }
    if (failure && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
    finish(failure ? std::string() : target_, std::move(failure));
}

}  // namespace

std::shared_ptr<DownloadTransfer> startDownload(DownloadRequest request) {
    auto transfer = std::make_shared<Transfer>(std::move(request));
    std::thread([transfer] { transfer->run(); }).detach();
    return transfer;
}

}  // namespace launcher::platform
