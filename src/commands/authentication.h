// Browser sign-in: the OAuth 2.0 authorization-code flow with PKCE (S256) in the user's default
// browser, with the redirect received on a small HTTP server on loopback port 45210.
// The token is a secret: it is never printed, logged or shown.
// Blocking (the browser, a loopback server, HTTP); at most one sign-in a process.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

// Asks the user's consent, opens the authorization page in the browser and serves the callback
// until the browser comes back (no time limit). Success means the callback was handled, and
// holds the access token it got: empty when none came. Blocking; at most one sign-in per
// process.
Result<std::string> AuthorizeUser(const std::string& toolName);

// Exchanges the authorization code for the access token at the token endpoint. Blocking.
Result<std::string> getAccessToken(const std::string& codeVerifier, const std::string& code);

// The access token of a token endpoint reply body. A body that does not decode is reported on
// standard output and in the log without any of its bytes.
Result<std::string> readTokenReply(std::string_view body);

struct Pkce {
    std::string verifier;   // 43 characters of base64url
    std::string challenge;  // base64url of the verifier's SHA-256
};
Result<Pkce> makePkce();

// base64url (RFC 4648) without padding.
std::string base64Url(std::string_view bytes);

// The authorization URL handed to the browser, spaces of the scope left plain.
std::string authorizationURL(const std::string& challenge);

// The form body of the token request.
std::string tokenRequestBody(const std::string& code, const std::string& verifier);

}  // namespace launcher
