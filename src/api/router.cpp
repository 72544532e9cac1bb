#include "api/router.h"

#include <array>
#include <vector>

#include "api/handlers.h"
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
constexpr std::string_view kFeatureIdSegment = "{featureid}";

using Handler = void (*)(ToolRecords&, ApiRequest&, ApiReply&);

// Where an endpoint runs: one that answers from memory never blocks and runs on the I/O thread;
// one that takes the records' lock or touches the disk runs on the worker.
enum class Runs { fromMemory, onWorker };

struct Route {
    std::string_view method;
    std::string_view pattern;
    Handler handler;
    Runs runs = Runs::onWorker;
};

// Tried in order; the first route whose path and method match handles the request.
constexpr std::array kRoutes = {
    Route{"PUT", "/gearloft-service/register", RequestToolRegister},
    Route{"GET", "/gearloft-service/installedTools", RequestInstalledTools},
    Route{"DELETE", "/gearloft-service/register/{featureid}", RequestToolUnregister},
    Route{"POST", "/gearloft-service/workspace", RequestToolWorkspaceFolder},
    Route{"GET", "/gearloft-service/workspace/{featureid}", RequestToolWorkspaceFolderLocation},
    Route{"GET", "/gearloft-service/port/{featureid}", RequestToolPort},
    Route{"POST", "/gearloft-service/state/{featureid}", RequestToolSaveState},
    Route{"GET", "/gearloft-service/state/{featureid}/current", RequestToolGetCurrentState},
    Route{"GET", "/gearloft-service/state/{featureid}/history", RequestToolGetStateHistory},
    Route{"GET", "/gearloft-service/register/allTools", GetAllTools, Runs::fromMemory},
};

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

bool pathMatches(std::string_view pattern, std::string_view path) {
    while (true) {
        const std::size_t patternEnd = pattern.find('/');
        const std::size_t pathEnd = path.find('/');
        const std::string_view patternPiece = pattern.substr(0, patternEnd);
        const std::string_view pathPiece = path.substr(0, pathEnd);
        if (patternPiece == kFeatureIdSegment ? pathPiece.empty() : patternPiece != pathPiece) {
            return false;
        }
        if (patternEnd == std::string_view::npos || pathEnd == std::string_view::npos) {
            return patternEnd == pathEnd;
        }
        pattern.remove_prefix(patternEnd + 1);
        path.remove_prefix(pathEnd + 1);
    }
}

// The path as it goes into a Location header: everything but unreserved characters and the
// few that are harmless in a path is percent-encoded.
std::string percentEncodePath(std::string_view path) {
    return percentEncode(path, [](char c) {
        return isUrlUnreserved(c) ||
               std::string_view("$&+,/:;=@").find(c) != std::string_view::npos;
    });
}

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
    if (hostPort && *hostPort != port) {
        return false;
    }
    return equalsIgnoreCase(name, "127.0.0.1") || equalsIgnoreCase(name, "localhost") ||
           equalsIgnoreCase(name, "[::1]");
}

http::Response jsonRefusal(const http::Request& request, std::string_view message,
                           unsigned status = 403) {
    ApiReply reply;
    sentErrorResponse("Error", message, status, reply);
    return http::makeResponse(request, reply.status, std::move(reply.body), reply.contentType);
}

