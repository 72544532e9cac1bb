// The HTTP client: default behaviour (environment proxies, redirects followed, certificates
// checked against the system roots or SSL_CERT_FILE / SSL_CERT_DIR, no overall time limit, and
// dead-peer limits of 30 s to connect and 60 s without data). On Linux its libraries are loaded
// only when a request is first made.
// Blocking (the network); thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace launcher::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the last reply
    std::string body;
    // Set when a reply came but its body could not be read whole (cut off, stalled); `body`
    // then holds what arrived.
    std::optional<Error> bodyError;
};

// Blocking. A transport failure (no reply at all) is an Error; any HTTP status is a response.
Result<HttpResponse> httpRequest(const HttpRequest& request);

// The download manager: transfers one URL into one file on a task of its own.
//
// The body goes to a temporary file beside the destination, which replaces the destination only
// when the whole body of a 2xx reply has arrived; the file gets mode 0755 (any file is runnable
// on Windows). A failed transfer leaves the destination as it was and names no local file, so a
// partial body is never taken for a finished download.
struct DownloadRequest {
    std::string destination;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;

    // Replaces a header field of the same name (letter case ignored) or adds it.
    void setHeader(const std::string& name, const std::string& value);
};

// Fails for a URL the manager cannot use (not http or https, or without a host).
Result<DownloadRequest> newDownloadRequest(const std::string& destination, const std::string& url);

class DownloadTransfer {
  public:
    virtual ~DownloadTransfer() = default;
    // Waits at most `timeout` for the end of the transfer; true once it has ended.
    virtual bool waitDone(std::chrono::milliseconds timeout) = 0;
    // Size the reply states for its body; 0 when unknown.
    virtual std::int64_t totalSize() const = 0;
    virtual std::int64_t bytesCompleted() const = 0;
    // After the end: the path of the finished file, or empty when the transfer failed.
    virtual std::string localFileName() const = 0;
    // After the end: why the transfer failed, if it did.
    virtual std::optional<Error> failure() const = 0;
};

// Starts the transfer and returns at once.
std::shared_ptr<DownloadTransfer> startDownload(DownloadRequest request);

}  // namespace launcher::platform
