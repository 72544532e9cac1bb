/*
 * Checks a download's URL, builds its request, and turns the streamed body into a file that
 * appears at its destination only when complete. A transfer passes each piece to receive(), which
 * opens a temporary file when the first one arrives, and then calls the finisher's finish() to
 * flush, close and rename it. The first write failure is kept and decides the outcome.
 * TransferProgress is separate from this: its mutex publishes the end result to waiting threads.
 */
#include "platform/download_common.h"

#include "base/text.h"
#include "base/url.h"
#include "platform/path_component.h"
#include "platform/process.h"

namespace launcher::platform {

bool isUsableDownloadUrl(const std::string& url) {
    const UrlSplit split = splitUrl(url, SchemeRule::beforeSlashes);
    if (!split.hasAuthority) {
        return false;
    }
    const std::string scheme = toLowerAscii(split.scheme(url));
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    std::string_view authority = split.authority(url);
    // The last "@" is the one that counts, so an "@" inside the user info does not end up in the
    // host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    // A bracketed IPv6 host contains colons itself: "[::1]:8080" must give "[::1]", not "[".
    // Without a closing bracket, find() gives npos, npos + 1 wraps to 0, and the empty host is
    // refused below.
    const std::string_view host = authority.starts_with('[')
                                      ? authority.substr(0, authority.find(']') + 1)
                                      : authority.substr(0, authority.find(':'));
    return !host.empty() && url.find_first_of(" \t\r\n") == std::string::npos;
}

// "/files/app.zip" gives "app.zip"; a path ending in "/" gives "". Callers must treat the empty
// name as a failure, since it cannot name a file in a folder.
std::string downloadNameFromUrl(const std::string& url) {
    const std::string_view path = splitUrl(url, SchemeRule::beforeSlashes).path(url);
    const auto slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (!isPathComponent(name)) {
        name.clear();
    }
    return name;
}

Error downloadStatusFailure(const std::string& url, long status) {
    return Error{"GET \"" + url + "\": server answered status " + std::to_string(status)};
}

void DownloadRequest::setHeader(const std::string& name, const std::string& value) {
    // HTTP header names ignore case, so setting "accept" after "Accept" replaces the value and
    // keeps the first spelling instead of sending the header twice.
    for (auto& [existing, existingValue] : headers) {
        if (equalsIgnoreCase(existing, name)) {
            existingValue = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

Result<DownloadRequest> newDownloadRequest(const std::string& destination, const std::string& url) {
    if (!isUsableDownloadUrl(url)) {
        return fail("unsupported URL: \"" + url + "\"");
    }
    return DownloadRequest{destination, url, {}};
}

bool TransferProgress::waitDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so a finish() that came
    // earlier is not missed and a spurious wake-up does not count. False means the timeout passed
    // first.
    return doneSignal_.wait_for(lock, timeout, [this] { return done_; });
}

std::string TransferProgress::localFileName() const {
    std::lock_guard lock(mutex_);
    return localFileName_;
}

std::optional<Error> TransferProgress::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void TransferProgress::finish(std::string localFileName, std::optional<Error> failure) {
    {
        // All three fields change under one lock, so a thread that sees done_ also sees the
        // matching name and failure.
        std::lock_guard lock(mutex_);
        localFileName_ = std::move(localFileName);
        failure_ = std::move(failure);
        done_ = true;
    }
    doneSignal_.notify_all();
}

DownloadFinisher::~DownloadFinisher() {
    discard();
}

bool DownloadFinisher::openTemporary(const std::string& sourceUrl) {
    const std::string_view separators = files_.separators();
    target_ = destination_;
    // Decided when the file is opened, not at construction, because the name in a folder depends
    // on the URL the body finally came from.
    if (files_.isFolder(destination_)) {
        const std::string name = downloadNameFromUrl(sourceUrl);
        if (name.empty()) {
            writeFailure_ = Error{"no file name in " + sourceUrl};
            return false;
        }
        target_ = destination_ + separators.front() + name;
    }
    const auto slash = target_.find_last_of(separators);
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // Staying in the target's folder keeps the final rename within one directory. For process 42,
    // "/opt/app" gives "/opt/.app.part-42", and a bare "app" gives "./.app.part-42".
    const std::string temporary =
        folder + separators.front() + "." + name + ".part-" + std::to_string(currentProcessId());
    auto file = files_.create(temporary);
    if (!file) {
        writeFailure_ = Error{"open " + target_ + ": " + file.error().text};
        return false;
    }
    file_ = std::move(*file);
    // Recorded only after create() succeeded, so discard() never removes a path this object did
    // not open.
    temporary_ = temporary;
    return true;
}

bool DownloadFinisher::receive(std::string_view piece, const std::string& sourceUrl) {
    // A write failure is final: later pieces are refused, so the file cannot continue with a gap
    // in it.
    if (writeFailure_) {
        return false;
    }
    if (!file_ && !openTemporary(sourceUrl)) {
        return false;
    }
    if (Status written = file_->write(piece); !written) {
        writeFailure_ = Error{"write " + temporary_ + ": " + written.error().text};
        return false;
    }
    return true;
}

Result<std::string> DownloadFinisher::finish(std::optional<Error> transferFailure,
                                             const std::string& sourceUrl) {
    // The write failure goes first because a refused piece stops the transfer, whose own error may
    // be just the consequence.
    std::optional<Error> failure = writeFailure_ ? writeFailure_ : std::move(transferFailure);
    // An empty body still makes a file.
    if (!failure && !file_ && !openTemporary(sourceUrl)) {
        failure = writeFailure_;
    }
    // Keeps the first failure only. The operation passed as an argument runs before this body
    // does, so the checks around the calls below are what prevent later steps, and the use of a
    // null file_, after a failure.
    const auto step = [&](const char* what, Status status) {
        if (!failure && !status) {
            failure = Error{std::string(what) + " " + target_ + ": " + status.error().text};
        }
    };
    if (!failure) {
        step("sync", file_->flushToDisk());
    }
    if (!failure) {
        step("chmod", file_->makeRunnable());
    }
    if (!failure) {
        step("close", file_->close());
    }
    if (!failure) {
        // The file object is released before the rename, so no handle of ours is open on the file
        // being moved.
        file_.reset();
        step("rename", files_.replace(temporary_, target_));
    }
    if (failure) {
        discard();
        return std::unexpected(*failure);
    }
    // The name now belongs to no temporary file; clearing it leaves the destructor nothing to
    // remove.
    temporary_.clear();
    return target_;
}

// Closes the temporary file and removes it, when there is one.
void DownloadFinisher::discard() {
    // Closed before removal, since Windows can refuse to delete a file that is still open.
    file_.reset();
    if (!temporary_.empty()) {
        files_.remove(temporary_);
        temporary_.clear();
    }
}

}  // namespace launcher::platform
