// One HTTP exchange over WinHTTP with the client's default behaviour: the environment proxy
// (else the system's), a proxy's request for credentials (407) answered once with the name and
// password of the proxy variable or else the user's logon, redirects followed (at most 10;
// Authorization is kept only while scheme, host and port stay the same), the system's trusted
// roots, 30 s to connect and 60 s without data.
// Blocking; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"

namespace launcher::platform::win32 {

struct ReplyHead {
    int status = 0;
    std::int64_t contentLength = 0;  // 0 when the reply names none
    std::string finalUrl;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Sends the request; `onHead` sees the final reply's head, then `onBody` each piece of its
// body. Either callback may return false to stop reading (the exchange then succeeds with what
// was read). A transport failure before a reply came is an Error with "bodyFailed" false; a
// failure while reading the body sets it true.
Status exchange(const HttpRequest& request, const std::function<bool(const ReplyHead&)>& onHead,
                const std::function<bool(std::string_view)>& onBody, bool* bodyFailed);

// NO_PROXY as curl and Go read it: "*" for every host; otherwise a comma-separated list of
// names (a leading "." or "*." optional; each also matches its subdomains) or addresses, each
// with an optional ":port" that must then match too. Letter case is ignored.
bool noProxyMatches(std::string_view noProxy, std::string_view host, unsigned port);

}  // namespace launcher::platform::win32
