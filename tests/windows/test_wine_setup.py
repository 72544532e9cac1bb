"""The setup program under Wine: a silent install for every user of the machine, the start at
logon, an upgrade over the running service, the refusal of an older setup, the uninstall with
and without the users' data, and the signed setup the service's own installer check accepts.

All tests of this module share one machine: a prefix freshly copied from the template, with its
own wineserver. Each test brings the machine to the state it needs itself (installs when nothing
is installed, starts the service when none serves), so each also passes alone or on its retry.

Wine enforces no access lists: its icacls keeps nothing. The prefix's icacls.exe is a double that
records each call (tests/windows/helpers/icacls_double.cpp), and the test compares the access
lists the setup asked for.

Run by scripts/wine-test.sh, which sets LAUNCHER_WINE_EXE, LAUNCHER_WINE_TEMPLATE,
LAUNCHER_WINE_HELPERS and LAUNCHER_SETUP (the setup it built with scripts/make-installer.sh).
"""

from __future__ import annotations

import http.client
import json
import os
import secrets
import shutil
import struct
import subprocess
import sys
import time
import uuid
from dataclasses import dataclass
from pathlib import Path

import pytest

import wine_prefix

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))
import peers  # noqa: E402
from peers import wine_trust  # noqa: E402
from required_tools import require_tool  # noqa: E402
from waiting import wait_until  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
TEMPLATE = os.environ.get("LAUNCHER_WINE_TEMPLATE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")
SETUP = os.environ.get("LAUNCHER_SETUP", "")

pytestmark = pytest.mark.skipif(not (EXE and TEMPLATE and HELPERS and SETUP),
                                reason="run through scripts/wine-test.sh")

UNINSTALL_KEY = (r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
                 r"\{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1")
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "Veltrane Launcher Service"
APP_ID = "Veltrane.Gearloft.Launcher.Service"
APP_ID_KEY = rf"HKCU\Software\Classes\AppUserModelId\{APP_ID}"
INSTALL_FOLDER = r"C:\Program Files\Veltrane\LauncherService"
PROGRAM = INSTALL_FOLDER + r"\launcher-service.exe"
SHORTCUT = "ProgramData/Microsoft/Windows/Start Menu/Programs/Veltrane Launcher Service.lnk"
DATA_BELOW_ALLUSERS = "Veltrane_Technologies_AG/Launcher-Service"
TOOLTIP = r"Launcher Service 2.0 (C:\...LauncherService)"
STARTED_WITH = "Started with "
QUIT_LINE = "Launcher-service quit from system tray at "
STARTED_AT = "Launcher-service started at "
NEWER_VERSION = "2.10.0"  # newer than 2.2.x by number, older by text
ALPHA = "com.vtn.alpha"

EXIT_NEWER_INSTALLED = 3


def project_version() -> str:
    cache = (Path(EXE).parent / "CMakeCache.txt").read_text()
    return next(line.split("=", 1)[1] for line in cache.splitlines()
                if line.startswith("CMAKE_PROJECT_VERSION:STATIC="))


