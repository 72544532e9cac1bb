// From HTTP request to endpoint: the loopback host check, the CORS layer (with the refusal of
// cross-site writes), path cleaning, and the endpoint the route table gives.
// answerWithoutBlocking never blocks, the work it hands on does; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/loopback_http.h"
#include "storage/tool_records.h"

namespace launcher {

// Fixed when the server starts.
struct ApiPolicy {
    std::string port;           // the service port, as the Host header must name it
    std::string allowedOrigin;  // ORIGIN_ALLOWED: "*", one origin, or empty for none
};

// Answers everything that needs no lock, file or body: refusals, preflights, redirects, 404 and
// 405, and the registered-tool list (from its published encoding). Looks at the method,
// target and headers only, so it can run before the body is read. Any other request is routed
// here all the same, and answered with the work that runs its endpoint on the whole request
// (which it takes the body of); that work blocks. Never blocks.
http::QuickAnswer answerWithoutBlocking(const http::Request& request, const ApiPolicy& policy,
                                        ToolRecords& records);

// The reply, with the error body, to a request the server refuses before any endpoint sees it:
// 413 and 431 (over a size limit), 503 (other requests' bodies took all the room), or 400 and
// 501 (not readable as HTTP, or a body in a transfer coding the server does not read).
http::Response answerRefusal(const http::Request& request, unsigned status);

// The clean form of a path: doubled "/" collapsed, "." and ".." resolved, a trailing "/" kept.
std::string cleanPath(std::string_view path);
// Whether cleanPath leaves the path as it is, found without building the clean form.
bool isCleanPath(std::string_view path);

}  // namespace launcher
