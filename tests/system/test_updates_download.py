"""The download as the companion launcher runs it: `-gearloft.service "downloadTool <id>[:<ver>]"`.
The update site, the hosting service (metadata and file) and the sign-in server are local TLS
servers reached through a CONNECT proxy and trusted through a test CA; the test plays the browser
from the URL that the program hands to the system URL handler. Installers are small programs that
leave a marker and exit with a chosen code: shell scripts for the Linux build, a program signed by
a publisher of the test CA for the Windows build under Wine (which starts signed installers
only)."""

import hashlib
import json
import os
import re
import socket
import stat
import threading

import pytest

import peers
import wine_prefix

APP_ID = "Veltrane.Gearloft.Launcher.Service"
SITE = "updates.veltrane.example"
SITE_PATH = "/api/v1/tools/"
FILES = "files.veltrane.example"
ARTIFACTS = "artifacts.veltrane.internal"
DOWNLOAD_URL = f"https://{FILES}/files/setup.exe/download?b=2&a=x%20y"
TRANSFER_TARGET = "/files/setup.exe/download?a=x+y&b=2&noredirect=true"
METADATA_TARGET = "/files/setup.exe?b=2&a=x%20y"


def toast(title, message):
    return {"event": "toast", "appId": APP_ID, "title": title, "message": message, "actions": []}


def installer(exit_code, marker):
    """A shell-script installer that leaves a marker file and exits with the code."""
    return f"#!/bin/sh\necho ran >> '{marker}'\nexit {exit_code}\n".encode()


def signed_installer(ca, folder):
    """The installer program for Windows, signed by a code-signing certificate of the CA. Its
    marker and exit code come from its environment (see World.make_installer)."""
    signed = folder / "signed-installer.exe"
    if not signed.exists():
        ca.sign(wine_prefix.helper("installer.exe"), signed)
    return signed.read_bytes()


def catalogue(url=DOWNLOAD_URL, filetype="exe"):
    downloads = [{"os": "windows", "filetype": filetype, "url": url}]
    return [{"featureId": "com.vtn.alpha", "name": "Alpha Tool", "versions": {
        "2.0": {"version": "2.0", "versionNumeric": 20, "DownloadURLs": downloads},
        "1.0": {"version": "1.0", "versionNumeric": 10, "DownloadURLs": [
            {"os": "windows", "filetype": "msi", "url": f"https://{FILES}/files/old.msi/download"}]},
        "3.0": {"version": "3.0", "versionNumeric": 30, "DownloadURLs": [
            {"os": "linux", "filetype": "exe", "url": "https://x/linux"}]},
    }}]


