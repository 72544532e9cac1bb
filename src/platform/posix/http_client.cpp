#include "platform/http_client.h"

#include <string_view>

#include "base/text.h"
#include "platform/posix/net_module_loader.h"

namespace launcher::platform {

namespace {

// Header lines arrive with their line end; blanks around names and values are not part of them.
std::string_view trimBlanks(std::string_view text) {
    return trimEnd(trimStart(text, " \t"), " \t\r\n");
}

struct Collected {
    HttpResponse response;
};

// A status line starts the header block of a new reply (after a redirect or a 100 Continue):
// only the last reply's fields are kept.
void onHeader(void* context, const char* data, std::size_t size) {
    auto& response = static_cast<Collected*>(context)->response;
    const std::string_view line = trimBlanks({data, size});
    if (line.starts_with("HTTP/")) {
        response.headers.clear();
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    response.headers.emplace_back(std::string(trimBlanks(line.substr(0, colon))),
                                  std::string(trimBlanks(line.substr(colon + 1))));
}

bool onBody(void* context, const char* data, std::size_t size) {
    static_cast<Collected*>(context)->response.body.append(data, size);
    return true;
}

}  // namespace

Result<HttpResponse> httpRequest(const HttpRequest& request) {
    const auto module = netModule();
    if (!module) {
        return std::unexpected(module.error());
    }
    std::vector<LsnHeader> headers;
    headers.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers) {
        headers.push_back({name.c_str(), value.c_str()});
    }
    const LsnRequest raw{request.method.c_str(), request.url.c_str(), headers.data(),
                         headers.size(),         request.body.data(), request.body.size()};
    Collected collected;
    const LsnCallbacks callbacks{&collected, onHeader, onBody, nullptr};
    LsnOutcome outcome{};
    (*module)->request(&raw, &callbacks, &outcome);
    // Redirects are followed, so a last status of 3xx with a failure means the redirect target
    // could not be reached: that is no reply either.
    if (outcome.status == 0 || (outcome.failed && outcome.status >= 300 && outcome.status < 400)) {
        return fail(outcome.failed ? outcome.error : "no reply");
    }
    collected.response.status = static_cast<int>(outcome.status);
    if (outcome.failed) {
        collected.response.bodyError = Error{outcome.error};
    }
    return std::move(collected.response);
}

}  // namespace launcher::platform
