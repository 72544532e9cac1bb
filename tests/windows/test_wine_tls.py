"""The Windows program's TLS client and installer check under Wine: WinHTTP reaches a TLS peer
through the CONNECT proxy named by HTTPS_PROXY and trusts it only once the test CA is a trusted
root of the prefix; a downloaded installer runs only when its Authenticode signature is intact
and chains to that root.

Needs LAUNCHER_WINE_EXE and LAUNCHER_WINE_TEMPLATE (a Wine prefix to copy: every test gets a
fresh one), as scripts/wine-test.sh sets them, and osslsigncode. LAUNCHER_WINE_HELPERS names
the folder of the built tests/windows/helpers (default: wine-helpers beside the exe); when
installer.exe is not there the test builds it with mingw-w64.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from test_wine_exe import Completed
from test_wine_exe import Wine as JournalWine

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))
import peers  # noqa: E402
from peers import wine_trust  # noqa: E402
from required_tools import missing, require_tool  # noqa: E402

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
TEMPLATE = os.environ.get("LAUNCHER_WINE_TEMPLATE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")
MINGW = "x86_64-w64-mingw32-g++-posix"

pytestmark = pytest.mark.skipif(not (EXE and TEMPLATE), reason="run through scripts/wine-test.sh")


@pytest.fixture(autouse=True)
def osslsigncode():
    """Signs the test installers; missing, the tests are skipped (or fail where every tool is
    required)."""
    return require_tool("osslsigncode")

APP_ID = "Veltrane.Gearloft.Launcher.Service"
SITE = "updates.veltrane.example"
SITE_PATH = "/api/v1/tools/"
ARTIFACTS = "artifacts.veltrane.internal"
INSTALLER_URL = f"https://{ARTIFACTS}/repo/tool-setup.exe"
UNREACHABLE = (
    "This updatesite is not reachable: https://updates.veltrane.example/api/v1/tools/\n"
    "Please make sure Root CA is installed properly for this secure updatesite.\n")


def toast(title, message, actions=()):
    return {"event": "toast", "appId": APP_ID, "title": title, "message": message,
            "actions": list(actions)}


def catalogue():
    downloads = [{"os": "windows", "filetype": "exe", "url": INSTALLER_URL}]
    return [{"featureId": "com.vtn.alpha", "name": "Alpha Tool", "versions": {
        "2.0": {"version": "2.0", "versionNumeric": 20, "DownloadURLs": downloads}}}]


class Wine(JournalWine):
    """A fresh prefix with its own wineserver, the program run in it, and its TLS peers."""

    def __init__(self, root: Path):
        super().__init__(root)
        self.ca = peers.TestCA(root / "ca")
        self.web = peers.WebPeer(self.ca.server_context())
        self.proxy = peers.ConnectProxy(self.web.address)
        self.env.update(self.proxy.env())

    def close(self) -> None:
        self.proxy.close()
        self.web.close()
        super().close()

    def run(self, *args: str, timeout: float = 120) -> Completed:
        return super().run(*args, timeout=timeout)

    def user_folder(self) -> tuple[Path, str]:
        """The user's profile folder in the prefix, on Linux and as Windows names it."""
        [user] = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
        return user, f"C:\\users\\{user.name}"


@pytest.fixture
def wine(tmp_path):
    w = Wine(tmp_path)
    yield w
    w.close()


@pytest.fixture(scope="session")
def installer_exe(tmp_path_factory) -> Path:
    built = Path(HELPERS or Path(EXE).parent / "wine-helpers") / "installer.exe"
    if built.exists():
        return built
    if shutil.which(MINGW) is None:
        missing(f"{built} is not built and {MINGW} is missing (scripts/install-deps.sh --windows)")
    built = tmp_path_factory.mktemp("installer") / "installer.exe"
    source = Path(__file__).resolve().parent / "helpers" / "installer.cpp"
    subprocess.run([MINGW, "-O2", "-static", "-o", str(built), str(source)], check=True)
    return built


@pytest.mark.parametrize("trusted", [True, False], ids=["trusted CA", "untrusted CA"])
def test_update_check_reaches_the_site_through_the_proxy_only_with_the_ca_trusted(wine, trusted):
    wine.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue()))
    if trusted:
        wine_trust.trust_ca(wine.env, wine.ca)
    result = wine.run("-verbose", "-gearloft.service", "checkUpdate com.vtn.alpha")
    assert result.returncode == 0, result.stderr
    # Either way the tunnel was asked for by name (WinHTTP may open a second one after a failed
    # handshake): the certificate decided the rest.
    assert set(wine.proxy.requested_hosts()) == {SITE}
    if trusted:
        assert result.stdout == ("Tool currently not installed but latest version found: 2.0\n"
                                 f"Please download from this URL: {INSTALLER_URL}\n")
        # (Wine's WinHTTP writes the target in absolute form even inside a tunnel.)
        assert [r.path for r in wine.web.requests_to(SITE)] == [SITE_PATH]
        assert wine.toasts() == [toast(
            "", "Tool not installed. Available latest version: 2.0. Do you want to download now?",
            [{"label": "Download", "arguments": INSTALLER_URL},
             {"label": "Not Now", "arguments": ""}])]
    else:
        assert result.stdout == UNREACHABLE
        assert wine.web.requests_to(SITE) == []
        assert wine.toasts() == [
            toast("Error", "Update unsuccessful. Update Site URL is invalid or unreachable")]


