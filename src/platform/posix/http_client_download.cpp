// The download manager on top of the network module: one thread per transfer, its body streamed
// into the common finisher; and the file operations the finisher needs on Linux.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "platform/download_common.h"
#include "platform/http_client.h"
#include "platform/posix/net_module_loader.h"

namespace launcher::platform {

namespace {

// The file is created with mode 0600, so only its owner can open it until makeRunnable() sets this
// mode.
constexpr mode_t kDownloadMode = 0755;

std::string reason(int error) {
    return ::strerror(error);
}

// Owns one open descriptor. A failed system call is returned as errno's text.
class PosixDownloadFile final : public DownloadFile {
  public:
    explicit PosixDownloadFile(int fd) : fd_(fd) {}
    ~PosixDownloadFile() override { (void)close(); }

    Status write(std::string_view bytes) override {
        // write() may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the
        // other 6. Empty input succeeds at once.
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                // A signal came before any byte was written, so the same bytes are tried again.
                if (errno == EINTR) {
                    continue;
                }
                return fail(reason(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }
    Status flushToDisk() override {
        if (::fsync(fd_) != 0) {
            return fail(reason(errno));
        }
        return {};
    }
    Status makeRunnable() override {
        if (::fchmod(fd_, kDownloadMode) != 0) {
            return fail(reason(errno));
        }
        return {};
    }
    Status close() override {
        if (fd_ < 0) {
            return {};
        }
        // The field is cleared first, so the destructor or a second close() cannot close a number
        // that another thread has since been given.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            return fail(reason(errno));
        }
        return {};
    }

  private:
    int fd_;
};

class PosixDownloadFileSystem final : public DownloadFileSystem {
  public:
    std::string_view separators() const override { return "/"; }
    // stat() follows symbolic links, so a link to a folder counts. Any error, such as a missing
    // path, gives false.
    bool isFolder(const std::string& path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    Result<std::unique_ptr<DownloadFile>> create(const std::string& path) override {
        // An existing file is emptied. O_CLOEXEC keeps the descriptor out of programs this process
        // starts.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return fail(reason(errno));
        }
        return std::make_unique<PosixDownloadFile>(fd);
    }
    Status replace(const std::string& from, const std::string& to) override {
        // rename() swaps an existing target in one step, but only within one file system.
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return fail(reason(errno));
        }
        return {};
    }
    void remove(const std::string& path) override { ::unlink(path.c_str()); }
};

// The network module streams the body of a transfer into its finisher.
class Transfer final : public TransferProgress {
  public:
    // body_ reads request_.destination, so request_ has to stay declared before it.
    explicit Transfer(DownloadRequest request)
        : request_(std::move(request)), body_(systemDownloadFiles(), request_.destination) {}

    void run();

  private:
    static void onHeader(void* context, const char* data, std::size_t size);
    static bool onBody(void* context, const char* data, std::size_t size);
    static void onProgress(void* context, std::int64_t total, std::int64_t now);

    DownloadRequest request_;
    // Used by the transfer thread only.
    DownloadFinisher body_;
    // Status of the latest reply, set by onHeader before onBody reads it; 0 until a status line
    // has come.
    long lastStatus_ = 0;
    std::string currentUrl_;
};

void Transfer::onHeader(void* context, const char* data, std::size_t size) {
    auto* self = static_cast<Transfer*>(context);
    const std::string_view line(data, size);
    // "HTTP/1.1 200 OK": each reply of a redirect chain starts with one.
    if (line.starts_with("HTTP/")) {
        // In "HTTP/1.1 200 OK" the space is at index 8, and the three characters from index 9 give
        // 200. A line without a space gives 0, which onBody refuses.
        const auto space = line.find(' ');
        self->lastStatus_ = space == std::string_view::npos
                                ? 0
                                : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    }
}

bool Transfer::onBody(void* context, const char* data, std::size_t size) {
    auto* self = static_cast<Transfer*>(context);
    // Keeps the text of an error page out of the downloaded file. Returning false aborts the
    // transfer.
    if (self->lastStatus_ < 200 || self->lastStatus_ > 299) {
        return false;
    }
    if (!self->body_.receive(std::string_view(data, size), self->currentUrl_)) {
        return false;
    }
    self->completed_ += static_cast<std::int64_t>(size);
    return true;
}

void Transfer::onProgress(void* context, std::int64_t total, std::int64_t) {
    static_cast<Transfer*>(context)->total_.store(total);
}

void Transfer::run() {
    const auto module = netModule();
    if (!module) {
        finish({}, module.error());
        return;
    }
    std::vector<LsnHeader> headers;
    // The array only points into the strings of request_, which therefore must stay unchanged
    // until the request returns.
    for (const auto& [name, value] : request_.headers) {
        headers.push_back({name.c_str(), value.c_str()});
    }
    currentUrl_ = request_.url;
    const LsnRequest raw{"GET", request_.url.c_str(), headers.data(), headers.size(), nullptr, 0};
    const LsnCallbacks callbacks{this, onHeader, onBody, onProgress};
    LsnOutcome outcome{};
    (*module)->request(&raw, &callbacks, &outcome);

    std::optional<Error> failure;
    // The status is checked before the failed flag: a 404 whose body onBody refused is also marked
    // as failed, but should be reported as a 404. A 200 that was cut off falls through to the
    // module's error text.
    if (outcome.status != 0 && (outcome.status < 200 || outcome.status > 299)) {
        failure = downloadStatusFailure(request_.url, outcome.status);
    } else if (outcome.failed) {
        failure = Error{outcome.error};
    }
    auto finished = body_.finish(std::move(failure), currentUrl_);
    if (!finished) {
        finish({}, finished.error());
        return;
    }
    finish(std::move(*finished), std::nullopt);
}

}  // namespace

DownloadFileSystem& systemDownloadFiles() {
    static PosixDownloadFileSystem files;
    return files;
}

std::shared_ptr<DownloadTransfer> startDownload(DownloadRequest request) {
    auto transfer = std::make_shared<Transfer>(std::move(request));
    // The thread holds its own reference, so the transfer lives until run() returns even if the
    // caller drops the returned pointer.
    std::thread([transfer] { transfer->run(); }).detach();
    return transfer;
}

}  // namespace launcher::platform
