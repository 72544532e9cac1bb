"""Starting installers and opening references, as the exe does them under Wine.

Installers: a download from the internal artifact host (no sign-in) of the signed test installer
(tests/windows/helpers/installer.cpp), which reports how it runs: whether its file could have
been replaced meanwhile and whether it was started through the shell; or of a signed Windows
Installer package built with wixl (tests/windows/helpers/package), which msiexec installs. The
revocation cases sign it with certificates that name a CRL served here (or a server that is not
there); each other fault of a signer's certificate is paired with a revocation server that is not
there, which must excuse nothing but the unchecked revocation. References: the
real rundll32 and url.dll of the prefix hand each reference to the program registered for it in
HKCR, a recorder; a document path the ANSI code page cannot hold goes to the shell instead, which
starts the program registered for its type (rundll32 is then a recorder as well, which must not
be called).

Run by scripts/wine-test.sh (LAUNCHER_WINE_TEMPLATE, LAUNCHER_WINE_EXE, LAUNCHER_WINE_HELPERS).
"""

from __future__ import annotations

import datetime
import functools
import http.server
import json
import os
import shutil
import subprocess
import threading
from pathlib import Path

import pytest

import peers
import required_tools
import wine_prefix
from peers import wine_trust
from waiting import wait_until
from test_updates_download import ARTIFACTS, SITE, SITE_PATH, World, catalogue

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")

pytestmark = pytest.mark.skipif(not (EXE and HELPERS and wine_prefix.enabled()),
                                reason="run through scripts/wine-test.sh")

INSTALLER_URL = f"https://{ARTIFACTS}/repo/tool-setup.exe"


class InstallerWorld(World):
    """The download peers with the installer on the artifact host, and the installer's report
    of how it ran."""

    def __init__(self, sandbox, folder):
        super().__init__(sandbox, folder)
        self.report = folder / "installer-report.jsonl"
        sandbox.env["LAUNCHER_TEST_INSTALLER_REPORT"] = wine_prefix.native(self.report)
        self.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue(INSTALLER_URL)))
        self.serve(self.installer)

    def serve(self, installer: bytes) -> None:
        self.installer = installer
        self.web.route(ARTIFACTS, "/repo/tool-setup.exe", peers.Reply(200, installer))

    def reports(self) -> list[dict]:
        if not self.report.exists():
            return []
        return [json.loads(line) for line in self.report.read_text("utf-8").splitlines()]

    def saved_installer(self) -> str:
        return self.sandbox.native(self.sandbox.gearloft_user_folder / "Tools" / "tool-setup.exe")


@pytest.fixture
def world(sandbox, tmp_path):
    w = InstallerWorld(sandbox, tmp_path)
    yield w
    w.close()


@pytest.mark.parametrize("needs_rights, exit_code, through_shell", [
    (False, 0, False),
    (False, 3, False),
    # Windows refuses the direct start of an installer that asks for administrator rights; the
    # shell starts it (and asks the user). Wine has no such prompt: the service is told to treat
    # this file name as Windows would.
    (True, 3, True),
])
def test_installer_runs_from_a_file_nobody_can_replace(sandbox, world, needs_rights, exit_code,
                                                        through_shell):
    world.serve(world.make_installer(exit_code))
    if needs_rights:
        sandbox.env["LAUNCHER_SERVICE_ELEVATION_REQUIRED"] = "TOOL-SETUP.EXE"
    result = sandbox.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0", timeout=120)
    assert result.returncode == 0
    start_line = f"Start the tool installation process of file: {world.saved_installer()}\n"
    assert result.stdout.endswith(start_line + (f"exit status {exit_code}\n" if exit_code else ""))
    assert world.marker.read_text() == "ran\n"
    # While the installer runs, its file can be neither renamed nor written.
    assert world.reports() == [
        {"renamed": False, "writable": False, "standardHandles": not through_shell}]
    shell_starts = [m for m in sandbox.log_messages("info") if "needs administrator rights" in m]
    assert shell_starts == ([f"The installer {world.saved_installer()} needs administrator "
                             "rights: started through the shell"] if through_shell else [])


# ----- revocation ---------------------------------------------------------------------------