def test_proxy_that_asks_for_credentials_gets_those_of_the_proxy_variable(wine):
    """A proxy that answers 407 gets the name and password written in the proxy variable
    (percent-decoded) as Basic credentials, and the transfer goes through. The installer comes
    over plain HTTP through HTTP_PROXY: Wine's WinHTTP cannot answer a 407 to CONNECT."""
    artifacts = peers.WebPeer()
    guard = peers.ConnectProxy(artifacts.address, credentials=("alice", "p@ss:w rd"),
                               forward_plain=True)
    try:
        url = f"http://{ARTIFACTS}/repo/tool-setup.exe"
        downloads = [{"os": "windows", "filetype": "exe", "url": url}]
        wine.web.route(SITE, SITE_PATH, peers.Reply.json([{
            "featureId": "com.vtn.alpha", "name": "Alpha Tool", "versions": {
                "2.0": {"version": "2.0", "versionNumeric": 20, "DownloadURLs": downloads}}}]))
        artifacts.route(ARTIFACTS, "/repo/tool-setup.exe", peers.Reply(200, b"MZ installer"))
        wine.env.update(guard.env(userinfo="alice:p%40ss%3Aw%20rd", scheme="http"))
        wine.env.update({"HTTPS_PROXY": wine.proxy.url, "https_proxy": wine.proxy.url})
        wine_trust.trust_ca(wine.env, wine.ca)
        user, _ = wine.user_folder()
        gearloft = user / "AppData/Local/Veltrane_Technologies_AG/Veltrane-Gearloft"
        gearloft.mkdir(parents=True)

        result = wine.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0")

        assert result.returncode == 0, result.stderr
        assert (gearloft / "Tools" / "tool-setup.exe").read_bytes() == b"MZ installer"
        # Answered once: a second 407 would be the reply.
        assert len(guard.authorizations) <= 2
        assert guard.authorizations[-1] == "Basic YWxpY2U6cEBzczp3IHJk"
        [request] = artifacts.requests_to(ARTIFACTS)
        assert "proxy-authorization" not in request.headers
    finally:
        guard.close()
        artifacts.close()


def sign(wine, source, target):
    wine.ca.sign(source, target)


def leave_unsigned(wine, source, target):
    shutil.copyfile(source, target)


def sign_with_other_ca(wine, source, target):
    peers.TestCA(wine.root / "other", "Other CA").sign(source, target)


def modify_after_signing(wine, source, target):
    wine.ca.sign(source, target)
    data = bytearray(target.read_bytes())
    data[0x400] ^= 0xFF  # in the code, which the signed digest covers
    target.write_bytes(bytes(data))


REFUSED = "signature check of {path} failed: "
INTERRUPTED = "Tool installation process interrupted by the user."

# How the served installer is made, the exit code it is given, whether it runs, and the line
# the program prints after the start line (None: nothing more).
INSTALLERS = {
    "signed": (sign, 0, True, None),
    "signed, exit 2": (sign, 2, True, INTERRUPTED),
    "signed, exit 3": (sign, 3, True, "exit status 3"),
    "unsigned": (leave_unsigned, 0, False, REFUSED + "the file carries no signature"),
    "modified": (modify_after_signing, 0, False,
                 REFUSED + "the file was changed after it was signed"),
    "other CA": (sign_with_other_ca, 0, False,
                 REFUSED + "the signature does not chain to a trusted root"),
}


@pytest.mark.parametrize("case", list(INSTALLERS))
def test_downloaded_installer_runs_only_when_signed_by_a_trusted_publisher(wine, installer_exe,
                                                                            case):
    make, exit_code, runs, last_line = INSTALLERS[case]
    served = wine.root / "tool-setup.exe"
    make(wine, installer_exe, served)
    wine_trust.trust_ca(wine.env, wine.ca)
    wine.web.route(ARTIFACTS, "/repo/tool-setup.exe", peers.Reply(200, served.read_bytes()))
    wine.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue()))
    # The companion launcher's folder exists; the download adds the Tools folder inside it.
    user, windows_user = wine.user_folder()
    gearloft = "AppData/Local/Veltrane_Technologies_AG/Veltrane-Gearloft"
    (user / gearloft).mkdir(parents=True)
    marker = wine.root / "installer-ran"
    wine.env["LAUNCHER_TEST_INSTALLER_MARKER"] = wine_trust.windows_path(marker)
    wine.env["LAUNCHER_TEST_INSTALLER_EXIT"] = str(exit_code)

    result = wine.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0")

    assert result.returncode == 0, result.stderr
    saved = user / gearloft / "Tools" / "tool-setup.exe"
    assert saved.read_bytes() == served.read_bytes()
    path = windows_user + "\\" + gearloft.replace("/", "\\") + "\\Tools\\tool-setup.exe"
    last = last_line.format(path=path) if last_line else None
    assert result.stdout == (
        f"Download of 2.0 version started for feature ID using downloadURL: {INSTALLER_URL}\n"
        f"Start the tool installation process of file: {path}\n" + (last + "\n" if last else ""))
    assert marker.exists() is runs
    if runs:
        assert marker.read_text() == "ran\n"
    launch_failures = [m for m in wine.log_messages("error")
                       if m.startswith("Failed to launch the tool installation: ")]
    if last and last != INTERRUPTED:
        assert launch_failures == ["Failed to launch the tool installation: " + last]
        assert wine.toasts()[-1] == toast(
            "Error", "Not able to launch the tool Alpha Tool installation wizard")
    else:
        assert launch_failures == []
