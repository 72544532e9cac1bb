"""A small web server for tests: TLS (or plain) HTTP/1.1, routes by host name and path, records
every request."""

import dataclasses
import http.server
import json
import socketserver
import threading
import time
import urllib.parse


@dataclasses.dataclass
class Request:
    method: str
    host: str  # Host header without the port
    path: str  # without the query
    query: dict  # name -> list of values
    target: str  # the request target as sent
    headers: dict  # lower-case name -> value
    body: bytes


@dataclasses.dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: dict = dataclasses.field(default_factory=dict)
    # Send the full Content-Length but close the connection after this many body bytes.
    cut_after: int = None
    # Send the body in `chunks` pieces with this many seconds between them (a slow peer).
    pause: float = 0.0
    chunks: int = 1

    @staticmethod
    def json(value, status=200):
        return Reply(status, json.dumps(value).encode(), {"Content-Type": "application/json"})

    @staticmethod
    def text(text, status=200):
        return Reply(status, text.encode(), {"Content-Type": "text/plain"})

    @staticmethod
    def redirect(location, status=302):
        return Reply(status, b"", {"Location": location})


class WebPeer:
    """Serves on 127.0.0.1 at an ephemeral port. Routes: (host or "*", path) -> handler(Request)
    returning a Reply. Unknown routes get 404."""

    def __init__(self, tls_context=None, port=0, host="127.0.0.1"):
        self.requests = []
        self._routes = {}
        self._lock = threading.Lock()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                if tls_context is not None:
                    self.request = tls_context.wrap_socket(self.request, server_side=True)
                super().setup()

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                target = self.path
                authority = self.headers.get("Host") or ""
                parts = urllib.parse.urlsplit(target)
                if parts.scheme and parts.netloc:
                    # The absolute form, which every server must accept (Wine's WinHTTP sends it
                    # inside a proxy tunnel): recorded in the origin form a server routes by.
                    authority = parts.netloc
                    target = urllib.parse.urlunsplit(("", "", parts.path, parts.query, ""))
                host = authority.rsplit(":", 1)[0]
                if host.startswith("[") or host.count(":") > 1:
                    host = authority
                request = Request(self.command, host, parts.path,
                                  urllib.parse.parse_qs(parts.query, keep_blank_values=True),
                                  target, {k.lower(): v for k, v in self.headers.items()}, body)
                with peer._lock:
                    peer.requests.append(request)
                    handler = peer._routes.get((host, parts.path)) or peer._routes.get(("*", parts.path))
                reply = handler(request) if handler else Reply.text("not found\n", 404)
                self.send_response(reply.status)
                headers = dict(reply.headers)
                headers.setdefault("Content-Length", str(len(reply.body)))
                for name, value in headers.items():
                    self.send_header(name, value)
                if reply.cut_after is not None:
                    self.send_header("Connection", "close")
                self.end_headers()
                if self.command == "HEAD":
                    return
                if reply.cut_after is not None:
                    self.wfile.write(reply.body[:reply.cut_after])
                    self.wfile.flush()
                    time.sleep(0.2)
                    self.close_connection = True
                    return
                view = memoryview(reply.body)
                step = max(1, -(-len(view) // reply.chunks)) if reply.chunks > 1 else 1 << 20
                for start in range(0, len(view), step):
                    if start and reply.pause:
                        self.wfile.flush()
                        time.sleep(reply.pause)
                    self.wfile.write(view[start:start + step])

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _serve

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass  # a client that hangs up or fails the TLS handshake is no test failure

        self._server = Server((host, port), Handler)
        self.address = self._server.server_address[:2]
        self.port = self.address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def route(self, host, path, handler):
        """handler: a Reply (served every time) or a function Request -> Reply."""
        if isinstance(handler, Reply):
            fixed = handler
            handler = lambda request: fixed  # noqa: E731
        with self._lock:
            self._routes[(host, path)] = handler

    def requests_to(self, host=None, path=None):
        with self._lock:
            return [r for r in self.requests
                    if (host is None or r.host == host) and (path is None or r.path == path)]

    def close(self):
        self._server.shutdown()
        self._server.server_close()