class World:
    """Every web peer of a download, and the sandbox pointed at them."""

    def __init__(self, sandbox, folder):
        self.sandbox = sandbox
        self.site = peers.ProxiedSite(sandbox, folder / "ca")
        self.ca, self.web, self.proxy = self.site.ca, self.site.web, self.site.proxy
        self.signin = peers.SignInServer(self.web)
        self.folder = folder
        self.marker = folder / "installer-ran"
        self.installer = self.make_installer(0)
        self.metadata = None  # None: the md5 of the installer
        self.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue()))
        self.web.route(FILES, "/files/setup.exe/download", self._file)
        self.web.route(FILES, "/files/setup.exe", self._metadata)
        # The companion launcher's folder exists wherever it is installed; the download adds
        # only the Tools folder inside it.
        sandbox.gearloft_user_folder.mkdir(parents=True, exist_ok=True)
        self.browser = None

    def make_installer(self, exit_code):
        """The bytes of an installer that leaves the marker and exits with the code. Under Wine
        it is the same signed program for every code, told what to do by the service's
        environment, which it inherits."""
        if not self.sandbox.wine:
            return installer(exit_code, self.marker)
        self.sandbox.env["LAUNCHER_TEST_INSTALLER_MARKER"] = str(self.marker)
        self.sandbox.env["LAUNCHER_TEST_INSTALLER_EXIT"] = str(exit_code)
        return signed_installer(self.ca, self.folder)

    def _authorized(self, request):
        return request.headers.get("authorization") == "Bearer " + self.signin.token

    def _file(self, request):
        if not self._authorized(request):
            return peers.Reply.json({"error": "unauthorized"}, 401)
        return peers.Reply(200, self.installer, {"Content-Type": "application/octet-stream"})

    def _metadata(self, request):
        if not self._authorized(request):
            return peers.Reply.json({"error": "unauthorized"}, 401)
        md5 = hashlib.md5(self.installer).hexdigest() if self.metadata is None else self.metadata
        return peers.Reply.json({"self": "s", "id": "1", "name": "setup.exe", "size": len(self.installer),
                                 "md5": md5, "isExportControlled": False})

    def play_browser(self, mode="code", sent=None):
        self.browser = peers.Browser(self.sandbox, self.ca, self.proxy, mode, sent=sent)
        return self.browser

    def download(self, operand="com.vtn.alpha", extra=""):
        result = self.sandbox.run("-gearloft.service", f"downloadTool {operand} {extra}".strip(),
                                  timeout=120)
        if self.browser:
            self.browser.close()
            assert self.browser.errors == []
        return result

    def secrets_leaked(self, result):
        """Places the token must never reach."""
        token = self.signin.token
        texts = [result.stdout, result.stderr, self.sandbox.journal_file.read_text()
                 if self.sandbox.journal_file.exists() else ""]
        texts += [json.dumps(e) for e in self.sandbox.log_entries()]
        return [t for t in texts if token in t]

    def token_pieces_shown(self, result):
        """Every piece of eight characters of the token found on standard output, standard error,
        the desktop journal or in any log file: a reply cut off part-way must not show even the
        part of the token that arrived."""
        token = self.signin.token
        texts = [result.stdout, result.stderr, self.sandbox.journal_file.read_text()
                 if self.sandbox.journal_file.exists() else ""]
        if self.sandbox.log_folder.exists():
            texts += [p.read_text(errors="replace") for p in self.sandbox.log_folder.iterdir()]
        pieces = {token[i:i + 8] for i in range(len(token) - 7)}
        return sorted(piece for piece in pieces if any(piece in text for text in texts))

    def close(self):
        self.site.close()


@pytest.fixture
def world(sandbox, tmp_path):
    w = World(sandbox, tmp_path)
    yield w
    w.close()


def tools_folder(sandbox):
    return sandbox.gearloft_user_folder / "Tools"


def saved_installer(sandbox):
    """Where the download stores the installer, as the program names it."""
    return sandbox.native(tools_folder(sandbox) / "setup.exe")


def test_first_download_signs_in_transfers_and_runs_the_installer(sandbox, world):
    browser = world.play_browser()
    result = world.download()
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        f"Download started of Latest version of the tool using downloadURL:  {DOWNLOAD_URL}\n"
        "Authentication is completed successfully.\n"
        f"Start the tool installation process of file: {saved_installer(sandbox)}\n")
    assert browser.pages == [(200, "Success: Log in successfull. Download of your tool started. "
                                   "Close this tab and continue\n")]
    # The authorization URL reaches the browser with the scope's plain spaces.
    assert "&scope=openid profile email&" in browser.opened[0]
    assert world.signin.authorize_errors == [] and world.signin.token_errors == []
    assert world.signin.issued == [world.signin.token]
    # The transfer carries the re-encoded, sorted query and the token; the metadata asked first.
    files = world.web.requests_to(FILES)
    assert [r.target for r in files] == [METADATA_TARGET, TRANSFER_TARGET]
    saved = tools_folder(sandbox) / "setup.exe"
    assert saved.read_bytes() == world.installer
    if not sandbox.wine:  # runnable: Windows files have no such bits
        assert stat.S_IMODE(saved.stat().st_mode) == 0o755
    assert world.marker.read_text() == "ran\n"
    assert sandbox.dialogs()[0]["title"] == "Veltrane Maker Hub"
    assert sandbox.dialogs()[0]["text"] == (
        "Dear user, authentication is required to download Alpha Tool. Do you want to open the "
        "default browser for the login page?")
    assert sandbox.toasts() == [toast("Alpha Tool", "Starting download the tool: Alpha Tool"),
                                toast("Alpha Tool", "Finished downloading the tool: Alpha Tool")]
    assert world.secrets_leaked(result) == []