bool isSafeMethod(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

enum class Mode { withoutBlocking, blocking };

// In blocking mode `body` is the request's body, which the endpoint takes.
std::optional<http::Response> route(const http::Request& request, const ApiPolicy& policy,
                                    ToolRecords& records, Mode mode, std::string* body) {
    // Which of several Host or Origin headers would count is anybody's guess (a proxy or a
    // browser may pick another one than the checks below), so a request with more than one is
    // refused whole.
    if (request.count("Host") > 1) {
        return http::makeResponse(request, 400, "400 Bad Request");
    }
    bool hostPresent = false;
    const std::string_view host = headerValue(request, "Host", &hostPresent);
    if (hostPresent && !isAllowedHost(host, policy.port)) {
        return jsonRefusal(request, kHostRefused);
    }
    if (request.count("Origin") > 1) {
        return jsonRefusal(request, kOriginRefused);
    }

    const std::string_view method = request.method;
    const std::string_view origin = headerValue(request, "Origin", nullptr);
    const bool originAllowed =
        !origin.empty() && (policy.allowedOrigin == "*" ||
                            (!policy.allowedOrigin.empty() && policy.allowedOrigin == origin));
    const std::string allowOrigin =
        policy.allowedOrigin == "*" ? std::string("*") : std::string(origin);

    if (method == "OPTIONS") {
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
        while (true) {
            const std::size_t comma = names.find(',');
            const std::string name =
                canonicalHeaderName(trim(names.substr(0, comma), " \t\r\n\v\f"));
            if (!name.empty() && !contains(kAlwaysAllowedHeaders, name)) {
                if (!contains(kAllowedHeaders, name)) {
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
        if (requested != "GET" && requested != "HEAD" && requested != "POST") {
            response.set("Access-Control-Allow-Methods", std::string(requested));
        }
        response.set("Access-Control-Allow-Origin", allowOrigin);
        return response;
    }

    // A page of another site may not change anything: the browser would hide the reply from it,
    // but the change would be made all the same.
    if (!origin.empty() && !originAllowed && !isSafeMethod(method)) {
        return jsonRefusal(request, kOriginRefused);
    }

    const auto withCors = [&](http::Response response) {
        if (originAllowed) {
            response.set("Access-Control-Allow-Origin", allowOrigin);
        }
        return response;
    };

    const std::string_view target = request.target;
    if (!target.starts_with('/')) {
        return withCors(http::makeResponse(request, 400, "400 Bad Request"));
    }
    const std::size_t queryStart = target.find('?');
    const std::optional<std::string> path = percentDecode(target.substr(0, queryStart));
    if (!path) {
        return withCors(http::makeResponse(request, 400, "400 Bad Request"));
    }
    if (!isCleanPath(*path)) {
        const std::string clean = cleanPath(*path);
        http::Response response = http::makeResponse(request, 301, {});
        std::string location = percentEncodePath(clean);
        if (queryStart != std::string_view::npos) {
            location += target.substr(queryStart);
        }
        response.set("Location", location);
        return withCors(std::move(response));
    }

    bool pathKnown = false;
    for (const Route& candidate : kRoutes) {
        if (!pathMatches(candidate.pattern, *path)) {
            continue;
        }
        pathKnown = true;
        if (candidate.method != method) {
            continue;
        }
        if (mode == Mode::withoutBlocking && candidate.runs != Runs::fromMemory) {
            return std::nullopt;
        }
        ApiReply reply;
        ApiRequest routed{std::string(method), *path,
                          body != nullptr ? std::move(*body) : std::string()};
        candidate.handler(records, routed, reply);
        http::Response response =
            http::makeResponse(request, reply.status, std::move(reply.body), reply.contentType);
        response.source = std::move(reply.source);
        return withCors(std::move(response));
    }
    if (pathKnown) {
        return withCors(http::makeResponse(request, 405, {}));
    }
    return withCors(
        http::makeResponse(request, 404, std::string(kNotFoundBody), "text/plain; charset=utf-8"));
}

}  // namespace

std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return "/";
    }
    std::string rooted(path.front() == '/' ? "" : "/");
    rooted += path;
    std::string clean = cleanSlashPath(rooted);
    if (path.back() == '/' && clean != "/") {
        clean += '/';
    }
    return clean;
}

bool isCleanPath(std::string_view path) {
    // Rooted, and no segment empty, "." or ".." but for the empty one after a final "/".
    if (!path.starts_with('/')) {
        return false;
    }
    path.remove_prefix(1);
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

std::optional<http::Response> answerWithoutBlocking(const http::Request& request,
                                                    const ApiPolicy& policy, ToolRecords& records) {
    return route(request, policy, records, Mode::withoutBlocking, nullptr);
}

http::Response answerRequest(http::Request& request, const ApiPolicy& policy,
                             ToolRecords& records) {
    return *route(request, policy, records, Mode::blocking, &request.body);
}

http::Response answerRefusal(const http::Request& request, unsigned status) {
    switch (status) {
        case 413:
            return jsonRefusal(request, kBodyTooLarge, status);
        case 431:
            return jsonRefusal(request, kHeadTooLarge, status);
        case 503:
            return jsonRefusal(request, kBusy, status);
        default:
            return jsonRefusal(request, kNotHttp, status);
    }
}

}  // namespace launcher
