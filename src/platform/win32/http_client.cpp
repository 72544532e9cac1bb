/*
 * Sends an HTTP or HTTPS request through WinHTTP and hands the reply to callbacks. In exchange,
 * one loop pass serves one URL of a redirect chain: parse the URL, look up a proxy in the
 * environment, take the session kept for that proxy, open a connection and request, and answer at
 * most one proxy challenge. The pass then either moves on to the redirect's target or streams the
 * head and body. Connection and request handles last for one pass, while the sessions are shared
 * by all calls behind a mutex. httpRequest builds on exchange and gathers the whole reply in
 * memory.
 */
#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "base/url.h"
#include "platform/http_client.h"
#include "platform/user_env.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_session.h"

namespace launcher::platform {

namespace win32 {

namespace {

// Counts redirect replies, not requests: the tenth such reply ends the exchange with an error, so
// at most nine are followed.
constexpr int kMaxRedirects = 10;
constexpr int kConnectTimeoutMs = 30000;
// Limits each send and each receive, not the whole exchange, so a long download may run past a
// minute as long as data keeps arriving.
constexpr int kIdleTimeoutMs = 60000;

// WinHTTP's own codes have their texts in winhttp.dll rather than in the system's message table,
// so that module is asked first. The fixed phrases serve when it yields no text, and codes outside
// the WinHTTP range, or without a phrase here, go to errorText.
std::string winhttpError(DWORD code) {
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        const std::string message = messageText(::GetModuleHandleW(L"winhttp.dll"), code);
        if (!message.empty()) {
            return message;
        }
        switch (code) {
            case ERROR_WINHTTP_TIMEOUT:
                return "the operation timed out";
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
                return "the server name could not be resolved";
            case ERROR_WINHTTP_CANNOT_CONNECT:
                return "connection refused";
            case ERROR_WINHTTP_CONNECTION_ERROR:
                return "the connection was reset";
            case ERROR_WINHTTP_SECURE_FAILURE:
                return "certificate verification failed";
            default:
                break;
        }
    }
    return errorText(code);
}

// Owns one WinHTTP handle and closes it on scope exit. Copying is deleted because two owners would
// close the same handle twice. A null value is allowed and closes nothing, so the result of a
// failed open can be stored first and tested afterwards.
struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr) {
            ::WinHttpCloseHandle(value);
        }
    }
};

struct Url {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
    std::wstring userInfo;
};

Result<Url> parseUrl(const std::string& text) {
    const std::wstring wide = toWide(text);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to return a pointer into the input
    // instead of copying. The parts therefore point into `wide`, which must outlive them, and they
    // are not null-terminated, so they are copied below with their lengths.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        return fail("parse \"" + text + "\": " + winhttpError(::GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return fail("unsupported protocol scheme in \"" + text + "\"");
    }
    Url url;
    url.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    url.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (url.host.empty()) {
        return fail("no host in request URL \"" + text + "\"");
    }
    url.port = parts.nPort;
    url.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    url.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment never goes on the wire.
    if (const auto hash = url.pathAndQuery.find(L'#'); hash != std::wstring::npos) {
        url.pathAndQuery.resize(hash);
    }
    if (url.pathAndQuery.empty()) {
        url.pathAndQuery = L"/";
    }
    return url;
}