def test_callbacks_at_once_exchange_the_code_once(sandbox, world):
    # The token endpoint answers only once every callback is on its way, so that all of them
    # reach the callback server while the first is still being exchanged.
    sent = threading.Event()
    world.signin.token_gate = sent
    browser = world.play_browser("burst", sent)
    result = world.download()
    assert result.returncode == 0, result.stderr
    exchanges = world.web.requests_to(world.signin.host, peers.signin.TOKEN_PATH)
    assert len(exchanges) == 1
    assert world.signin.token_errors == [] and world.signin.issued == [world.signin.token]
    # Each callback answered before the server stopped gets the page of the finished sign-in.
    finished = (200, "Success: Log in successfull. Download of your tool started. "
                     "Close this tab and continue\n")
    assert finished in browser.pages
    assert set(browser.pages) <= {finished, None}, browser.pages
    assert world.marker.read_text() == "ran\n"


@pytest.mark.parametrize("metadata, transferred", [
    (None, False),  # the file at the destination matches: reused
    ("UPPER", True),  # the service writes the digest in upper case: no match
    ("", True),  # metadata without md5
], ids=["matching", "upper case", "no md5"])
def test_earlier_download_is_reused_only_when_the_checksums_match(sandbox, world, metadata,
                                                                   transferred):
    tools_folder(sandbox).mkdir(parents=True)
    (tools_folder(sandbox) / "setup.exe").write_bytes(world.installer)
    (tools_folder(sandbox) / "setup.exe").chmod(0o755)
    if metadata == "UPPER":
        world.metadata = hashlib.md5(world.installer).hexdigest().upper()
    elif metadata == "":
        world.web.route(FILES, "/files/setup.exe", peers.Reply.json({"name": "setup.exe"}))
    world.play_browser()
    result = world.download()
    found = "Found tool installer in Tool download location.\n" in result.stdout
    assert found is not transferred
    targets = [r.target for r in world.web.requests_to(FILES)]
    assert (TRANSFER_TARGET in targets) is transferred
    assert world.marker.read_text() == "ran\n"
    local = hashlib.md5(world.installer).hexdigest()
    assert f"Downloaded file MD5 Checksum is: {local}" in sandbox.log_messages("info")


@pytest.mark.parametrize("exit_code, stdout_tail, toasts, logged", [
    (2, "Tool installation process interrupted by the user.\n",
     [toast("Alpha Tool", "Tool installation cancelled by the user.")], None),
    (1, "Tool installation process interrupted by the user.\n",
     [toast("Alpha Tool", "Tool installation cancelled by the user.")], None),
    (3, "exit status 3\n",
     [toast("Error", "Not able to launch the tool Alpha Tool installation wizard")],
     "Failed to launch the tool installation: exit status 3"),
])
def test_installer_outcomes(sandbox, world, exit_code, stdout_tail, toasts, logged):
    world.installer = world.make_installer(exit_code)
    world.play_browser()
    result = world.download()
    assert result.stdout.endswith(
        f"Start the tool installation process of file: {saved_installer(sandbox)}\n"
        + stdout_tail)
    assert sandbox.toasts()[2:] == toasts
    errors = sandbox.log_messages("error")
    assert (logged in errors) if logged else errors == []


