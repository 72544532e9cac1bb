/*
 * Decides from the request's head alone how a request is answered. The checks run in a fixed
 * order: Host, Origin, preflight, cross-site writes, target form, path cleaning, then the route
 * table. Each of them may end the request with its own reply. A matched endpoint either runs at
 * once or is wrapped in a handler that runs later on the whole request. The CORS value is worked
 * out once, before routing, and travels with the request so that later replies carry it too.
 */
#include "api/router.h"

#include <array>
#include <vector>

#include "api/routes.h"
#include "base/text.h"

namespace launcher {

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
constexpr std::string_view kHostRefused = "FAILED: Request host is not allowed.";
constexpr std::string_view kOriginRefused = "FAILED: Request origin is not allowed.";
constexpr std::string_view kBusy =
    "FAILED: The service is receiving too much data at once. Try again later.";
constexpr std::string_view kBodyTooLarge = "FAILED: The request body is too large.";
constexpr std::string_view kHeadTooLarge = "FAILED: The request line or headers are too large.";
constexpr std::string_view kNotHttp = "FAILED: The request could not be read.";
constexpr std::array<std::string_view, 6> kAllowedMethods = {"GET",  "DELETE", "HEAD",
                                                             "POST", "PUT",    "OPTIONS"};
constexpr std::array<std::string_view, 4> kAlwaysAllowedHeaders = {"Accept", "Accept-Language",
                                                                   "Content-Language", "Origin"};
constexpr std::array<std::string_view, 4> kAllowedHeaders = {
    "X-Requested-With", "Access-Control-Allow-Headers", "Content-Type", "Content-Length"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (std::string_view item : list) {
        if (item == value) {
            return true;
        }
    }
    return false;
}

// The path as it goes into a Location header: everything but unreserved characters and the
// few that are harmless in a path is percent-encoded.
std::string percentEncodePath(std::string_view path) {
    return percentEncode(path, [](char c) {
        // The path was decoded earlier, so a "?" or "%" in it is plain data. Both are encoded
        // again, or the client would read the first as the start of a query and the second as an
        // escape.
        return isUrlUnreserved(c) ||
               std::string_view("$&+,/:;=@").find(c) != std::string_view::npos;
    });
}

// Header names are case-insensitive, but contains compares exactly, so names are first brought to
// the spelling of the lists: "x-requested-WITH" becomes "X-Requested-With". A letter is raised at
// the start and after each "-", and lowered elsewhere.
std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        upper = c == '-';
    }
    return out;
}

// An absent header and an empty one both give an empty view; `present` tells them apart. The view
// points into the request and must not outlive it.
std::string_view headerValue(const http::Request& request, std::string_view name, bool* present) {
    const std::string* value = request.find(name);
    if (present != nullptr) {
        *present = value != nullptr;
    }
    if (value == nullptr) {
        return {};
    }
    return *value;
}

// A Host header must name the loopback address, and a port it names must be the service's:
// a web page whose own name resolves to 127.0.0.1 would otherwise be same-origin with the API.
bool isAllowedHost(std::string_view host, const std::string& port) {
    std::string_view name = host;
    std::optional<std::string_view> hostPort;
    // An IPv6 address holds colons itself, so its port is looked for only after the closing
    // bracket: "[::1]:8080" splits into "[::1]" and "8080". The brackets stay in the name for the
    // comparison below.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            hostPort = rest.substr(1);
        }
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        hostPort = host.substr(colon + 1);
    }
    // A Host without a port passes this test. "localhost:" does name one, an empty text, which
    // must equal the service's port text like any other.
    if (hostPort && *hostPort != port) {
        return false;
    }
    return equalsIgnoreCase(name, "127.0.0.1") || equalsIgnoreCase(name, "localhost") ||
           equalsIgnoreCase(name, "[::1]");
}

http::Response jsonRefusal(const http::Request& request, std::string_view message,
                           unsigned status = 403) {
    // These refusals do not go through withCors, so they carry no Access-Control-Allow-Origin from
    // here.
    ApiReply reply;
    sentErrorResponse("Error", message, status, reply);
    return encodeReply(request, std::move(reply));
}

