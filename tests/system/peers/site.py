"""One TLS web peer as the program meets it on a user's machine: trusted through a test CA and
reached through a CONNECT proxy, both named in the sandbox's environment."""

from .ca import TestCA
from .proxy import ConnectProxy
from .web import WebPeer


class ProxiedSite:
    def __init__(self, sandbox, folder):
        self.ca = TestCA(folder)
        self.web = WebPeer(self.ca.server_context())
        self.proxy = ConnectProxy(self.web.address)
        sandbox.env.update(self.ca.env())
        sandbox.env.update(self.proxy.env())

    def close(self):
        self.proxy.close()
        self.web.close()