def shortcut_fields(data: bytes) -> dict:
    """What a shell-link file records: its target's local path, working folder and the texts of
    its property store ({(format ID, property ID): text})."""
    assert data[:4] == b"\x4c\x00\x00\x00", "no shell-link header"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    fields: dict = {"properties": {}}
    if flags & 0x01:  # target ID list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x02:  # link info
        size, header_size, _, _, base_offset = struct.unpack_from("<5I", data, at)
        if header_size >= 0x24:
            start = end = at + struct.unpack_from("<I", data, at + 0x1C)[0]
            while data[end:end + 2] != b"\x00\x00":
                end += 2
            fields["target"] = data[start:end].decode("utf-16-le")
        else:
            end = data.index(b"\x00", at + base_offset)
            fields["target"] = data[at + base_offset:end].decode("latin-1")
        at += size
    unicode = bool(flags & 0x80)
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "folder"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            # (Wine counts the closing NUL as well.)
            fields[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\x00")
            at += 2 + count * width
    while at + 8 <= len(data):
        size, signature = struct.unpack_from("<II", data, at)
        if size < 4:
            break
        if signature == 0xA0000009:  # property store
            store = at + 8
            while True:
                storage_size = struct.unpack_from("<I", data, store)[0]
                if storage_size == 0:
                    break
                format_id = uuid.UUID(bytes_le=data[store + 8:store + 24])
                value = store + 24
                while True:
                    value_size = struct.unpack_from("<I", data, value)[0]
                    if value_size == 0:
                        break
                    pid, kind = struct.unpack_from("<IxH", data, value + 4)
                    if kind == 0x1F:  # VT_LPWSTR
                        count = struct.unpack_from("<I", data, value + 13)[0]
                        text = data[value + 17:value + 17 + 2 * count].decode("utf-16-le")
                        fields["properties"][(format_id, pid)] = text.rstrip("\x00")
                    value += value_size
                store += storage_size
        at += size
    return fields


APP_USER_MODEL_ID = (uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3"), 5)


class Machine(wine_prefix.BarePrefix):
    """The Windows machine the setup runs on: a fresh prefix whose icacls records its calls, and
    whose programs write the desktop journal (the tray's tooltip) into a file of the test."""

    def __init__(self, root: Path):
        self.root = root
        self.journal_path = root / "desktop.jsonl"
        self.icacls_log = root / "icacls.jsonl"
        super().__init__(root / "prefix", {
            "LAUNCHER_SERVICE_DESKTOP_LOG": wine_prefix.native(self.journal_path),
            "LAUNCHER_TEST_ICACLS_LOG": wine_prefix.native(self.icacls_log),
            "WINEDLLOVERRIDES": wine_prefix.BASE_OVERRIDES + ";icacls.exe=n",
        })
        icacls = self.drive_c / "windows" / "system32" / "icacls.exe"
        icacls.unlink()  # a link to the template's file: replaced, not written through
        shutil.copyfile(Path(HELPERS) / "icacls_double.exe", icacls)
        self.service: subprocess.Popen | None = None
        self.start_server()

    @property
    def drive_c(self) -> Path:
        return self.prefix / "drive_c"

    def wine(self, *args: str, timeout: float = 120, name: str = "wine") -> tuple[int, str]:
        """Runs a Wine command to its end; its exit status and standard output (files, not
        pipes: Wine's helper processes inherit them)."""
        out_path = self.root / f"{name}.out"
        with open(out_path, "wb") as out:
            done = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode, out_path.read_text("utf-8", errors="replace")

    def run_setup(self, setup: Path, *args: str) -> int:
        return self.wine(str(setup), *args, name="setup")[0]

    def reg(self, key: str) -> dict[str, tuple[str, str]] | None:
        """The values of a key, {name: (type, data)}; None when the key does not exist."""
        status, out = self.wine("reg", "query", key, name="reg")
        if status != 0:
            return None
        values = {}
        for line in out.splitlines():
            if line.startswith("    "):
                name, kind, data = (line[4:].split("    ", 2) + ["", ""])[:3]
                values[name] = (kind, data)
        return values

    def reg_add(self, key: str, name: str, value: str) -> None:
        status, out = self.wine("reg", "add", key, "/v", name, "/d", value, "/f", name="reg-add")
        assert status == 0, out

    def icacls_calls(self) -> list[list[str]]:
        if not self.icacls_log.exists():
            return []
        return [json.loads(line) for line in self.icacls_log.read_text("utf-8").splitlines()]

    def journal(self) -> list[dict]:
        if not self.journal_path.exists():
            return []
        return [json.loads(line) for line in self.journal_path.read_text("utf-8").splitlines()]

    def resources(self) -> Path:
        return self.drive_c / "ProgramData" / DATA_BELOW_ALLUSERS / "resources"

    def user_local(self) -> Path:
        [user] = [p for p in (self.drive_c / "users").iterdir() if p.name != "Public"]
        return user / "AppData" / "Local"

    def log_messages(self) -> list[str]:
        log = self.resources() / "logs" / "launcher-service.log"
        if not log.exists():
            return []
        return [json.loads(line)["msg"] for line in log.read_text("utf-8").splitlines()]

    def count(self, prefix: str) -> int:
        return len([m for m in self.log_messages() if m.startswith(prefix)])

    def port(self) -> int | None:
        conf = self.resources() / "launcher.conf"
        try:
            return int(json.loads(conf.read_text("utf-8"))["launcherPort"])
        except (OSError, ValueError, KeyError):
            return None

    def http(self, method: str, path: str, body=None) -> tuple[int, str]:
        connection = http.client.HTTPConnection("127.0.0.1", self.port(), timeout=30)
        try:
            connection.request(method, path, body=json.dumps(body) if body is not None else None)
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            connection.close()

    def serving(self) -> bool:
        if self.port() is None:
            return False
        try:
            return self.http("GET", "/gearloft-service/port/com.vtn.none")[0] > 0
        except OSError:
            return False

    def start_at_logon(self) -> subprocess.Popen:
        """Starts what the Run value names, as Windows does at each user's logon."""
        kind, command = self.reg(RUN_KEY)[RUN_VALUE]
        assert kind == "REG_SZ" and command.startswith('"') and command.endswith('"'), command
        with open(self.root / "service.out", "wb") as out:
            self.service = subprocess.Popen(["wine", command[1:-1]], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)
        return self.service

    def close(self) -> None:
        if self.service is not None and self.service.poll() is None:
            self.service.kill()
            self.service.wait(timeout=30)
        self.remove()


@dataclass
class Setups:
    built: Path  # the setup scripts/wine-test.sh made, unsigned
    signed: Path  # the same version, signed with a code-signing certificate of the test CA
    newer: Path  # unsigned, NEWER_VERSION
    ca: peers.TestCA
    password: str
    signing_output: str


def make_setup(output: Path, **env: str) -> str:
    done = subprocess.run([str(ROOT / "scripts" / "make-installer.sh"), str(Path(EXE).parent),
                           str(output)], env={**os.environ, **env}, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout + done.stderr


@pytest.fixture(scope="module")
def setups(tmp_path_factory) -> Setups:
    require_tool("osslsigncode")
    require_tool("makensis")
    folder = tmp_path_factory.mktemp("setups")
    ca = peers.TestCA(folder / "ca")
    cert, key = ca.issue_code_signing()
    password = secrets.token_hex(12)
    password_file = folder / "signing-password"
    password_file.write_text(password + "\n")
    pkcs12 = folder / "signer.p12"
    subprocess.run(["openssl", "pkcs12", "-export", "-in", str(cert), "-inkey", str(key),
                    "-certfile", str(ca.cert), "-out", str(pkcs12),
                    "-passout", f"file:{password_file}"], check=True, capture_output=True)
    signed = folder / "signed" / "launcher-service-setup.exe"
    output = make_setup(signed, LAUNCHER_SIGN_PKCS12=str(pkcs12),
                        LAUNCHER_SIGN_PASSWORD_FILE=str(password_file))
    newer = folder / "newer" / "launcher-service-setup.exe"
    make_setup(newer, LAUNCHER_SETUP_VERSION=NEWER_VERSION)
    return Setups(Path(SETUP), signed, newer, ca, password, output)


@pytest.fixture(scope="module")
def machine(tmp_path_factory, setups):
    m = Machine(tmp_path_factory.mktemp("machine"))
    try:
        wine_trust.trust_ca(m.env, setups.ca)
        yield m
    finally:
        m.close()


def uninstall_command(machine: Machine, *options: str) -> list[str]:
    """The recorded quiet uninstall command with more options: the program and its arguments
    as Wine joins them again (the in-place option `_?=` takes the rest of the line)."""
    command = machine.reg(UNINSTALL_KEY)["QuietUninstallString"][1]
    program, rest = command[1:].split('" ', 1)
    first, in_place = rest.split(" _?=", 1)
    return [program, first, *options, *("_?=" + in_place).split(" ")]


def ensure_installed(machine: Machine, setup: Path) -> None:
    if machine.reg(UNINSTALL_KEY) is None:
        assert machine.run_setup(setup, "/S") == 0


def ensure_serving(machine: Machine) -> subprocess.Popen:
    """The service runs, started as at logon by this test module, so the test holds its
    process."""
    if machine.service is None or machine.service.poll() is not None:
        if machine.serving():
            pytest.fail("a service the test did not start serves")
        machine.start_at_logon()
    wait_until(machine.serving, "service answering on its port", 60, every=0.1)
    return machine.service


def install_tool_record(machine: Machine) -> None:
    """The companion launcher's record of one installed tool, so that it may save states."""
    folder = machine.user_local() / "Veltrane_Technologies_AG" / "Veltrane-Gearloft"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{ALPHA}.json").write_text(json.dumps(
        {"title": "Alpha", "featureId": ALPHA, "version": "1.5", "versionNumeric": 15,
         "path": "", "exePath": "", "help": ""}))


SIDS = ["*S-1-5-32-544:(OI)(CI)F", "*S-1-5-18:(OI)(CI)F"]
ACCESS_LISTS = [
    # The program folder: users read and run it, nobody else changes it.
    [INSTALL_FOLDER, "/inheritance:r", "/grant:r", *SIDS, "*S-1-5-32-545:(OI)(CI)RX"],
    [r"C:\ProgramData\Veltrane_Technologies_AG\Launcher-Service\resources",
     "/inheritance:r", "/grant:r", *SIDS, "*S-1-5-32-545:(OI)(CI)M"],
    # The folder at the drive's root, made by the setup: users may not change it, only its
    # resources folder.
    [r"C:\Veltrane", "/inheritance:r", "/grant:r", *SIDS, "*S-1-5-32-545:(OI)(CI)RX"],
    [r"C:\Veltrane\LauncherService\resources",
     "/inheritance:r", "/grant:r", *SIDS, "*S-1-5-32-545:(OI)(CI)M"],
]


def test_silent_install_for_every_user_started_at_logon_from_the_install_folder(machine, setups):
    if machine.reg(UNINSTALL_KEY) is not None:  # a retry: start from a clean machine
        assert machine.wine(*uninstall_command(machine, "/REMOVEDATA"))[0] == 0
        wait_until(lambda: not (machine.drive_c / "Program Files" / "Veltrane").exists(),
                   "program folder removed", 60, every=0.1)
    machine.icacls_log.unlink(missing_ok=True)
    machine.journal_path.unlink(missing_ok=True)
    version = project_version()

    assert machine.run_setup(setups.signed, "/S") == 0

    program_folder = machine.drive_c / "Program Files" / "Veltrane" / "LauncherService"
    assert sorted(p.name for p in program_folder.iterdir()) == ["launcher-service.exe",
                                                                "uninstall.exe"]
    size_kb = sum(p.stat().st_size for p in program_folder.iterdir()) // 1024
    values = machine.reg(UNINSTALL_KEY)
    estimated = int(values.pop("EstimatedSize")[1], 16)
    assert abs(estimated - size_kb) <= 2, (estimated, size_kb)
    assert values == {
        "InstallLocation": ("REG_SZ", INSTALL_FOLDER + "\\"),
        "DisplayName": ("REG_SZ", "Veltrane Launcher Service"),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", "Veltrane"),
        "DisplayIcon": ("REG_SZ", PROGRAM + ",0"),
        "UninstallString": ("REG_SZ", f'"{INSTALL_FOLDER}\\uninstall.exe"'),
        "QuietUninstallString": ("REG_SZ", f'"{INSTALL_FOLDER}\\uninstall.exe" /S _?={INSTALL_FOLDER}'),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    assert machine.reg(RUN_KEY)[RUN_VALUE] == ("REG_SZ", f'"{PROGRAM}"')
    assert machine.icacls_calls() == ACCESS_LISTS
    assert machine.resources().is_dir()
    assert (machine.drive_c / "Veltrane" / "LauncherService" / "resources").is_dir()

    link = shortcut_fields((machine.drive_c / SHORTCUT).read_bytes())
    assert link["properties"].get(APP_USER_MODEL_ID) == APP_ID
    assert link["target"].lower() == PROGRAM.lower()
    assert link["folder"] == INSTALL_FOLDER

    # The signed setup carries the signed program and writes a signed uninstaller.
    for installed in (PROGRAM, INSTALL_FOLDER + r"\uninstall.exe"):
        status, out = machine.wine(str(Path(HELPERS) / "verify_installer.exe"), installed)
        assert (status, out.strip()) == (0, "accepted"), installed

    # A silent install (software distribution, often as the system account) starts nothing:
    # the service starts at the next logon.
    assert not [e for e in machine.journal() if e.get("event") == "tray"]
    assert not machine.serving()
    ensure_serving(machine)
    wait_until(lambda: [e for e in machine.journal() if e.get("event") == "tray"], "tray", 60,
               every=0.1)
    assert [e["tooltip"] for e in machine.journal() if e.get("event") == "tray"][-1] == TOOLTIP
    started = [m for m in machine.log_messages() if m.startswith(STARTED_WITH)]
    assert started[-1] == f"{STARTED_WITH}[{PROGRAM}]"


@pytest.mark.parametrize("which, verdict", [
    ("signed", "accepted"),
    ("built", "signature check of {path} failed: the file carries no signature"),
], ids=["signed", "unsigned"])
def test_the_services_installer_check_accepts_the_signed_setup_only(machine, setups, which,
                                                                     verdict):
    setup = getattr(setups, which)
    path = wine_prefix.native(setup)
    status, out = machine.wine(str(Path(HELPERS) / "verify_installer.exe"), path)
    assert out.strip() == verdict.format(path=path)
    assert status == (0 if verdict == "accepted" else 1)
    # The signing password is read from its file, never shown.
    assert setups.password not in setups.signing_output


def test_a_signature_without_timestamp_is_checked_for_now_whatever_the_files_date(machine,
                                                                                 setups,
                                                                                 tmp_path):
    """An installed file keeps the date its setup gives it, which can lie before its certificate
    became valid; the signature is still checked for the time of the check."""
    older = tmp_path / "launcher-service-setup.exe"
    shutil.copyfile(setups.signed, older)
    three_days_ago = time.time() - 3 * 24 * 3600  # the certificate is valid from the run's start
    os.utime(older, (three_days_ago, three_days_ago))
    status, out = machine.wine(str(Path(HELPERS) / "verify_installer.exe"),
                               wine_prefix.native(older))
    assert (status, out.strip()) == (0, "accepted")


def test_upgrade_ends_the_running_service_starts_the_new_one_and_keeps_its_history(machine,
                                                                                   setups):
    ensure_installed(machine, setups.signed)
    old = ensure_serving(machine)
    install_tool_record(machine)
    assert machine.http("PUT", "/gearloft-service/register", {
        "request": "registerToolPort", "requestingToolFeatureID": ALPHA, "port": "5001"})[0] == 200
    for state in ("first", "second"):
        assert machine.http("POST", f"/gearloft-service/state/{ALPHA}", {
            "request": "saveState", "currentState": {"state": state, "payload": "p"}})[0] == 200
    history = machine.http("GET", f"/gearloft-service/state/{ALPHA}/history")
    assert history[0] == 200 and '"second"' in history[1]
    quits, starts = machine.count(QUIT_LINE), machine.count(STARTED_AT)

    assert machine.run_setup(setups.newer, "/S") == 0

    # The old process was asked to end and wrote its quit line; the setup started the new one.
    assert old.wait(timeout=30) == 0
    assert machine.count(QUIT_LINE) == quits + 1
    wait_until(lambda: machine.count(STARTED_AT) == starts + 1 and machine.serving(),
               "new service serving", 60, every=0.1)
    assert machine.http("GET", f"/gearloft-service/state/{ALPHA}/history") == history
    started = [m for m in machine.log_messages() if m.startswith(STARTED_WITH)]
    assert started[-1] == f"{STARTED_WITH}[{PROGRAM}]"
    assert machine.reg(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", NEWER_VERSION)

    # The setup of the version before refuses to replace the newer one (2.2.x sorts after 2.10.0
    # as text, not by number) and changes nothing; the service keeps serving.
    assert machine.run_setup(setups.built, "/S") == EXIT_NEWER_INSTALLED
    assert machine.reg(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", NEWER_VERSION)
    assert machine.count(QUIT_LINE) == quits + 1
    assert machine.serving()


@pytest.mark.parametrize("remove_data", [False, True], ids=["data kept", "/REMOVEDATA"])
def test_uninstall_ends_the_service_and_removes_the_program(machine, setups, remove_data):
    ensure_installed(machine, setups.built)
    if not machine.serving():
        ensure_serving(machine)
    install_tool_record(machine)
    # The service registers its toast identity for each user who sees a toast.
    machine.reg_add(APP_ID_KEY, "DisplayName", "Veltrane Launcher Service")
    assert (machine.resources() / "launcher.conf").exists()
    quits = machine.count(QUIT_LINE)

    command = uninstall_command(machine, *(["/REMOVEDATA"] if remove_data else []))
    assert machine.wine(*command, name="uninstall")[0] == 0

    assert not machine.serving()
    if machine.service is not None:
        assert machine.service.wait(timeout=30) == 0
    publisher_folder = machine.drive_c / "Program Files" / "Veltrane"
    wait_until(lambda: not publisher_folder.exists(), "program folder removed", 30, every=0.1)
    assert machine.reg(UNINSTALL_KEY) is None
    assert RUN_VALUE not in machine.reg(RUN_KEY)
    assert machine.reg(APP_ID_KEY) is None
    assert not (machine.drive_c / SHORTCUT).exists()
    # The companion launcher's folder beside the service's is never touched.
    assert (machine.user_local() / "Veltrane_Technologies_AG" / "Veltrane-Gearloft").is_dir()
    if remove_data:
        assert not (machine.drive_c / "ProgramData" / "Veltrane_Technologies_AG").exists()
        assert not (machine.drive_c / "Veltrane").exists()
        assert not (machine.user_local() / DATA_BELOW_ALLUSERS).exists()
    else:
        # The log below the resources folder holds the quit line of the ended service.
        assert (machine.resources() / "launcher.conf").exists()
        assert machine.count(QUIT_LINE) == quits + 1
        assert (machine.drive_c / "Veltrane" / "LauncherService" / "resources").is_dir()