bool isSafeMethod(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// The Access-Control-Allow-Origin value a reply carries, if any.
using CorsOrigin = std::optional<std::string>;

http::Response withCors(http::Response response, const CorsOrigin& cors) {
    if (cors) {
        response.set("Access-Control-Allow-Origin", *cors);
    }
    return response;
}

http::Response runEndpoint(const http::Request& request, Handler handler, ToolRecords& records,
                           ApiRequest routed, const CorsOrigin& cors) {
    ApiReply reply;
    // The handler may move the body out of its own ApiRequest; the reply is encoded from
    // `request`, which it never sees.
    handler(records, routed, reply);
    return withCors(encodeReply(request, std::move(reply)), cors);
}

// The answer to a CORS preflight: the methods and headers the allowed origin may use.
http::Response answerPreflight(const http::Request& request, bool originAllowed,
                               const std::string& allowOrigin) {
    // Also taken by an OPTIONS request without an Origin. The 200 grants nothing, as it has no
    // CORS headers, and a browser then does not send the real request.
    if (!originAllowed) {
        return http::makeResponse(request, 200, {});
    }
    bool methodPresent = false;
    const std::string_view requested =
        headerValue(request, "Access-Control-Request-Method", &methodPresent);
    if (!methodPresent) {
        return http::makeResponse(request, 400, {});
    }
    if (!contains(kAllowedMethods, requested)) {
        return http::makeResponse(request, 405, {});
    }
    std::string allowHeaders;
    std::string_view names = headerValue(request, "Access-Control-Request-Headers", nullptr);
    // Walks the comma-separated names. For "content-type, origin" the first is listed as
    // "Content-Type" and the second is skipped as always allowed. Without the header, one pass
    // over an empty name ends the loop.
    while (true) {
        const std::size_t comma = names.find(',');
        const std::string name = canonicalHeaderName(trim(names.substr(0, comma), " \t\r\n\v\f"));
        if (!name.empty() && !contains(kAlwaysAllowedHeaders, name)) {
            if (!contains(kAllowedHeaders, name)) {
                // One name outside both lists refuses the whole preflight, not just that header.
                return http::makeResponse(request, 403, {});
            }
            if (!allowHeaders.empty()) {
                allowHeaders += ',';
            }
            allowHeaders += name;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        names.remove_prefix(comma + 1);
    }
    http::Response response = http::makeResponse(request, 200, {});
    if (!allowHeaders.empty()) {
        response.set("Access-Control-Allow-Headers", allowHeaders);
    }
    // CORS lets these three methods through without being listed, so only others such as PUT or
    // DELETE need to be named.
    if (requested != "GET" && requested != "HEAD" && requested != "POST") {
        response.set("Access-Control-Allow-Methods", std::string(requested));
    }
    response.set("Access-Control-Allow-Origin", allowOrigin);
    return response;
}

}  // namespace

http::QuickAnswer answerWithoutBlocking(const http::Request& request, const ApiPolicy& policy,
                                        ToolRecords& records) {
    // Which of several Host or Origin headers would count is anybody's guess (a proxy or a
    // browser may pick another one than the checks below), so a request with more than one is
    // refused whole.
    if (request.count("Host") > 1) {
        return http::makeResponse(request, 400, "400 Bad Request");
    }
    bool hostPresent = false;
    const std::string_view host = headerValue(request, "Host", &hostPresent);
    // Only a Host that is present is checked; a request without one goes on.
    if (hostPresent && !isAllowedHost(host, policy.port)) {
        return jsonRefusal(request, kHostRefused);
    }
    if (request.count("Origin") > 1) {
        return jsonRefusal(request, kOriginRefused);
    }

    const std::string_view method = request.method;
    const std::string_view origin = headerValue(request, "Origin", nullptr);
    // An empty Origin is not allowed even under "*", so requests without one get no CORS header.
    // Otherwise the whole text must match exactly, scheme and port included.
    const bool originAllowed =
        !origin.empty() && (policy.allowedOrigin == "*" ||
                            (!policy.allowedOrigin.empty() && policy.allowedOrigin == origin));
    const std::string allowOrigin =
        policy.allowedOrigin == "*" ? std::string("*") : std::string(origin);

    // Answered before the target is looked at, so a preflight for an unknown path gets the same
    // reply as one for a known path.
    if (method == "OPTIONS") {
        return answerPreflight(request, originAllowed, allowOrigin);
    }

    // A page of another site may not change anything: the browser would hide the reply from it,
    // but the change would be made all the same.
    if (!origin.empty() && !originAllowed && !isSafeMethod(method)) {
        return jsonRefusal(request, kOriginRefused);
    }

    // A GET from an origin that is not allowed still runs, but its reply lacks the header, and the
    // browser keeps it from the page.
    const CorsOrigin cors = originAllowed ? CorsOrigin(allowOrigin) : std::nullopt;

    const std::string_view target = request.target;
    if (!target.starts_with('/')) {
        return withCors(http::makeResponse(request, 400, "400 Bad Request"), cors);
    }
    const std::size_t queryStart = target.find('?');
    // Decoding comes before the clean check, so an encoded "%2e%2e" is seen as a ".." segment.
    // Without a "?" the substr takes the whole target.
    const std::optional<std::string> path = percentDecode(target.substr(0, queryStart));
    if (!path) {
        return withCors(http::makeResponse(request, 400, "400 Bad Request"), cors);
    }
    if (!isCleanPath(*path)) {
        const std::string clean = cleanPath(*path);
        http::Response response = http::makeResponse(request, 301, {});
        std::string location = percentEncodePath(clean);
        // The query is appended as it was sent, with its "?": "/a//b?x=1" is redirected to
        // "/a/b?x=1".
        if (queryStart != std::string_view::npos) {
            location += target.substr(queryStart);
        }
        response.set("Location", location);
        return withCors(std::move(response), cors);
    }

    RouteMatch match = findRoute(method, *path);
    if (match.route != nullptr) {
        const Handler handler = match.route->handler;
        if (match.route->runs == Runs::fromMemory) {
            // The endpoint gets an empty body, since the body may not have been read yet; a route
            // marked fromMemory must not depend on one.
            return runEndpoint(request, handler, records, {std::move(match.featureID), {}}, cors);
        }
        // What was found here goes with the request: the worker runs the endpoint only.
        return http::BlockingHandler([handler, &records, featureID = std::move(match.featureID),
                                      cors](http::Request& whole) mutable {
            // The captured feature ID and the body are moved out, so this work can run only once.
            // The records are held by reference and must outlive it.
            return runEndpoint(whole, handler, records,
                               {std::move(featureID), std::move(whole.body)}, cors);
        });
    }
    if (match.pathKnown) {
        return withCors(http::makeResponse(request, 405, {}), cors);
    }
    return withCors(
        http::makeResponse(request, 404, std::string(kNotFoundBody), "text/plain; charset=utf-8"),
        cors);
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return "/";
    }
    std::string rooted(path.front() == '/' ? "" : "/");
    rooted += path;
    std::string clean = cleanSlashPath(rooted);
    // The cleaned path has lost its final slash, so it is put back: "/a//b/" becomes "/a/b/". The
    // root already is a slash and would turn into "//".
    if (path.back() == '/' && clean != "/") {
        clean += '/';
    }
    return clean;
}

// Must agree with cleanPath: if this refused a path that cleanPath leaves unchanged, the redirect
// would point back to itself without end.
bool isCleanPath(std::string_view path) {
    // Rooted, and no segment empty, "." or ".." but for the empty one after a final "/".
    if (!path.starts_with('/')) {
        return false;
    }
    path.remove_prefix(1);
    // "/a/" leaves nothing after "a/" and ends the loop as clean, while "/a//b" meets an empty
    // segment and fails.
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return true;
}

http::Response answerRefusal(const http::Request& request, unsigned status) {
    switch (status) {
        case 413:
            return jsonRefusal(request, kBodyTooLarge, status);
        case 431:
            return jsonRefusal(request, kHeadTooLarge, status);
        case 503:
            return jsonRefusal(request, kBusy, status);
        // Any other status is passed through unchanged and only shares the general message.
        default:
            return jsonRefusal(request, kNotHttp, status);
    }
}

}  // namespace launcher