// Returns the first variable that is set and not empty. An empty value counts as unset, so an
// empty HTTPS_PROXY still lets https_proxy be used.
std::optional<std::string> firstEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (auto value = getEnv(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// Expects a lower-case host, as environmentProxy passes it. The IPv6 loopback is accepted with and
// without brackets.
bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// A proxy named by the environment: "host:port", and the user name and password written before
// an "@" in the variable (percent-decoded, as curl reads them).
struct EnvironmentProxy {
    std::wstring address;  // empty: connect directly
    std::wstring user;
    std::wstring password;
    bool hasCredentials = false;
};

// The proxy the environment names for this URL; nullopt when it names none (the system's
// setting then applies).
std::optional<EnvironmentProxy> environmentProxy(const Url& url) {
    // The scheme of the request's URL picks the variable, not the scheme of the proxy. With
    // neither spelling set, the function returns before NO_PROXY is read, so NO_PROXY has no
    // effect on the system's proxy setting.
    const auto proxy = url.https ? firstEnv({"HTTPS_PROXY", "https_proxy"})
                                 : firstEnv({"HTTP_PROXY", "http_proxy"});
    if (!proxy) {
        return std::nullopt;
    }
    const std::string host = toLowerAscii(toUtf8(url.host));
    const auto noProxy = firstEnv({"NO_PROXY", "no_proxy"});
    if (isLoopbackHost(host) || (noProxy && noProxyMatches(*noProxy, host, url.port))) {
        // The empty address means a direct connection, which differs from nullopt: that would let
        // openSession use the system's proxy.
        return EnvironmentProxy{};
    }
    std::string address = *proxy;
    if (const auto scheme = address.find("://"); scheme != std::string::npos) {
        address.erase(0, scheme + 3);
    }
    if (const auto slash = address.find('/'); slash != std::string::npos) {
        address.resize(slash);
    }
    EnvironmentProxy named;
    // The last "@" ends the user info and the first ":" inside it ends the user name, so a
    // password may itself contain both characters. Without a colon the whole text is the user name
    // and the password is empty.
    if (const auto at = address.rfind('@'); at != std::string::npos) {
        const std::string userInfo = address.substr(0, at);
        address.erase(0, at + 1);
        const auto colon = userInfo.find(':');
        const std::string user = userInfo.substr(0, colon);
        const std::string password =
            colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
        // Text that percentDecode cannot decode is used as it was written instead of failing the
        // request.
        named.user = toWide(percentDecode(user).value_or(user));
        named.password = toWide(percentDecode(password).value_or(password));
        named.hasCredentials = true;
    }
    named.address = toWide(address);
    return named;
}

// Sets the timeouts and TLS versions that requests inherit from the session. The zero for name
// resolution means WinHTTP sets no time limit of its own on that step.
void configureSession(HINTERNET session) {
    ::WinHttpSetTimeouts(session, 0, kConnectTimeoutMs, kIdleTimeoutMs, kIdleTimeoutMs);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    // A system whose WinHTTP does not know TLS 1.3 refuses the whole mask, not just that one bit,
    // so TLS 1.2 is then asked for alone.
    if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
}

// Maps the three proxy states to access types: nullopt uses the system's setting, an empty string
// connects directly, and other text names the proxy. Returns null on failure, with the reason left
// to GetLastError.
HINTERNET openSession(const std::optional<std::wstring>& proxy) {
    HINTERNET session = nullptr;
    if (!proxy) {
        session = ::WinHttpOpen(L"launcher-service", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        // Windows versions before 8.1 do not know the automatic proxy type, so the open is tried
        // again with the older default type.
        if (session == nullptr) {
            session = ::WinHttpOpen(L"launcher-service", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        }
    } else if (proxy->empty()) {
        session = ::WinHttpOpen(L"launcher-service", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
        session = ::WinHttpOpen(L"launcher-service", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session != nullptr) {
        configureSession(session);
    }
    return session;
}

// The session for a proxy setting (see environmentProxy): the proxy is a property of the
// session, not of each request, as some WinHTTP implementations ignore a request's own proxy.
// Sessions stay open for the life of the process; WinHTTP handles are safe to use from many
// threads, and a process names only a few proxies.
HINTERNET sessionFor(const std::optional<std::wstring>& proxy) {
    static std::mutex guard;
    // The key is the optional itself, so "system setting" (nullopt) and "direct" (empty string)
    // get separate sessions. User names and passwords are not part of the key; exchange sets them
    // on each request handle, so callers with different credentials can share a session.
    static std::map<std::optional<std::wstring>, HINTERNET> sessions;
    // Held while the session is opened too, so two threads asking for the same new proxy cannot
    // both open one and leave a handle outside the map.
    std::lock_guard lock(guard);
    if (const auto found = sessions.find(proxy); found != sessions.end()) {
        return found->second;
    }
    HINTERNET session = openSession(proxy);
    // A failed open is not stored, so the next request for this proxy tries again.
    if (session != nullptr) {
        sessions.emplace(proxy, session);
    }
    return session;
}

// Reads a header of unknown length in two calls: the first, without a buffer, only reports the
// size. A missing header leaves that size at 0 and gives an empty string, so callers cannot tell
// it from an empty value.
std::wstring queryHeaderText(HINTERNET request, DWORD which) {
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                          WINHTTP_NO_HEADER_INDEX);
    if (bytes == 0) {
        return {};
    }
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                               WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    // The first call's size counts the terminating null and the successful second call's does not.
    // For "abc" they report 8 and 6 bytes, so the text is cut to 3 characters.
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

// Turns the raw block into name and value pairs in the order received. Names keep their case and
// repeated headers stay separate entries, so a lookup has to ignore case and expect duplicates.
std::vector<std::pair<std::string, std::string>> parseHeaders(const std::wstring& raw) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string text = toUtf8(raw);
    std::size_t start = text.find("\r\n");  // skips the status line
    while (start != std::string::npos && start + 2 < text.size()) {
        start += 2;
        const auto end = text.find("\r\n", start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Must come before the `continue` below; otherwise a line without a colon would be read
        // again from the wrong place. At the last line `end` is npos, which stops the loop.
        start = end;
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        out.emplace_back(line.substr(0, colon), value);
    }
    return out;
}

// The path without "." and ".." segments (RFC 3986, 5.2.4).
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 1;  // the path starts with "/"
    // The `<=` matters for a path that ends in "/": for "/a/" the last pass starts at 3, the size
    // of the path, and keeps an empty segment, which restores the final slash.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            // A path that ends in a dot segment names a directory, so an empty segment is kept for
            // its slash: "/a/b/.." becomes "/a/", not "/a".
            if (last) {
                kept.emplace_back();
            }
        } else if (segment == ".") {
            if (last) {
                kept.emplace_back();
            }
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

// The target of a redirect: `location` read against the URL that answered with it.
std::string resolveLocation(const std::string& base, const std::string& location) {
    // Only a Location that starts with a scheme as RFC 3986 spells it is absolute;
    // "/login?next=https://..." is a path.
    if (splitUrl(location, SchemeRule::rfc3986).hasScheme) {
        return location;
    }
    const UrlSplit split = splitUrl(base, SchemeRule::beforeSlashes);
    const std::string origin = base.substr(0, split.pathStart);
    // A location such as "//cdn/x" names a new host but takes the scheme from the base, so only
    // the text up to the scheme's colon is reused.
    if (location.starts_with("//")) {
        return base.substr(0, split.schemeEnd + 1) + location;
    }
    std::string basePath(split.path(base));
    std::string baseQuery;
    if (split.pathEnd < base.size() && base[split.pathEnd] == '?') {
        const auto hash = base.find('#', split.pathEnd);
        baseQuery = base.substr(
            split.pathEnd, hash == std::string::npos ? std::string::npos : hash - split.pathEnd);
    }
    if (basePath.empty() || basePath[0] != '/') {
        basePath.insert(0, "/");
    }
    // A fragment alone points into the same document, so the base's path and query are kept and
    // the fragment is dropped.
    if (location.empty() || location[0] == '#') {
        return origin + basePath + baseQuery;
    }
    if (location[0] == '?') {
        return origin + basePath + location;
    }
    // The query and fragment are split off first, so that dots and slashes inside them are not
    // treated as path segments.
    const auto tail = location.find_first_of("?#");
    const std::string path = location.substr(0, tail);
    const std::string rest = tail == std::string::npos ? std::string() : location.substr(tail);
    const std::string merged =
        path.starts_with("/") ? path : basePath.substr(0, basePath.rfind('/') + 1) + path;
    return origin + removeDotSegments(merged) + rest;
}

// The proxy's challenge answered with the user's own sign-in: the name and password from the
// proxy variable when it has them, else the logon session's credentials where the proxy takes
// Negotiate or NTLM. False when the proxy asks for nothing this can answer.
bool answerProxyChallenge(HINTERNET request, const std::optional<EnvironmentProxy>& proxy) {
    DWORD supported = 0;
    DWORD preferred = 0;
    DWORD target = 0;
    if (!::WinHttpQueryAuthSchemes(request, &supported, &preferred, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY) {
        return false;
    }
    const bool named = proxy && proxy->hasCredentials;
    // The strongest scheme the proxy offers; Basic and Digest need a name and password.
    for (const DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                               WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
        if ((supported & scheme) == 0) {
            continue;
        }
        const bool windowsLogon =
            scheme == WINHTTP_AUTH_SCHEME_NEGOTIATE || scheme == WINHTTP_AUTH_SCHEME_NTLM;
        // Without a name and password, a proxy offering NTLM and Basic is answered with NTLM. One
        // offering only Basic gets no answer, and the 407 goes to the caller as the reply.
        if (!named && !windowsLogon) {
            continue;
        }
        return ::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme,
                                       named ? proxy->user.c_str() : nullptr,
                                       named ? proxy->password.c_str() : nullptr, nullptr) != FALSE;
    }
    return false;
}

}  // namespace

// Tests a host and port against a comma-separated list. Entries are trimmed and compared in lower
// case, and blank ones are skipped. "example.com" and "*.example.com" both match "example.com" and
// "api.example.com", but not "badexample.com", because a longer host must end in a dot plus the
// entry.
bool noProxyMatches(std::string_view noProxy, std::string_view hostName, unsigned port) {
    const std::string host = toLowerAscii(hostName);
    const std::string list(noProxy);
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        std::string entry = toLowerAscii(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Moves on before the entry is examined, so the `continue` statements below cannot stall
        // the loop. One past the size ends it after the last entry.
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry.empty()) {
            continue;
        }
        if (entry == "*") {
            return true;
        }
        std::string entryHost = entry;
        // The text after a colon is a port only when that colon is the only one and there is no
        // "]". An IPv6 address such as "::1" is therefore compared whole. "example.com:8080"
        // applies to port 8080 alone.
        if (const auto colon = entry.rfind(':'); colon != std::string::npos &&
                                                 entry.find(']') == std::string::npos &&
                                                 entry.find(':') == colon) {
            entryHost = entry.substr(0, colon);
            if (entry.substr(colon + 1) != std::to_string(port)) {
                continue;
            }
        }
        if (entryHost.starts_with("*.")) {
            entryHost.erase(0, 1);
        }
        if (entryHost.starts_with(".")) {
            entryHost.erase(0, 1);
        }
        if (host == entryHost ||
            (host.size() > entryHost.size() && host.ends_with("." + entryHost))) {
            return true;
        }
    }
    return false;
}

// Calls onHead once, for the final reply and not for the redirects before it, then onBody for each
// piece read. Either callback may return false to stop early, which counts as success. An HTTP
// error status is also a success here: a failed Status means the exchange itself broke. bodyFailed
// may be null; it becomes true only if reading fails after onHead accepted the head.
Status exchange(const HttpRequest& original, const std::function<bool(const ReplyHead&)>& onHead,
                const std::function<bool(std::string_view)>& onBody, bool* bodyFailed) {
    if (bodyFailed != nullptr) {
        *bodyFailed = false;
    }
    // A copy, because following a redirect changes the URL and may change the method, headers and
    // body.
    HttpRequest request = original;
    // The method as error texts show it, with "GET" turned into "Get". It is built once, so a
    // later change from POST to GET leaves the label alone.
    const std::string label = [&] {
        std::string m = request.method;
        if (!m.empty()) {
            m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
            for (std::size_t i = 1; i < m.size(); ++i) {
                m[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[i])));
            }
        }
        return m;
    }();
    const auto failure = [&](const std::string& url, DWORD code) {
        return fail(label + " \"" + url + "\": " + winhttpError(code));
    };

    for (int redirects = 0;; ++redirects) {
        auto url = parseUrl(request.url);
        if (!url) {
            return fail(label + " \"" + request.url + "\": " + url.error().text);
        }
        const auto proxy = environmentProxy(*url);
        HINTERNET session =
            sessionFor(proxy ? std::optional<std::wstring>(proxy->address) : std::nullopt);
        if (session == nullptr) {
            return fail("HTTP client: " + winhttpError(::GetLastError()));
        }
        Handle connection(::WinHttpConnect(session, url->host.c_str(), url->port, 0));
        if (connection.value == nullptr) {
            return failure(request.url, ::GetLastError());
        }
        const std::wstring method = toWide(request.method);
        // Declared after `connection` so that it is destroyed first: the request handle closes
        // before the connection it came from. The `continue` of a redirect closes both in that
        // order.
        Handle handle(::WinHttpOpenRequest(connection.value, method.c_str(),
                                           url->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           url->https ? WINHTTP_FLAG_SECURE : 0));
        if (handle.value == nullptr) {
            return failure(request.url, ::GetLastError());
        }
        // Redirects are followed here, not by WinHTTP, so the Authorization rule can be kept.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(handle.value, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        std::wstring headerBlock;
        bool haveUserAgent = false;
        for (const auto& [name, value] : request.headers) {
            if (toLowerAscii(name) == "user-agent") {
                haveUserAgent = true;
            }
            // WinHTTP takes the extra headers as one string, in which CRLF separates one header
            // from the next.
            headerBlock += toWide(name) + L": " + toWide(value) + L"\r\n";
        }
        if (!haveUserAgent) {
            headerBlock += L"User-Agent: launcher-service\r\n";
        }
        // Points into request.body, which must stay unchanged until the loop below is done, since
        // the answer to a 407 sends the same bytes again.
        void* body = request.body.empty() ? WINHTTP_NO_REQUEST_DATA : request.body.data();
        const DWORD bodySize = static_cast<DWORD>(request.body.size());
        // A name and password written in the proxy variable are sent at once as Basic
        // credentials, as curl sends them.
        if (proxy && proxy->hasCredentials && !proxy->address.empty()) {
            ::WinHttpSetCredentials(handle.value, WINHTTP_AUTH_TARGET_PROXY,
                                    WINHTTP_AUTH_SCHEME_BASIC, proxy->user.c_str(),
                                    proxy->password.c_str(), nullptr);
        }
        DWORD status = 0;
        // A proxy that asks who is calling (407) is answered once with the user's own sign-in
        // and the request sent again; a second 407 is the reply.
        for (bool answered = false;;) {
            // The second send uses the same request handle because the credentials set by
            // answerProxyChallenge belong to it.
            if (!::WinHttpSendRequest(handle.value, headerBlock.c_str(),
                                      static_cast<DWORD>(headerBlock.size()), body, bodySize,
                                      bodySize, 0) ||
                !::WinHttpReceiveResponse(handle.value, nullptr)) {
                return failure(request.url, ::GetLastError());
            }
            DWORD size = sizeof status;
            ::WinHttpQueryHeaders(
                handle.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
            // `answered` is tested before answerProxyChallenge is called, so credentials are set
            // in reply to a challenge at most once for each URL. When the proxy cannot be
            // answered, the 407 goes on as an ordinary reply.
            if (status != HTTP_STATUS_PROXY_AUTH_REQ || answered ||
                !answerProxyChallenge(handle.value, proxy)) {
                break;
            }
            answered = true;
        }
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const std::wstring location = queryHeaderText(handle.value, WINHTTP_QUERY_LOCATION);
        // A redirect status without a Location has nowhere to go and is delivered as the reply.
        if (redirect && !location.empty()) {
            // `redirects` starts at 0, so it is 9 when the tenth redirect reply arrives, and 9 + 1
            // reaches the limit.
            if (redirects + 1 >= kMaxRedirects) {
                return fail(label + " \"" + request.url + "\": stopped after 10 redirects");
            }
            const std::string next = resolveLocation(request.url, toUtf8(location));
            auto nextUrl = parseUrl(next);
            if (!nextUrl) {
                return fail(label + " \"" + request.url + "\": " + nextUrl.error().text);
            }
            // Credentials go only to the origin they were meant for: the same scheme, host and
            // port as the URL that answered with the redirect.
            if (toLowerAscii(toUtf8(nextUrl->host)) != toLowerAscii(toUtf8(url->host)) ||
                nextUrl->port != url->port || nextUrl->https != url->https) {
                // Erased from the working copy for good: if a later redirect leads back to the
                // first origin, the header is not restored.
                std::erase_if(request.headers, [](const auto& header) {
                    return toLowerAscii(header.first) == "authorization";
                });
            }
            // These three turn a POST into a GET without a body, while HEAD stays HEAD. 307 and
            // 308 skip this block and repeat the same method and body at the new URL.
            if (status == 301 || status == 302 || status == 303) {
                if (request.method != "GET" && request.method != "HEAD") {
                    request.method = "GET";
                }
                request.body.clear();
            }
            request.url = next;
            continue;
        }

        ReplyHead head;
        head.status = static_cast<int>(status);
        head.finalUrl = request.url;
        head.headers = parseHeaders(queryHeaderText(handle.value, WINHTTP_QUERY_RAW_HEADERS_CRLF));
        // The body length to check against, with -1 for "not known", in which case the first read
        // of zero bytes is accepted as the end.
        std::int64_t announced = -1;
        for (const auto& [name, value] : head.headers) {
            if (toLowerAscii(name) == "content-length") {
                announced = std::atoll(value.c_str());
                head.contentLength = announced;
            }
        }
        // These replies carry no body even when they state a length. A HEAD reply with
        // "Content-Length: 500" keeps 500 in head.contentLength, but its empty body must not count
        // as cut off.
        if (request.method == "HEAD" || status == 204 || status == 304) {
            announced = -1;
        }
        std::int64_t received = 0;
        if (!onHead(head)) {
            return {};
        }
        // One 64 KiB buffer serves all reads, so the view given to onBody is valid only during
        // that call and must be copied to be kept.
        std::vector<char> buffer(1 << 16);
        for (;;) {
            DWORD got = 0;
            if (!::WinHttpReadData(handle.value, buffer.data(), static_cast<DWORD>(buffer.size()),
                                   &got)) {
                if (bodyFailed != nullptr) {
                    *bodyFailed = true;
                }
                return failure(request.url, ::GetLastError());
            }
            if (got == 0) {
                // A connection closed before the announced length is a cut-off body, which
                // WinHTTP may report as a normal end.
                if (announced >= 0 && received < announced) {
                    if (bodyFailed != nullptr) {
                        *bodyFailed = true;
                    }
                    // With 1000 bytes announced and 600 received, a read of zero bytes ends here
                    // instead of passing for a complete body.
                    return fail(label + " \"" + request.url + "\": unexpected EOF");
                }
                return {};
            }
            received += got;
            if (!onBody(std::string_view(buffer.data(), got))) {
                return {};
            }
        }
    }
}

}  // namespace win32

// Returns a response whenever a head arrived, whatever its status code. If the body then broke
// off, the part received is returned with bodyError set, so callers must check that field before
// relying on the body. An error result means no usable head was received.
Result<HttpResponse> httpRequest(const HttpRequest& request) {
    HttpResponse response;
    bool bodyFailed = false;
    Status status = win32::exchange(
        request,
        [&](const win32::ReplyHead& head) {
            response.status = head.status;
            response.headers = head.headers;
            return true;
        },
        [&](std::string_view piece) {
            // Appends without a size limit, so the whole body is held in memory; exchange can be
            // used directly to stream it.
            response.body.append(piece);
            return true;
        },
        &bodyFailed);
    if (!status) {
        if (bodyFailed) {
            // A reply came; what arrived of its body is kept with the reason it stopped.
            response.bodyError = status.error();
            return response;
        }
        return std::unexpected(status.error());
    }
    return response;
}

}  // namespace launcher::platform
