#include "commands/authentication.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/json.h"
#include "base/product.h"
#include "base/text.h"
#include "build_settings.h"
#include "commands/url_query.h"
#include "platform/crypto.h"
#include "platform/desktop.h"
#include "platform/http_client.h"
#include "platform/loopback_http.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::uint16_t kCallbackPort = 45210;
// A browser's request to the callback carries no body; larger ones are refused.
constexpr std::size_t kCallbackBodyLimit = 1024 * 1024;
constexpr std::string_view kCallbackPath = "/veltrane-gearloft/oidc/callback";
constexpr std::string_view kRedirectURI = "http://localhost:45210/veltrane-gearloft/oidc/callback";
constexpr std::string_view kClientID = "gearloft";
constexpr std::string_view kAuthorizePath = "/as/authorization.oauth2";
constexpr std::string_view kTokenPath = "/as/token.oauth2";

constexpr std::string_view kConsentText =
    "Dear user, authentication is required to download %s. Do you want to open the default "
    "browser for the login page?";
constexpr std::string_view kCancelled = "authentication cancelled";
constexpr std::string_view kFailedPrefix = "authorization failed :: ";

constexpr std::string_view kMissingCodeReply =
    "Error: Authentication failed due to connection issue.\n";
constexpr std::string_view kTokenFailedReply =
    "Error: Failed to retrieve access token. Try again\n";
constexpr std::string_view kSignedIn =
    "Log in successfull. Download of your tool started. Close this tab and continue";

std::string tokenEndpoint() {
    return "https://" + std::string(build::kSignInHost) + std::string(kTokenPath);
}

// The part of a decoder message that never holds bytes of the document: nlohmann adds the text
// it last read, which could be part of the token.
std::string withoutDocumentBytes(std::string message) {
    if (const auto at = message.find("; last read:"); at != std::string::npos) {
        message.erase(at);
    }
    return message;
}

// The callback server's reply to one request: the callback path gets the handler's plain text,
// any other path the not-found text. Every reply closes its connection.
http::Response callbackReply(const http::Request& request,
                             const std::function<std::string(const QueryPairs&)>& handler,
                             bool& isCallback) {
    const std::string_view target = request.target;
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    http::Response response;
    response.version = 11;
    response.headers = {{"Connection", "close"}, {"Content-Type", "text/plain; charset=utf-8"}};
    isCallback = path == kCallbackPath;
    if (isCallback) {
        const QueryPairs query = parseQuery(
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
        response.status = 200;
        response.body = handler(query);
    } else {
        response.status = 404;
        response.body = "404 page not found\n";
    }
    return response;
}

// What the callbacks of one sign-in share. The first callback that carries a code is the one
// exchanged for a token; its page is kept, and every callback after it gets that page without a
// second exchange: a browser may call again (a reload, a second tab, a retry of its own), and
// each exchange would be another request to the sign-in server with a code already spent.
struct CallbackState {
    std::mutex mutex;  // held through the exchange, so a callback meanwhile waits for its page
    std::optional<std::string> finishedPage;
    std::string accessToken;
};

// One request to the callback path; a token it gets goes to the state.
std::string handleCallback(const std::string& verifier, const QueryPairs& query,
                           CallbackState& state) {
    std::lock_guard lock(state.mutex);
    if (state.finishedPage) {
        return *state.finishedPage;
    }
    const std::string code = queryValue(query, "code").value_or("");
    if (code.empty()) {
        addLogInfo("Url Param 'code' is missing", kLogError);
        addLogInfo("During tool download authentication failed due to connection issue", kLogError);
        return std::string(kMissingCodeReply);
    }
    auto token = getAccessToken(verifier, code);
    if (!token) {
        addLogInfo("Failed to retrieve access token", kLogError);
        state.finishedPage = std::string(kTokenFailedReply);
        return *state.finishedPage;
    }
    state.accessToken = std::move(*token);
    addLogInfo(kSignedIn, kLogInfo);
    state.finishedPage = "Success: " + std::string(kSignedIn) + "\n";
    return *state.finishedPage;
}

std::atomic<bool> signInRan{false};

}  // namespace

std::string base64Url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) {
            out += kAlphabet[(v >> 6) & 63];
        }
    }
    return out;
}

Result<Pkce> makePkce() {
    const auto random = platform::randomBytes(32);
    if (!random) {
        return std::unexpected(random.error());
    }
    Pkce pkce;
    pkce.verifier = base64Url({reinterpret_cast<const char*>(random->data()), random->size()});
    const auto digest = platform::sha256(pkce.verifier);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    pkce.challenge = base64Url({reinterpret_cast<const char*>(digest->data()), digest->size()});
    return pkce;
}

