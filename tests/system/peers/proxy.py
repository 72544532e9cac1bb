"""An HTTP CONNECT proxy that sends every tunnel to one local address, whatever host is asked."""

import base64
import socket
import threading


class ConnectProxy:
    """Listens on 127.0.0.1; `connects` records each requested "host:port" in order.

    With `credentials` ("user", "password") the proxy demands Basic proxy authentication: a
    request without the matching Proxy-Authorization is answered 407 with a Basic challenge, and
    `authorizations` records the Proxy-Authorization value of every request ("" when absent).
    With `forward_plain` it also serves plain HTTP as a proxy does (a request with an absolute
    target is sent on to `target` as it came, without its Proxy-Authorization); otherwise such
    a request is refused with 405."""

    def __init__(self, target, credentials=None, forward_plain=False):
        self.target = target  # (ip, port) every tunnel goes to
        self.connects = []
        self.authorizations = []
        self._expected = None
        self._forward_plain = forward_plain
        if credentials is not None:
            token = base64.b64encode(":".join(credentials).encode("utf-8")).decode("ascii")
            self._expected = "Basic " + token
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.address = self._listener.getsockname()
        self.url = f"http://127.0.0.1:{self.address[1]}"
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def env(self, userinfo="", scheme="https"):
        """Environment that sends the program's requests of `scheme` through this proxy;
        `userinfo` ("user:password", percent-encoded) is written into the URL before an "@"."""
        url = self.url if not userinfo else self.url.replace("://", f"://{userinfo}@", 1)
        name = f"{scheme.upper()}_PROXY"
        return {name: url, name.lower(): url, "NO_PROXY": "", "no_proxy": ""}

    def requested_hosts(self):
        with self._lock:
            return [c.rsplit(":", 1)[0] for c in self.connects]

    def close(self):
        self._closed = True
        self._listener.close()

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        head = b""
        try:
            while True:
                while b"\r\n\r\n" not in head:
                    chunk = client.recv(4096)
                    if not chunk:
                        client.close()
                        return
                    head += chunk
                request, head = head.split(b"\r\n\r\n", 1)
                lines = request.decode("latin-1").split("\r\n")
                method, authority, _ = lines[0].split(" ", 2)
                if method != "CONNECT" and not self._forward_plain:
                    client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    client.close()
                    return
                authorization = ""
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "proxy-authorization":
                        authorization = value.strip()
                with self._lock:
                    self.authorizations.append(authorization)
                if self._expected is None or authorization == self._expected:
                    break
                # The connection stays open for the answer, as a real proxy keeps it.
                client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                               b"Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                               b"Content-Length: 0\r\n\r\n")
            upstream = socket.create_connection(self.target)
            if method == "CONNECT":
                with self._lock:
                    self.connects.append(authority)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                kept = [line for line in lines
                        if line.partition(":")[0].strip().lower() != "proxy-authorization"]
                upstream.sendall("\r\n".join(kept).encode("latin-1") + b"\r\n\r\n")
            if head:
                upstream.sendall(head)
        except OSError:
            client.close()
            return
        threading.Thread(target=_pipe, args=(upstream, client), daemon=True).start()
        _pipe(client, upstream)


def _pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
