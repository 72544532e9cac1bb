"""The sign-in server: an OAuth 2.0 authorization server for the authorization-code flow with
PKCE (S256), checking the client ID, the redirect URI and the verifier as a real one does."""

import base64
import hashlib
import secrets
import threading
import urllib.parse

from .web import Reply

CLIENT_ID = "gearloft"
REDIRECT_URI = "http://localhost:45210/veltrane-gearloft/oidc/callback"
AUTHORIZE_PATH = "/as/authorization.oauth2"
TOKEN_PATH = "/as/token.oauth2"
GATE_PATIENCE = 30.0


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class SignInServer:
    """Installs its two endpoints on a WebPeer under `host`. A GET of the authorization address
    answers the login page; the same address with "&user=<name>" added (the submitted login)
    redirects to the redirect URI with a code. `token_reply`, when set, replaces
    the token endpoint's answer (e.g. Reply.json({"error": "x"}, 400)). `token_gate`, when set
    (a threading.Event), holds each answer of the token endpoint until it is set."""

    def __init__(self, web, host="login.veltrane.example"):
        self.host = host
        self.token = "tok-" + secrets.token_urlsafe(24)
        self.token_reply = None
        self.token_gate = None
        self.codes = {}  # code -> challenge
        self.authorize_errors = []
        self.token_errors = []
        self.issued = []  # tokens handed out
        self._lock = threading.Lock()
        web.route(host, AUTHORIZE_PATH, self._authorize)
        web.route(host, TOKEN_PATH, self._token)

    def _authorize(self, request):
        q = {k: v[0] for k, v in request.query.items()}
        problems = []
        if q.get("client_id") != CLIENT_ID:
            problems.append("client_id")
        if q.get("redirect_uri") != REDIRECT_URI:
            problems.append("redirect_uri")
        if q.get("response_type") != "code":
            problems.append("response_type")
        if q.get("code_challenge_method") != "S256":
            problems.append("code_challenge_method")
        challenge = q.get("code_challenge", "")
        if len(challenge) != 43:
            problems.append("code_challenge")
        if q.get("scope") != "openid profile email":
            problems.append("scope")
        if problems:
            with self._lock:
                self.authorize_errors.append(problems)
            return Reply.json({"error": "invalid_request", "fields": problems}, 400)
        if "user" not in q:
            # The login page; signing in on it comes back to this address with the user's name.
            return Reply(200, b"<html><form><input name=user></form></html>",
                         {"Content-Type": "text/html"})
        code = secrets.token_urlsafe(16)
        with self._lock:
            self.codes[code] = challenge
        return Reply.redirect(REDIRECT_URI + "?" + urllib.parse.urlencode({"code": code}))

    def _token(self, request):
        if self.token_gate is not None:
            # A bound against a hang, not a measure: the holder sets it at once.
            self.token_gate.wait(GATE_PATIENCE)
        if self.token_reply is not None:
            return self.token_reply
        form = {k: v[0] for k, v in urllib.parse.parse_qs(request.body.decode(),
                                                          keep_blank_values=True).items()}
        problems = []
        if request.method != "POST":
            problems.append("method")
        if request.headers.get("content-type") != "application/x-www-form-urlencoded":
            problems.append("content-type")
        if form.get("grant_type") != "authorization_code":
            problems.append("grant_type")
        if form.get("client_id") != CLIENT_ID:
            problems.append("client_id")
        if form.get("redirect_uri") != REDIRECT_URI:
            problems.append("redirect_uri")
        with self._lock:
            challenge = self.codes.pop(form.get("code", ""), None)
        if challenge is None:
            problems.append("code")
        elif s256(form.get("code_verifier", "")) != challenge:
            problems.append("code_verifier")
        if problems:
            with self._lock:
                self.token_errors.append(problems)
            return Reply.json({"error": "invalid_grant", "fields": problems}, 400)
        with self._lock:
            self.issued.append(self.token)
        return Reply.json({"access_token": self.token, "token_type": "Bearer", "expires_in": 7199})