std::string authorizationURL(const std::string& challenge) {
    return "https://" + std::string(build::kSignInHost) + std::string(kAuthorizePath) +
           "?client_id=" + std::string(kClientID) + "&redirect_uri=" + std::string(kRedirectURI) +
           "&response_type=code&scope=openid profile email&code_challenge=" + challenge +
           "&code_challenge_method=S256";
}

// The code comes from the browser's request: it is form-encoded so that it cannot add fields to
// the request. Codes made of URL-safe characters, as sign-in servers issue them, are unchanged.
std::string tokenRequestBody(const std::string& code, const std::string& verifier) {
    return "&client_id=" + std::string(kClientID) + "&code=" + queryEscape(code) +
           "&redirect_uri=" + std::string(kRedirectURI) + "&code_verifier=" + verifier +
           "&grant_type=authorization_code";
}

Result<std::string> getAccessToken(const std::string& codeVerifier, const std::string& code) {
    const std::string url = tokenEndpoint();
    const auto reply =
        platform::httpRequest({"POST",
                               url,
                               {{"Content-Type", "application/x-www-form-urlencoded"}},
                               tokenRequestBody(code, codeVerifier)});
    if (!reply) {
        addLogInfo("Failed to call token request URL: " + url, kLogError);
        return fail(reply.error().text);
    }
    return readTokenReply(reply->body);
}

Result<std::string> readTokenReply(std::string_view body) {
    // A body cut off part-way goes on to the decoder as it is; none of it is printed.
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) {
        const std::string reason = parsed ? "json: cannot unmarshal " +
                                                std::string(parsed->type_name()) +
                                                " into token response"
                                          : withoutDocumentBytes(parsed.error().text);
        printText("JSON error: " + reason);
        addLogInfo("Unable to unmarshal token response", kLogError);
        return fail(reason);
    }
    const json::Parsed* token = json::findMember(*parsed, "access_token");
    if (token == nullptr || !token->is_string()) {
        return fail("token response without access_token");
    }
    return token->get<std::string>();
}

Result<std::string> AuthorizeUser(const std::string& toolName) {
    if (signInRan.exchange(true)) {
        return fail(std::string(kFailedPrefix) + "a sign-in has already run in this process");
    }
    const std::string question = fillPlaceholder(kConsentText, toolName);
    switch (platform::askYesNo(productName, question, true)) {
        case platform::DialogAnswer::No:
            return fail(std::string(kCancelled));
        case platform::DialogAnswer::Unavailable:
            (void)showNotification("Authentication required",
                                   "Opening the default browser for the login page.");
            break;
        case platform::DialogAnswer::Yes:
            break;
    }

    const auto pkce = makePkce();
    if (!pkce) {
        return fail(std::string(kFailedPrefix) + pkce.error().text);
    }
    const std::string authURL = authorizationURL(pkce->challenge);

    // Reachability probe: only a transport failure counts. The client refuses plain spaces in a
    // URL, so the probe sends them encoded.
    std::string probeURL;
    for (const char c : authURL) {
        probeURL += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    if (const auto probe = platform::httpRequest({"GET", probeURL, {}, ""}); !probe) {
        printLine(probe.error().text);
        addLogInfo("Failed to execute authorization URL", kLogError);
        return fail(std::string(kFailedPrefix) + probe.error().text);
    }

    // The callback server: loopback only, port 45210, one request per connection. It stops once
    // the reply to the callback path has gone out; other paths leave it serving.
    const std::string verifier = pkce->verifier;
    // Written by the callback handler on the server's worker thread.
    CallbackState state;
    const auto handler = [&verifier, &state](const QueryPairs& query) {
        return handleCallback(verifier, query, state);
    };
    http::ServerSettings settings;
    settings.addresses = {"127.0.0.1", "::1"};
    settings.port = kCallbackPort;
    settings.bodyLimit = kCallbackBodyLimit;
    settings.bodyBudget = kCallbackBodyLimit;
    settings.workerThreads = 1;
    http::LoopbackServer* serving = nullptr;
    http::LoopbackServer server(settings, {}, [&handler, &serving](http::Request& request) {
        bool isCallback = false;
        http::Response response = callbackReply(request, handler, isCallback);
        if (isCallback) {
            response.afterSent = [&serving] { serving->stop(); };
        }
        return response;
    });
    serving = &server;
    if (const auto listening = server.listen(); !listening) {
        addLogInfo("Can't listen to port: :" + std::to_string(kCallbackPort) + "\n", kLogError);
        return fail(std::string(kFailedPrefix) + listening.error().text);
    }

    if (const auto opened = platform::openWithUrlHandler(authURL); !opened) {
        addLogInfo("Failed to open browser to URL: " + authURL, kLogError);
        return fail(std::string(kFailedPrefix) + opened.error().text);
    }

    (void)server.run();
    // A callback still being handled on the worker may hold the state: its outcome counts.
    std::lock_guard lock(state.mutex);
    return state.accessToken;
}

}  // namespace launcher