class CrlServer:
    """A plain HTTP server for the CA's certificate revocation list, as a CA publishes it."""

    def __init__(self):
        self.crl = b""
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the handler's name)
                outer.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/pkix-crl")
                self.send_header("Content-Length", str(len(outer.crl)))
                self.end_headers()
                self.wfile.write(outer.crl)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/ca.crl"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signer_with_crl(ca, folder: Path, crl_url: str, serial: int, *, issuer=None,
                    hours=(-1, 48), usage="code signing", authority=False):
    """A certificate whose revocation is published at crl_url, issued by `issuer` (the
    (certificate, key) of a signer made here) or else by the CA: by default a code-signing
    certificate valid from an hour ago for two days; `hours` moves its validity (hours from now),
    `usage` names its extended key usage ("code signing", "server", or None for none),
    `authority` makes it a certificate authority. Answers (certificate PEM file, key PEM file,
    (certificate, key))."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    if issuer is None:
        issuer = (x509.load_pem_x509_certificate(ca.cert.read_bytes()),
                  serialization.load_pem_private_key(ca.key.read_bytes(), None))
    issuer_cert, issuer_key = issuer
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME,
                                                           f"Veltrane Test Publisher {serial}")]))
               .issuer_name(issuer_cert.subject)
               .public_key(key.public_key())
               .serial_number(serial)
               .not_valid_before(now + datetime.timedelta(hours=hours[0]))
               .not_valid_after(now + datetime.timedelta(hours=hours[1]))
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None),
                              critical=authority)
               .add_extension(x509.KeyUsage(not authority, False, False, False, False, authority,
                                            authority, False, False), critical=True)
               .add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
                   [x509.UniformResourceIdentifier(crl_url)], None, None, None)]),
                   critical=False))
    if usage:
        purpose = {"code signing": ExtendedKeyUsageOID.CODE_SIGNING,
                   "server": ExtendedKeyUsageOID.SERVER_AUTH}[usage]
        builder = builder.add_extension(x509.ExtendedKeyUsage([purpose]), critical=False)
    cert = builder.sign(issuer_key, hashes.SHA256())
    cert_file, key_file = folder / f"signer{serial}.pem", folder / f"signer{serial}.key"
    cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.TraditionalOpenSSL,
                                           serialization.NoEncryption()))
    return cert_file, key_file, (cert, key)


def crl_revoking(ca, serials: list[int]) -> bytes:
    """The CA's revocation list (DER) naming the serial numbers."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization

    ca_cert = x509.load_pem_x509_certificate(ca.cert.read_bytes())
    ca_key = serialization.load_pem_private_key(ca.key.read_bytes(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateRevocationListBuilder().issuer_name(ca_cert.subject)
               .last_update(now - datetime.timedelta(hours=1))
               .next_update(now + datetime.timedelta(days=1)))
    for serial in serials:
        builder = builder.add_revoked_certificate(
            x509.RevokedCertificateBuilder().serial_number(serial)
            .revocation_date(now - datetime.timedelta(minutes=30)).build())
    return builder.sign(ca_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)


def signed_by(ca, signer, folder: Path, chain=()) -> bytes:
    """The installer program signed with the signer's key, its certificate and those of `chain`
    (signers made by signer_with_crl) in the signature, with the CA's certificate."""
    cert_file, key_file, _ = signer
    certs = folder / "signature-certificates.pem"
    certs.write_bytes(b"".join(Path(c[0]).read_bytes() for c in (signer, *chain)))
    source, target = wine_prefix.helper("installer.exe"), folder / "installer-signed.exe"
    target.unlink(missing_ok=True)
    subprocess.run(["osslsigncode", "sign", "-certs", str(certs), "-ac", str(ca.cert),
                    "-key", str(key_file), "-h", "sha256", "-n", "Launcher test installer",
                    "-in", source, "-out", str(target)], check=True, capture_output=True)
    return target.read_bytes()


@pytest.mark.parametrize("case", ["not revoked", "revoked", "server offline"])
def test_revocation_is_checked_and_only_an_offline_server_is_forgiven(sandbox, world, tmp_path,
                                                                       case):
    crl = CrlServer()
    try:
        url = crl.url
        if case == "server offline":
            crl.close()  # nobody answers at its address any more
        signer = signer_with_crl(world.ca, tmp_path, url, 4242)
        crl.crl = crl_revoking(world.ca, [4242] if case == "revoked" else [17])
        world.make_installer(0)  # the service's environment tells it what to do
        world.serve(signed_by(world.ca, signer, tmp_path))
        result = sandbox.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0", timeout=120)
    finally:
        if case != "server offline":
            crl.close()
    assert result.returncode == 0
    installer = world.saved_installer()
    warnings = [m for m in sandbox.log_messages("warning") if "revocation" in m]
    if case == "revoked":
        failure = (f"signature check of {installer} failed: a certificate of the signature has "
                   "been revoked")
        assert result.stdout.endswith(
            f"Start the tool installation process of file: {installer}\n{failure}\n")
        assert "Failed to launch the tool installation: " + failure in sandbox.log_messages("error")
        assert not world.marker.exists()
    else:
        assert result.stdout.endswith(f"Start the tool installation process of file: {installer}\n")
        assert world.marker.read_text() == "ran\n"
    assert (crl.requests > 0) == (case != "server offline")
    assert warnings == ([f"Signature check of {installer}: the revocation server could not be "
                         "reached; revocation not checked"] if case == "server offline" else [])


UNTRUSTED = "the signature does not chain to a trusted root"
NOT_TIME_VALID = ("a certificate of the signature has expired or is not yet valid, and the "
                  "signature has no timestamp from its time of validity")

# How the signer's certificate is wrong besides its revocation server being offline -> the reason
# the installer is refused (None: it starts, with the warning that revocation was not checked).
OFFLINE_CASES = [
    ("nothing else", None),
    ("expired", NOT_TIME_VALID),
    ("not yet valid", NOT_TIME_VALID),
    ("for server authentication", "a certificate of the signature is not for code signing"),
    ("explicitly distrusted", "a certificate of the signature is explicitly distrusted"),
    ("issued by no authority",
     "a certificate that issued another of the signature is no certificate authority"),
    ("issuer left out", UNTRUSTED),
    ("of an untrusted root", UNTRUSTED),
]


@pytest.mark.parametrize("case, refused", OFFLINE_CASES, ids=[c for c, _ in OFFLINE_CASES])
def test_an_offline_revocation_server_excuses_no_other_fault(sandbox, world, tmp_path, case,
                                                             refused):
    crl = CrlServer()
    url = crl.url
    crl.close()  # every certificate names a revocation server that does not answer
    make = functools.partial(signer_with_crl, world.ca, tmp_path, url)
    chain = ()
    if case == "expired":
        signer = make(5001, hours=(-72, -1))
    elif case == "not yet valid":
        signer = make(5002, hours=(24, 72))
    elif case == "for server authentication":
        signer = make(5003, usage="server")
    elif case == "issued by no authority":
        # An ordinary publisher's certificate used as if it were an authority.
        publisher = make(5004)
        signer, chain = make(5005, issuer=publisher[2]), (publisher,)
    elif case == "issuer left out":
        intermediate = make(5006, usage=None, authority=True)
        signer = make(5007, issuer=intermediate[2])
    elif case == "of an untrusted root":
        other = peers.TestCA(tmp_path / "other", name="Other Test CA")
        signer = signer_with_crl(other, tmp_path, url, 5008)
    else:
        signer = make(5009)
    if case == "explicitly distrusted":
        from cryptography.hazmat.primitives import serialization

        env = sandbox.wine.program_env(sandbox.env)
        wine_trust.distrust(env, signer[2][0].public_bytes(serialization.Encoding.DER))
        # The sandbox starts a wineserver of its own for the prefix.
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    world.make_installer(0)
    world.serve(signed_by(world.ca, signer, tmp_path, chain))
    result = sandbox.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0", timeout=120)
    assert result.returncode == 0
    installer = world.saved_installer()
    start_line = f"Start the tool installation process of file: {installer}\n"
    warnings = [m for m in sandbox.log_messages("warning") if "revocation" in m]
    if refused:
        failure = f"signature check of {installer} failed: {refused}"
        assert result.stdout.endswith(start_line + failure + "\n")
        assert "Failed to launch the tool installation: " + failure in sandbox.log_messages("error")
        assert not world.marker.exists()
        assert warnings == []
    else:
        assert result.stdout.endswith(start_line)
        assert world.marker.read_text() == "ran\n"
        assert warnings == [f"Signature check of {installer}: the revocation server could not be "
                            "reached; revocation not checked"]


# ----- Windows Installer packages -------------------------------------------------------------

PACKAGE_URL = f"https://{ARTIFACTS}/repo/tool-setup.msi"
PACKAGE_SOURCES = Path(__file__).resolve().parent / "helpers" / "package"


def signed_package(ca, folder: Path) -> bytes:
    """The test package (helpers/package/package.wxs) built with wixl and signed by a publisher of
    the CA. What it does comes from the service's environment, as the installer program's does."""
    wixl = required_tools.require_tool("wixl")
    build = folder / "package"
    build.mkdir()
    shutil.copyfile(PACKAGE_SOURCES / "package.wxs", build / "package.wxs")
    shutil.copyfile(wine_prefix.helper("package_actions.dll"), build / "package_actions.dll")
    (build / "payload.txt").write_text("payload\n")
    subprocess.run([wixl, "-a", "x64", "-o", "package.msi", "package.wxs"], cwd=build, check=True,
                   capture_output=True)
    return ca.sign(build / "package.msi", folder / "tool-setup.msi").read_bytes()


# msiexec's exit code -> what the service prints after the start line, and its log lines (error,
# info) about the end of the installation.
PACKAGE_CASES = [
    (0, "", [], []),
    (3010, "", [], ["The package {package} is installed; Windows must restart to complete the "
                    "installation"]),
    (1602, "exit status 1602\n", ["Failed to launch the tool installation: exit status 1602"], []),
    (1603, "exit status 1603\n", ["Failed to launch the tool installation: exit status 1603"], []),
]


@pytest.mark.parametrize("exit_code, stdout_tail, errors, infos", PACKAGE_CASES,
                         ids=[str(c[0]) for c in PACKAGE_CASES])
def test_a_package_is_installed_by_msiexec_from_the_held_file(sandbox, world, tmp_path, exit_code,
                                                              stdout_tail, errors, infos):
    target = tmp_path / "installed"
    target.mkdir()
    sandbox.env["LAUNCHER_TEST_PACKAGE_FOLDER"] = wine_prefix.native(target) + "\\"
    world.make_installer(exit_code)
    world.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue(PACKAGE_URL, "msi")))
    world.web.route(ARTIFACTS, "/repo/tool-setup.msi",
                    peers.Reply(200, signed_package(world.ca, tmp_path)))
    result = sandbox.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0", timeout=180)
    assert result.returncode == 0
    package = sandbox.native(sandbox.gearloft_user_folder / "Tools" / "tool-setup.msi")
    assert result.stdout.endswith(
        f"Start the tool installation process of file: {package}\n" + stdout_tail)
    # msiexec ran the package's actions, and while it did, nobody could swap the package.
    assert world.marker.read_text() == "ran\n"
    assert world.reports() == [{"renamed": False, "writable": False}]
    installed = exit_code in (0, 3010)
    assert (target / "payload.txt").exists() == installed
    assert [m for m in sandbox.log_messages("error") if "tool installation" in m] == errors
    assert [m for m in sandbox.log_messages("info") if "restart" in m] == [
        line.format(package=package) for line in infos]
    failure_toasts = [t for t in sandbox.toasts() if t["title"] == "Error"]
    assert failure_toasts == ([] if installed else [
        {"event": "toast", "appId": "Veltrane.Gearloft.Launcher.Service", "title": "Error",
         "message": "Not able to launch the tool Alpha Tool installation wizard", "actions": []}])


