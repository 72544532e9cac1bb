// The HTTP client: default behaviour (environment proxies, redirects followed, system roots and
// SSL_CERT_FILE / SSL_CERT_DIR, no overall time limit, dead-peer limits of 30 s to connect and
// 60 s without data). On Linux its libraries are loaded only when a request is first made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace launcher::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Blocking. A transport failure is an Error; any HTTP status is a response.
Result<HttpResponse> httpRequest(const HttpRequest& request);

}  // namespace launcher::platform
