"""The CORS policy as a real browser applies it: a page of the allowed origin reads and writes
through the API; a page of another origin can neither read replies nor change anything."""

import http.server
import json
import queue
import subprocess
import threading

import pytest

from api_client import call, register
from required_tools import require_tool

ALPHA = "com.vtn.alpha"


@pytest.fixture(autouse=True)
def chromium():
    """The browser; missing, the tests are skipped (or fail where every tool is required)."""
    return require_tool("chromium", "scripts/install-deps.sh")


# Runs in the page; every step reports one line to the page's own server.
PAGE_SCRIPT = """
const api = "http://127.0.0.1:%(port)d/gearloft-service";
async function report(step, outcome) {
  await fetch("/result", {method: "POST", body: JSON.stringify({step, outcome})});
}
async function attempt(step, action) {
  try { await report(step, await action()); } catch (e) { await report(step, "blocked"); }
}
(async () => {
  await attempt("read", async () => (await fetch(api + "/register/allTools")).text());
  await attempt("register", async () => {
    const reply = await fetch(api + "/register", {method: "PUT",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify({request: "registerToolPort",
                              requestingToolFeatureID: "%(tool)s", port: "%(tool_port)s"})});
    return reply.status + " " + (await reply.text());
  });
  // A simple request needs no preflight: the browser sends it and only hides the reply.
  await attempt("simple-save", async () => {
    const reply = await fetch(api + "/state/%(tool)s", {method: "POST", mode: "no-cors",
        headers: {"Content-Type": "text/plain"},
        body: JSON.stringify({request: "save", currentState: {state: "s", payload: "p"}})});
    return reply.type === "opaque" ? "opaque" : reply.status + " " + (await reply.text());
  });
  await report("done", "");
})();
"""


class PageServer:
    """Serves the test page on its own loopback port (its own origin) and collects reports."""

    def __init__(self, script: str):
        reports = self.reports = queue.Queue()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                page = f"<!doctype html><html><body><script>{script}</script></body></html>"
                data = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                reports.put(json.loads(self.rfile.read(length)))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def run_page(sandbox, page: PageServer, timeout: float = 90.0) -> dict:
    profile = sandbox.root / f"chromium-profile-{page.server.server_address[1]}"
    browser = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         f"--user-data-dir={profile}", page.origin + "/"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    outcomes = {}
    try:
        while "done" not in outcomes:
            entry = page.reports.get(timeout=timeout)
            outcomes[entry["step"]] = entry["outcome"]
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=20)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
    return outcomes


@pytest.fixture
def pages():
    made = []

    def make(service_port, tool, tool_port):
        page = PageServer(PAGE_SCRIPT % {"port": service_port, "tool": tool,
                                         "tool_port": tool_port})
        made.append(page)
        return page

    yield make
    for page in made:
        page.close()


def test_allowed_origin_reads_and_writes_another_origin_does_neither(sandbox, pages):
    sandbox.install_tool(ALPHA, "1.0")
    sandbox.install_tool("com.vtn.beta", "1.0")
    # The allowed page's origin must be known before the service starts.
    port = 60000
    allowed = pages(port, "com.vtn.beta", "7002")
    sandbox.env["ORIGIN_ALLOWED"] = allowed.origin
    with sandbox.start_service() as service:
        assert service.port == port
        register(sandbox, ALPHA, "7001")

        other = pages(port, ALPHA, "7009")
        outcomes = run_page(sandbox, other)
        assert outcomes["read"] == "blocked"
        assert outcomes["register"] == "blocked"
        assert outcomes["simple-save"] == "opaque"
        # Nothing changed: the registration stands and no state was saved.
        assert json.loads(call(sandbox, "GET", "/gearloft-service/register/allTools")[2]) == [
            {"request": "registerToolPort", "requestingToolFeatureID": ALPHA, "port": "7001"}]
        assert not (sandbox.tool_workspace / ALPHA / "state.json").exists()

        outcomes = run_page(sandbox, allowed)
        assert json.loads(outcomes["read"]) == [
            {"request": "registerToolPort", "requestingToolFeatureID": ALPHA, "port": "7001"}]
        assert outcomes["register"] == (
            '200 {"response":"registerToolPort","message":"SUCCESSFUL"}\n')
        assert outcomes["simple-save"] == "opaque"
        assert (sandbox.tool_workspace / "com.vtn.beta" / "state.json").exists()
