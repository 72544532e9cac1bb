"""Local web peers for the system tests: a test CA made with openssl, TLS web servers that route
by host name and path, a CONNECT proxy that sends every host to one local server, and the sign-in
server of the browser sign-in.

Typical use:

    ca = peers.TestCA(tmp_path)                       # test CA, trusted via SSL_CERT_FILE
    web = peers.WebPeer(ca.server_context())          # one TLS server for every host
    web.route("updates.veltrane.example", "/api/v1/tools/", lambda req: peers.Reply.json([...]))
    proxy = peers.ConnectProxy(web.address)           # HTTPS_PROXY=proxy.url
    env = {**ca.env(), **proxy.env()}

or all three at once, pointed at by a sandbox's environment:

    site = peers.ProxiedSite(sandbox, tmp_path / "ca")
    site.web.route(...)
"""

from .browser import Browser, fetch
from .ca import TestCA
from .proxy import ConnectProxy
from .signin import SignInServer
from .site import ProxiedSite
from .web import Reply, Request, WebPeer

__all__ = ["Browser", "fetch", "TestCA", "ConnectProxy", "ProxiedSite", "SignInServer", "Reply", "Request", "WebPeer"]
