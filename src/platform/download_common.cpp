#include "platform/download_common.h"

#include "base/text.h"
#include "platform/path_component.h"

namespace launcher::platform {

bool isUsableDownloadUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return false;
    }
    const std::string scheme = toLowerAscii(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    const std::string rest = url.substr(schemeEnd + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    const std::string host = authority.starts_with('[')
                                 ? authority.substr(0, authority.find(']') + 1)
                                 : authority.substr(0, authority.find(':'));
    return !host.empty() && url.find_first_of(" \t\r\n") == std::string::npos;
}

std::string downloadNameFromUrl(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    if (const auto schemeEnd = path.find("://"); schemeEnd != std::string::npos) {
        const auto pathStart = path.find('/', schemeEnd + 3);
        path = pathStart == std::string::npos ? std::string() : path.substr(pathStart);
    }
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!isPathComponent(name)) {
        name.clear();
    }
    return name;
}

void DownloadRequest::setHeader(const std::string& name, const std::string& value) {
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
        std::lock_guard lock(mutex_);
        localFileName_ = std::move(localFileName);
        failure_ = std::move(failure);
        done_ = true;
    }
    doneSignal_.notify_all();
}

}  // namespace launcher::platform