def test_a_package_needing_administrator_rights_goes_through_the_shell(sandbox, world, tmp_path):
    target = tmp_path / "installed"
    target.mkdir()
    sandbox.env["LAUNCHER_TEST_PACKAGE_FOLDER"] = wine_prefix.native(target) + "\\"
    sandbox.env["LAUNCHER_SERVICE_ELEVATION_REQUIRED"] = "tool-setup.msi"
    world.make_installer(0)
    world.web.route(SITE, SITE_PATH, peers.Reply.json(catalogue(PACKAGE_URL, "msi")))
    world.web.route(ARTIFACTS, "/repo/tool-setup.msi",
                    peers.Reply(200, signed_package(world.ca, tmp_path)))
    result = sandbox.run("-gearloft.service", "downloadTool com.vtn.alpha:2.0", timeout=180)
    package = sandbox.native(sandbox.gearloft_user_folder / "Tools" / "tool-setup.msi")
    assert result.stdout.endswith(f"Start the tool installation process of file: {package}\n")
    assert (target / "payload.txt").exists()
    assert world.reports() == [{"renamed": False, "writable": False}]
    assert [m for m in sandbox.log_messages("info") if "administrator rights" in m] == [
        f"The installer {package} needs administrator rights: started through the shell"]


# ----- references handed to the system URL handler --------------------------------------------