@pytest.mark.parametrize("failure", ["cut off", "status 500"])
def test_failed_transfer_is_incomplete_and_runs_nothing(sandbox, world, failure):
    # An earlier file that failed the checksum stays as it was and is not run either.
    tools_folder(sandbox).mkdir(parents=True)
    (tools_folder(sandbox) / "setup.exe").write_bytes(b"#!/bin/sh\necho old >> marker\n")
    world.metadata = "0" * 32
    if failure == "cut off":
        world._file = lambda request: peers.Reply(200, b"\0" * 50000, cut_after=5000)
    else:
        world._file = lambda request: peers.Reply.json({"error": "boom"}, 500)
    world.web.route(FILES, "/files/setup.exe/download", lambda request: world._file(request))
    world.play_browser()
    result = world.download()
    assert result.returncode == 0
    assert (tools_folder(sandbox) / "setup.exe").read_bytes() == b"#!/bin/sh\necho old >> marker\n"
    assert not world.marker.exists()
    assert sorted(os.listdir(tools_folder(sandbox))) == ["setup.exe"]
    assert "Downloading of toolAlpha Tool is incomplete" in sandbox.log_messages("error")
    assert sandbox.toasts()[1:] == [
        toast("Alpha Tool", "Selected tool FeatureID not found on this operating system."),
        toast("Error", "Not able to launch the tool Alpha Tool installation wizard"),
    ]
    assert "Start the tool installation process of file: \n" in result.stdout


def test_slow_transfer_prints_its_progress(sandbox, world):
    if not sandbox.wine:
        # Padding after the script's exit line keeps it a valid installer.
        world.installer = installer(0, world.marker) + b"#" * 4000
    world.web.route(FILES, "/files/setup.exe/download",
                    lambda request: peers.Reply(200, world.installer, chunks=4, pause=0.6))
    world.play_browser()
    result = world.download()
    progress = [line for line in result.stdout.splitlines() if line.endswith("% completed")]
    assert progress, result.stdout
    assert all(re.fullmatch(r"\d{1,3}\.\d\d% completed", line) for line in progress)
    assert world.marker.read_text() == "ran\n"


def test_internal_artifact_host_needs_no_sign_in(sandbox, world):
    url = f"https://{ARTIFACTS}/repo/tool-setup.exe"
    world.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue(url)))
    world.web.route(ARTIFACTS, "/repo/tool-setup.exe", peers.Reply(200, world.installer))
    result = world.download("com.vtn.alpha:2.0")
    assert result.stdout.startswith(
        f"Download of 2.0 version started for feature ID using downloadURL: {url}\n")
    assert sandbox.dialogs() == [] and sandbox.url_handler_calls() == []
    [request] = world.web.requests_to(ARTIFACTS)
    assert request.target == "/repo/tool-setup.exe"
    assert "authorization" not in request.headers
    assert world.web.requests_to(FILES) == []
    assert world.marker.read_text() == "ran\n"


def redirect_elsewhere(world):
    """The hosting service sends the transfer to another host, which must not see the token."""
    world.web.route(FILES, "/files/setup.exe/download",
                    peers.Reply.redirect("https://cdn.veltrane.example/blob/setup.exe"))
    world.web.route("cdn.veltrane.example", "/blob/setup.exe", peers.Reply(200, world.installer))


def test_token_is_not_forwarded_to_another_host(sandbox, world):
    redirect_elsewhere(world)
    world.play_browser()
    world.download()
    [cdn] = world.web.requests_to("cdn.veltrane.example")
    assert "authorization" not in cdn.headers
    assert world.marker.read_text() == "ran\n"


