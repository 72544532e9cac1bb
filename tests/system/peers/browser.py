"""Plays the user's browser in sign-in tests: loads the authorization URL that the program handed
to the system URL handler (through the proxy, trusting the test CA), and calls the callback on
localhost:45210 with what the sign-in server answered."""

import http.client
import ssl
import threading
import time
import urllib.parse


def fetch(url, ca=None, proxy=None, timeout=30):
    """One GET without following redirects; returns (status, headers dict, body bytes)."""
    parts = urllib.parse.urlsplit(url.replace(" ", "%20"))
    target = parts.path + ("?" + parts.query if parts.query else "")
    if parts.scheme == "https":
        context = ssl.create_default_context(cafile=str(ca.cert)) if ca else ssl.create_default_context()
        if proxy is not None:
            conn = http.client.HTTPSConnection(*proxy.address, context=context, timeout=timeout)
            conn.set_tunnel(parts.hostname, parts.port or 443)
        else:
            conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=context,
                                               timeout=timeout)
    else:
        conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=timeout)
    try:
        conn.request("GET", target)
        reply = conn.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    finally:
        conn.close()


class Browser:
    """Watches the sandbox's URL-handler calls on a thread of its own. `mode` says what the user
    does once the sign-in server has redirected back:
      "code"      -- the callback with the code (the normal sign-in)
      "no-code"   -- the callback without a code (the user denied access)
      "favicon"   -- first another path on the callback server, then the callback with the code
      "burst"     -- the callback with the code on CALLBACKS_AT_ONCE connections at once (tabs
                     restored, a reload, a browser's own retry); `sent`, when given, is set once
                     every one of them has been sent and before any reply is read
    """

    CALLBACKS_AT_ONCE = 8

    def __init__(self, sandbox, ca, proxy, mode="code", timeout=60, sent=None):
        self.sandbox, self.ca, self.proxy, self.mode = sandbox, ca, proxy, mode
        self.sent = sent
        self.opened = []  # URLs the program asked the browser to open
        # (status, body text) the callback server answered, in order; None for a connection the
        # server closed without a reply (in "burst", once the sign-in is over)
        self.pages = []
        self.errors = []
        self._stop = False
        self._thread = threading.Thread(target=self._run, args=(timeout,), daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True
        self._thread.join(timeout=5)

    def _run(self, timeout):
        deadline = time.monotonic() + timeout
        while not self._stop and time.monotonic() < deadline:
            calls = self.sandbox.url_handler_calls()
            if calls:
                try:
                    self._sign_in(calls[0][0])
                except Exception as error:  # reported by the test through `errors`
                    self.errors.append(repr(error))
                return
            time.sleep(0.05)

    def _callback(self, path_and_query):
        status, _, body = fetch("http://localhost:45210" + path_and_query)
        self.pages.append((status, body.decode()))

    def _callbacks_at_once(self, path_and_query):
        connections = [http.client.HTTPConnection("localhost", 45210, timeout=30)
                       for _ in range(self.CALLBACKS_AT_ONCE)]
        try:
            for conn in connections:
                conn.request("GET", path_and_query)
            if self.sent is not None:
                self.sent.set()
            for conn in connections:
                try:
                    reply = conn.getresponse()
                    self.pages.append((reply.status, reply.read().decode()))
                except (http.client.HTTPException, ConnectionError):
                    self.pages.append(None)
        finally:
            for conn in connections:
                conn.close()

    def _sign_in(self, url):
        self.opened.append(url)
        status, _, body = fetch(url, self.ca, self.proxy)
        if status != 200:
            self.errors.append(f"login page answered {status}: {body[:200]!r}")
            return
        status, headers, body = fetch(url + "&user=tester", self.ca, self.proxy)
        if status != 302:
            self.errors.append(f"authorization page answered {status}: {body[:200]!r}")
            return
        location = urllib.parse.urlsplit(headers["location"])
        if self.mode == "favicon":
            self._callback("/favicon.ico")
        if self.mode == "no-code":
            self._callback(location.path + "?error=access_denied")
        elif self.mode == "burst":
            self._callbacks_at_once(location.path + "?" + location.query)
        else:
            self._callback(location.path + "?" + location.query)