class Prefix(wine_prefix.BarePrefix):
    """A fresh prefix with the real rundll32, and the exe run in it."""

    def __init__(self, root: Path):
        self.root = root
        super().__init__(root / "prefix", {"LAUNCHER_SERVICE_DESKTOP_LOG": str(root / "d.jsonl")})
        self.start_server()

    def reg_add(self, key: str, value: str) -> None:
        subprocess.run(["wine", "reg", "add", key, "/ve", "/d", value, "/f"], env=self.env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def run(self, *args: str, env: dict | None = None) -> tuple[int, str]:
        out_file = self.root / "stdout"
        with open(out_file, "wb") as out:
            code = subprocess.run(["wine", EXE, *args], env={**self.env, **(env or {})},
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL, timeout=120).returncode
        return code, out_file.read_text("utf-8")

    def catalogue(self) -> Path:
        [user] = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
        folder = user / "AppData" / "Local" / "Veltrane_Technologies_AG" / "Veltrane-Gearloft"
        folder.mkdir(parents=True, exist_ok=True)
        return folder


@pytest.fixture
def prefix(tmp_path):
    p = Prefix(tmp_path)
    yield p
    p.remove()


# Reference as stored in the catalogue -> what the program registered for it receives: the same
# bytes, but for a double quote (it would end the URL in that program's command line) and text
# outside the ANSI code page, which are percent-encoded.
REFERENCES = [
    ("https://docs.veltrane.example/search?q=\"alpha\"&lang=en",
     "https://docs.veltrane.example/search?q=%22alpha%22&lang=en"),
    ("https://docs.veltrane.example/a?x=1&y=2&z=%41#part",
     "https://docs.veltrane.example/a?x=1&y=2&z=%41#part"),
    # Blanks reach the program as they are (the browser encodes them when it loads the page).
    ("https://docs.veltrane.example/user guide/index.html?scope=openid profile",
     "https://docs.veltrane.example/user guide/index.html?scope=openid profile"),
    ("https://docs.veltrane.example/Zoë/名前?q=✓",
     "https://docs.veltrane.example/Zo%C3%AB/%E5%90%8D%E5%89%8D?q=%E2%9C%93"),
    ("http://docs.veltrane.example/plain", "http://docs.veltrane.example/plain"),
    ("C:\\docs\\alpha guide.pdf", "C:\\docs\\alpha guide.pdf"),
]


def test_references_reach_the_registered_program_through_the_real_rundll32(prefix):
    recorder = wine_prefix.native(Path(HELPERS) / "rundll32_double.exe")
    for key in ("HKCR\\https\\shell\\open\\command", "HKCR\\http\\shell\\open\\command",
                "HKCR\\LauncherTest.Document\\shell\\open\\command"):
        prefix.reg_add(key, f'"{recorder}" "%1"')
    prefix.reg_add("HKCR\\.pdf", "LauncherTest.Document")
    documents = prefix.prefix / "drive_c" / "docs"
    documents.mkdir()
    (documents / "alpha guide.pdf").write_bytes(b"%PDF-1.4\n")
    calls = prefix.root / "url-calls.jsonl"

    def received():
        lines = calls.read_text("utf-8").splitlines() if calls.exists() else []
        return [json.loads(line) for line in lines]

    # One reference at a time, each run's handler waited for: what arrives is that reference's.
    for reference, expected in REFERENCES:
        (prefix.catalogue() / "alpha.json").write_text(json.dumps({
            "title": "Alpha", "featureId": "com.vtn.alpha", "version": "1.0",
            "versionNumeric": 10, "path": "", "exePath": "", "help": reference}),
            encoding="utf-8")
        calls.unlink(missing_ok=True)
        code, stdout = prefix.run("-gearloft.service", "openHelp com.vtn.alpha",
                                  env={"LAUNCHER_TEST_URL_LOG": wine_prefix.native(calls)})
        assert (code, stdout) == (0, ""), reference
        wait_until(received, f"the handler's call for {reference}", 60, every=0.05)
        assert received() == [[expected]], reference


# ----- references the system's ANSI code page cannot hold ---------------------------------------

# The association's command starts the recorder with this first argument, so that what the shell
# opened is told apart from a call of rundll32 (whose double, in system32, records the handler's
# argument alone).
SHELL_MARK = "opened-by-the-shell"
DOCUMENTS = "C:\\docs"

# Reference -> what the recorders receive. The prefix's ANSI code page is the Western one (1252):
# rundll32's handler entry, which takes ANSI text, would get "?" for Greek and Chinese letters, so
# those references go to the shell; everything the code page holds still goes to rundll32.
ANSI_CASES = [
    (DOCUMENTS + "\\Οδηγός χρήσης.lgtdoc", [SHELL_MARK, DOCUMENTS + "\\Οδηγός χρήσης.lgtdoc"]),
    (DOCUMENTS + "\\使用说明.lgtdoc", [SHELL_MARK, DOCUMENTS + "\\使用说明.lgtdoc"]),
    (DOCUMENTS + "\\Zoë guide.lgtdoc", [DOCUMENTS + "\\Zoë guide.lgtdoc"]),
    # A URL's text outside ASCII is percent-encoded for rundll32: nothing is lost there.
    ("https://docs.veltrane.example/名前", ["https://docs.veltrane.example/%E5%90%8D%E5%89%8D"]),
]


@pytest.fixture
def doubled_prefix(tmp_path):
    """A prefix whose rundll32 is the recording double, and whose association for .lgtdoc files
    starts the recorder with the shell's mark."""
    p = Prefix(tmp_path)
    system32 = p.prefix / "drive_c" / "windows" / "system32"
    (system32 / "rundll32.exe").unlink()
    shutil.copyfile(Path(HELPERS) / "rundll32_double.exe", system32 / "rundll32.exe")
    p.env["WINEDLLOVERRIDES"] = wine_prefix.BASE_OVERRIDES + ";rundll32.exe=n"
    recorder = wine_prefix.native(Path(HELPERS) / "rundll32_double.exe")
    p.reg_add("HKCR\\.lgtdoc", "LauncherTest.Document")
    p.reg_add("HKCR\\LauncherTest.Document\\shell\\open\\command",
              f'"{recorder}" {SHELL_MARK} "%1"')
    documents = p.prefix / "drive_c" / "docs"
    documents.mkdir()
    for reference, _ in ANSI_CASES:
        if reference.startswith(DOCUMENTS):
            (documents / reference[len(DOCUMENTS) + 1:]).write_bytes(b"document\n")
    yield p
    p.remove()


@pytest.mark.parametrize("reference, expected", ANSI_CASES,
                         ids=["greek", "chinese", "latin", "url"])
def test_references_the_ansi_code_page_cannot_hold_are_opened_by_the_shell(doubled_prefix,
                                                                           reference, expected):
    (doubled_prefix.catalogue() / "alpha.json").write_text(json.dumps({
        "title": "Alpha", "featureId": "com.vtn.alpha", "version": "1.0", "versionNumeric": 10,
        "path": "", "exePath": "", "help": reference}), encoding="utf-8")
    calls = doubled_prefix.root / "url-calls.jsonl"
    code, stdout = doubled_prefix.run("-gearloft.service", "openHelp com.vtn.alpha",
                                      env={"LAUNCHER_TEST_URL_LOG": wine_prefix.native(calls)})
    assert (code, stdout) == (0, "")
    wait_until(calls.exists, f"anything opened for {reference}", 60, every=0.05)
    assert [json.loads(line) for line in calls.read_text("utf-8").splitlines()] == [expected]