@pytest.mark.parametrize("case", ["declined", "no code", "token refused", "port taken"])
def test_sign_in_failures(sandbox, world, case):
    if case == "declined":
        sandbox.dialog_answer = "no"
        cause = "authentication cancelled"
    elif case == "no code":
        world.play_browser("no-code")
        cause = ""
    elif case == "token refused":
        world.signin.token_reply = peers.Reply.json({"error": "invalid_grant"}, 400)
        world.play_browser("favicon")
        cause = ""
    if case == "port taken":
        # SO_REUSEADDR: an earlier sign-in's connections may still linger in TIME_WAIT.
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 45210))
        holder.listen()
        with holder:
            result = world.download()
        cause = None
        assert "Can't listen to port: :45210\n" in sandbox.log_messages("error")
    else:
        result = world.download()
    assert sandbox.toasts()[-1] == toast("Authentication failed",
                                         "Download of the Alpha Tool tool failed")
    prefix = "Error while downloading Alpha Tool :: err: authorization failed :: "
    tail = result.stdout[result.stdout.index(prefix) + len(prefix):]
    if cause is not None:
        assert tail == cause
    else:
        assert "45210" in tail
    if case in ("declined", "port taken"):
        assert sandbox.url_handler_calls() == []
    if case == "no code":
        assert world.browser.pages == [(200, "Error: Authentication failed due to connection issue.\n")]
        assert "Url Param 'code' is missing" in sandbox.log_messages("error")
    if case == "token refused":
        # Another path gets the not-found reply and does not end the sign-in.
        assert world.browser.pages[0][0] == 404
        assert world.browser.pages[1] == (200, "Error: Failed to retrieve access token. Try again\n")
    assert world.web.requests_to(FILES) == []
    assert not world.marker.exists()


@pytest.mark.parametrize("how", ["short document", "connection closed"])
def test_token_reply_cut_off_inside_the_token_shows_no_piece_of_it(sandbox, world, how):
    """The decoder's message about a broken document quotes the text it read last; here that
    text is most of the token."""
    token = world.signin.token
    body = json.dumps({"access_token": token, "token_type": "Bearer"}).encode()
    cut = body.index(token.encode()) + len(token) - 2
    if how == "short document":
        world.signin.token_reply = peers.Reply(200, body[:cut], {"Content-Type": "application/json"})
    else:
        world.signin.token_reply = peers.Reply(200, body, {"Content-Type": "application/json"},
                                               cut_after=cut)
    world.play_browser()
    result = world.download()
    assert world.browser.pages == [(200, "Error: Failed to retrieve access token. Try again\n")]
    if how == "short document":
        assert "JSON error: " in result.stdout
    assert "Failed to retrieve access token" in sandbox.log_messages("error")
    assert world.token_pieces_shown(result) == []
    assert world.web.requests_to(FILES) == []


def test_dialog_unavailable_shows_a_toast_and_signs_in(sandbox, world):
    sandbox.dialog_answer = "unavailable"
    world.play_browser()
    world.download()
    assert sandbox.toasts()[1] == toast("Authentication required",
                                        "Opening the default browser for the login page.")
    assert world.marker.read_text() == "ran\n"


def test_versions_installed_missing_or_not_listed(sandbox, world):
    sandbox.install_tool("com.vtn.alpha", "1.0", title="Alpha Tool", exe_path="/nowhere/alpha.exe")
    opened = world.download("com.vtn.alpha:1.0")
    assert sandbox.toasts()[0] == toast("Alpha Tool", "This tool is already installed. It is opening now")
    assert "Failed to open tool Alpha Tool. File not found in the desired location." in opened.stdout

    linux_only = world.download("com.vtn.alpha:3.0")
    assert linux_only.stdout == "Tool version: 3.0 not found"
    assert "Alpha Tool: Version is not available" in sandbox.log_messages("error")

    unknown = world.download("com.vtn.other")
    assert unknown.stdout == "Feature ID or Version not found of this tool: \n"
    assert sandbox.toasts()[-1] == toast(
        "Error", "Download unsuccessful. Feature ID or Version or Update Site URL is not valid.")
    assert world.web.requests_to(FILES) == [] and sandbox.dialogs() == []


def test_unreachable_update_site(sandbox, world, tmp_path):
    sandbox.env.update(peers.TestCA(tmp_path / "other", "Other CA").env())
    result = world.download()
    assert result.stdout == (
        "This updatesite is not reachable: https://updates.veltrane.example/api/v1/tools/\n"
        "Please make sure Root CA is installed properly for this secure updatesite.\n")
    assert sandbox.toasts() == [
        toast("Error", "Download tool unsuccessful. Update Site URL is invalid or unreachable")]
