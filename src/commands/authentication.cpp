#include "commands/authentication.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json.h"
#include "base/product.h"
#include "build_settings.h"
#include "commands/url_query.h"
#include "platform/crypto.h"
#include "platform/desktop.h"
#include "platform/http_client.h"
#include "platform/listen_probe.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "storage/service_log.h"

namespace launcher {

std::string accessToken;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr std::uint16_t kCallbackPort = 45210;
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

// The callback server: HTTP/1.1 on loopback only, port 45210, one request per connection,
// served on the thread that calls serve(). close() may come from any thread.
class CallbackServer : public std::enable_shared_from_this<CallbackServer> {
  public:
    // Answers one request to the callback path with its plain-text reply.
    using Handler = std::function<std::string(const QueryPairs& query)>;

    explicit CallbackServer(Handler handler) : handler_(std::move(handler)) {}

    Status listen() {
        for (const auto& address :
             {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")}) {
            auto acceptor = std::make_unique<tcp::acceptor>(io_);
            const tcp::endpoint endpoint(address, kCallbackPort);
            boost::system::error_code error;
            acceptor->open(endpoint.protocol(), error);
            if (!error) {
                if (const int code = platform::prepareListenerSocket(acceptor->native_handle())) {
                    error.assign(code, asio::error::get_system_category());
                }
            }
            if (!error) {
                if (address.is_v6()) {
                    acceptor->set_option(asio::ip::v6_only(true), error);
                }
                acceptor->bind(endpoint, error);
            }
            if (!error) {
                acceptor->listen(asio::socket_base::max_listen_connections, error);
            }
            if (error) {
                // ::1 is optional: systems without IPv6 have no such address.
                if (address.is_v6() && (error == asio::error::address_family_not_supported ||
                                        error == boost::system::errc::address_not_available)) {
                    continue;
                }
                return fail("listen tcp " + (address.is_v6() ? "[::1]" : address.to_string()) +
                            ":" + std::to_string(kCallbackPort) + ": " + error.message());
            }
            acceptors_.push_back(std::move(acceptor));
        }
        return {};
    }

    // Serves until close(). Blocking.
    void serve() {
        for (auto& acceptor : acceptors_) {
            accept(*acceptor);
        }
        io_.run();
    }

    void close() {
        asio::post(io_, [self = shared_from_this()] {
            boost::system::error_code ignored;
            for (auto& acceptor : self->acceptors_) {
                acceptor->close(ignored);
            }
            for (auto* socket : self->open_) {
                socket->shutdown(tcp::socket::shutdown_both, ignored);
                socket->close(ignored);
            }
        });
    }

  private:
    struct Session {
        tcp::socket socket;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;
        bool callback = false;
        explicit Session(asio::io_context& io) : socket(io) {}
    };

    void accept(tcp::acceptor& acceptor) {
        auto session = std::make_shared<Session>(io_);
        acceptor.async_accept(session->socket, [this, session, &acceptor](beast::error_code error) {
            if (error) {
                return;  // closed
            }
            open_.insert(&session->socket);
            read(session);
            accept(acceptor);
        });
    }

    void read(const std::shared_ptr<Session>& session) {
        http::async_read(session->socket, session->buffer, session->request,
                         [this, session](beast::error_code error, std::size_t) {
                             if (error) {
                                 finish(session);
                                 return;
                             }
                             respond(session);
                         });
    }

    void respond(const std::shared_ptr<Session>& session) {
        const std::string_view target(session->request.target().data(),
                                      session->request.target().size());
        const auto question = target.find('?');
        const std::string_view path = target.substr(0, question);
        auto& response = session->response;
        response.version(11);
        response.keep_alive(false);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        if (path == kCallbackPath) {
            session->callback = true;
            const QueryPairs query =
                parseQuery(question == std::string_view::npos ? std::string_view()
                                                              : target.substr(question + 1));
            response.result(http::status::ok);
            response.body() = handler_(query);
        } else {
            response.result(http::status::not_found);
            response.body() = "404 page not found\n";
        }
        response.prepare_payload();
        http::async_write(session->socket, response,
                          [this, session](beast::error_code, std::size_t) {
                              finish(session);
                              if (session->callback) {
                                  cleanup();
                              }
                          });
    }

    void finish(const std::shared_ptr<Session>& session) {
        boost::system::error_code ignored;
        session->socket.shutdown(tcp::socket::shutdown_both, ignored);
        session->socket.close(ignored);
        open_.erase(&session->socket);
    }

    // Closes the server from a task of its own, after the reply has gone out.
    void cleanup() {
        startTask([self = shared_from_this()] { self->close(); });
    }

    Handler handler_;
    asio::io_context io_;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    // Sockets of open connections; touched only on the serving thread.
    std::set<tcp::socket*> open_;
};

// One request to the callback path.
std::string handleCallback(const std::string& verifier, const QueryPairs& query) {
    const std::string code = queryValue(query, "code").value_or("");
    if (code.empty()) {
        addLogInfo("Url Param 'code' is missing", kLogError);
        addLogInfo("During tool download authentication failed due to connection issue", kLogError);
        return std::string(kMissingCodeReply);
    }
    auto token = getAccessToken(verifier, code);
    if (!token) {
        addLogInfo("Failed to retrieve access token", kLogError);
        return std::string(kTokenFailedReply);
    }
    accessToken = std::move(*token);
    addLogInfo(kSignedIn, kLogInfo);
    return "Success: " + std::string(kSignedIn) + "\n";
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
    // A body cut off part-way goes on to the decoder as it is; none of it is printed.
    const auto parsed = json::parse(reply->body);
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

Status AuthorizeUser(const std::string& toolName) {
    if (signInRan.exchange(true)) {
        return fail(std::string(kFailedPrefix) + "a sign-in has already run in this process");
    }
    std::string question(kConsentText);
    question.replace(question.find("%s"), 2, toolName);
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

    const std::string verifier = pkce->verifier;
    auto server = std::make_shared<CallbackServer>(
        [verifier](const QueryPairs& query) { return handleCallback(verifier, query); });
    if (const auto listening = server->listen(); !listening) {
        addLogInfo("Can't listen to port: :" + std::to_string(kCallbackPort) + "\n", kLogError);
        return fail(std::string(kFailedPrefix) + listening.error().text);
    }

    if (const auto opened = platform::openWithUrlHandler(authURL); !opened) {
        addLogInfo("Failed to open browser to URL: " + authURL, kLogError);
        return fail(std::string(kFailedPrefix) + opened.error().text);
    }

    server->serve();
    return {};
}

}  // namespace launcher
