"""A sandbox in which the real launcher-service binary runs as its callers start it.

Every system test file imports this module (conftest.py puts this folder on sys.path and offers
the fixture ``sandbox``). A Sandbox owns one temporary folder holding everything the program
touches:

    root/
      home/                      HOME; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME below it
      run/                       XDG_RUNTIME_DIR
      Users/Zoë Tester/          USERPROFILE (a blank and a letter beyond ASCII, as user names
                                 on Windows often have)
      Users/Zoë Tester/AppData/Local  LOCALAPPDATA
      ProgramData/               ALLUSERSPROFILE
      C/                         SystemDrive (the drive of the fixed launcher.conf path)
      registry.reg               LAUNCHER_SERVICE_REGISTRY (written by the registry helpers)
      desktop.jsonl              LAUNCHER_SERVICE_DESKTOP_LOG (toasts, dialogs, tray)
      bin/url-handler            LAUNCHER_SERVICE_URL_HANDLER: records each call
      url-handler.jsonl          one JSON array of arguments per call of the URL handler

HOMEDRIVE and HOMEPATH are left unset, so the AppData\\Local folder is USERPROFILE/AppData/Local.
LAUNCHER_SERVICE_DIALOG_ANSWER is unset (the dialog's default button) until ``dialog_answer`` is
set to "yes", "no" or "unavailable".

Typical use::

    def test_version(sandbox):
        result = sandbox.run("-version")
        assert result.returncode == 0
        assert result.stdout == "2.2.1\\n"
        assert sandbox.toasts()[-1]["message"] == "VMH Launcher Service version: 2.2.1"

    def test_service(sandbox):
        sandbox.record_service(install_location="/opt/Veltrane/LauncherService")
        sandbox.install_tool("com.vtn.alpha", "1.0")
        with sandbox.start_service() as service:      # waits until it serves
            status, headers, body = sandbox.http("GET", "/gearloft-service/installedTools")
        assert service.returncode == 0                 # stopped with SIGTERM on leaving

What it offers:
- paths of every data location: ``resources``, ``log_folder``, ``log_file``, ``launcher_conf``,
  ``default_launcher_conf``, ``registered_tool_info``, ``tool_workspace``, ``env_file``,
  ``privacy_policy_folder``, ``privacy_policy_file``, ``gearloft_user_folder``,
  ``gearloft_common_folder``, ``environment_d_file``; ``per_user`` chooses the resources folder
  the way the program does (the service's recorded install location contains "Users");
- ``env``: the environment the binary gets (a dict; change it before running);
- the registry: ``set_registry_value``, ``record_service``, ``record_launcher``,
  ``write_registry_text`` / ``write_registry_bytes`` for raw files, ``registry_encoding``;
- installed tools: ``install_tool`` writes a per-tool JSON record into the gearloft user (or
  common) folder; ``write_installed_tool_list`` writes installed_tool_lists.json;
- running: ``run(*args)`` -> ``Completed`` (stdout, stderr, returncode) with a timeout;
  ``start(*args)`` -> a ``Service`` in the background without waiting;
  ``start_service(*args)`` -> a ``Service`` once it serves (tray shown, port from launcher.conf
  accepting connections); ``Service.stop()`` sends SIGTERM and waits, ``Service.click_quit()``
  sends SIGUSR1 (a click on the tray's Quit entry), ``Service.ask_quit()`` clicks until the
  question is asked and returns its journal event;
- the desktop journal: ``journal()``, ``toasts()``, ``dialogs()``, ``tray_events()``,
  ``wait_for_journal(predicate)``;
- the log: ``log_entries()`` (decoded lines), ``log_messages()``, ``wait_for_log(predicate)``;
- ``url_handler_calls()``: the argument lists the URL handler was started with;
- ``http(method, path, body=None, headers=None)``: one request to the running service;
- ``hold_ports(ports)``: a context manager keeping listeners on 127.0.0.1 at those ports;
- ``program_file(path)``: a fake tool that records how it was started (a script written here;
  under Wine fake_tool.exe, one of the helper programs built from tests/windows/helpers);
  ``break_url_handler()``;
- ``native(path)``: a path as the program under test names it (see below).

The same tests run against the Windows program under Wine when LAUNCHER_WINE_TEMPLATE is set:
``wine`` is then the sandbox's Wine prefix, and wine_prefix.py says how each of the above reaches
the exe (folders, registry, drive C:, URL handler, setx, tray clicks, the test CA).
"""

from __future__ import annotations

import contextlib
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Iterator

import pytest

import wine_prefix
from waiting import wait_until

PRODUCT_FOLDER = "Veltrane_Technologies_AG"
SERVICE_UNINSTALL_KEY = (
    r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
    r"\{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1"
)
LAUNCHER_UNINSTALL_KEY = (
    r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
    r"\{5A1C0E92-7B3D-4F68-A2C4-19E7D3B8F06A}_is1"
)
HKCU = "HKEY_CURRENT_USER"
HKLM = "HKEY_LOCAL_MACHINE"

# Variables passed through from the test runner's environment.
_PASSED_THROUGH = ("PATH", "LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

DEFAULT_TIMEOUT = 60.0


def binary_path() -> str:
    """The program under test: $LAUNCHER_SERVICE_BINARY, else build-asan/ or build/ of the checkout."""
    configured = os.environ.get("LAUNCHER_SERVICE_BINARY")
    if configured:
        return configured
    checkout = Path(__file__).resolve().parents[2]
    for candidate in (checkout / "build-asan" / "launcher-service", checkout / "build" / "launcher-service"):
        if candidate.exists():
            return str(candidate)
    raise RuntimeError("set LAUNCHER_SERVICE_BINARY to the launcher-service program")


@dataclass
class Completed:
    """A finished run: its exit status and everything it wrote."""

    args: list[str]
    returncode: int
    stdout: str
    stderr: str

    @property
    def stdout_lines(self) -> list[str]:
        return self.stdout.splitlines()

    @property
    def stderr_lines(self) -> list[str]:
        return self.stderr.splitlines()


class Service:
    """A background process of the program. Usable as a context manager: leaving the block stops
    it with SIGTERM (when still running) and waits for its end."""

    def __init__(self, sandbox: "Sandbox", process: subprocess.Popen, args: list[str],
                 output_files: tuple[Path, Path] | None = None, env: dict | None = None):
        self.sandbox = sandbox
        self.process = process
        self.args = args
        self.port: int | None = None
        self._stdout: str | None = None
        self._stderr: str | None = None
        # Under Wine: the files that take standard output and error, and the run's environment.
        self._output_files = output_files
        self._env = env
        self._killed = False  # the test ended it with SIGKILL: its status is not its own

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def returncode(self) -> int | None:
        return self.process.returncode

    def running(self) -> bool:
        return self.process.poll() is None

    def send(self, signum: int) -> None:
        if not self.running():
            return
        wine = self.sandbox.wine
        if wine is None or signum == signal.SIGKILL:
            self._killed = self._killed or signum == signal.SIGKILL
            self.process.send_signal(signum)
        elif signum == signal.SIGUSR1:
            wine.drive_tray("click", self._env, wait_seconds=5)
        elif not wine.drive_tray("close", self._env, wait_seconds=5):
            # No tray window: a command runner ends as a killed process does.
            self._killed = True
            self.process.kill()

    def click_quit(self) -> None:
        """A click on the tray's Quit entry."""
        self.send(signal.SIGUSR1)

    def ask_quit(self, timeout: float = DEFAULT_TIMEOUT) -> dict:
        """Clicks the Quit entry until the question is asked; returns its journal event. (A click
        that comes while the tray's click watcher is not yet, or no longer, waiting is dropped, as
        on Windows, so a single click right after start-up may go unseen.)"""
        before = len(self.sandbox.dialogs())
        deadline = time.monotonic() + timeout
        while True:
            dialogs = self.sandbox.dialogs()
            if len(dialogs) > before:
                return dialogs[before]
            if not self.running() or time.monotonic() > deadline:
                raise AssertionError("the Quit entry's question was not asked")
            self.click_quit()
            time.sleep(0.2)

    def wait(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """Waits for the end; returns the exit status. A process still running after the timeout
        is killed and the test fails."""
        try:
            out, err = self._communicate(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self._communicate(None)
            self._collect(out, err)
            raise AssertionError(
                f"launcher-service {self.args} still running after {timeout}s\n"
                f"stdout: {self._stdout}\nstderr: {self._stderr}\n"
                f"last log lines: {self.sandbox.log_messages()[-8:]}"
            )
        self._collect(out, err)
        if not self._killed:
            check_exit_status(self.args, self.process.returncode, self._stderr)
        return self.process.returncode

    def stop(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """SIGTERM (the end of the user's logon), then waits for the end."""
        self.send(signal.SIGTERM)
        return self.wait(timeout)

    def _communicate(self, timeout: float | None) -> tuple[str | None, str | None]:
        if self._output_files is None:
            return self.process.communicate(timeout=timeout)
        self.process.wait(timeout=timeout)
        return tuple(path.read_text(encoding="utf-8", errors="replace")
                     for path in self._output_files)

    def _collect(self, out: str | None, err: str | None) -> None:
        if self._stdout is None:
            self._stdout = out or ""
            self._stderr = err or ""

    @property
    def stdout(self) -> str:
        """What the process wrote to standard output (after it ended)."""
        if self._stdout is None:
            raise RuntimeError("the process is still running; call wait() or stop() first")
        return self._stdout

    @property
    def stderr(self) -> str:
        if self._stderr is None:
            raise RuntimeError("the process is still running; call wait() or stop() first")
        return self._stderr

    def __enter__(self) -> "Service":
        return self

    def __exit__(self, *exc) -> None:
        if self.running():
            self.stop()
        elif self._stdout is None:
            self.wait()


class Sandbox:
    def __init__(self, root: str | os.PathLike | None = None, binary: str | None = None):
        if root is None:
            root = tempfile.mkdtemp(prefix="launcher-sandbox-")
        self.root = Path(root)
        self.binary = binary or binary_path()
        self.home = self.root / "home"
        self.runtime_dir = self.root / "run"
        self.user_profile = self.root / "Users" / "Zoë Tester"
        self.local_app_data = self.user_profile / "AppData" / "Local"
        self.all_users_profile = self.root / "ProgramData"
        self.system_drive = self.root / "C"
        self.registry_file = self.root / "registry.reg"
        self.journal_file = self.root / "desktop.jsonl"
        self.url_handler_log = self.root / "url-handler.jsonl"
        self.url_handler = self.root / "bin" / "url-handler"
        for folder in (self.home, self.runtime_dir, self.local_app_data, self.all_users_profile,
                       self.system_drive, self.url_handler.parent):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)
        self._write_url_handler()
        # hive -> key path -> value name -> text (or None for a value that is not text)
        self._registry: dict[str, dict[str, dict[str, str | None]]] = {}
        self.registry_encoding = "utf-8"
        self.env: dict[str, str] = {k: os.environ[k] for k in _PASSED_THROUGH if k in os.environ}
        self.env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin")
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_STATE_HOME": str(self.home / ".local" / "state"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "USERPROFILE": str(self.user_profile),
            "LOCALAPPDATA": str(self.local_app_data),
            "ALLUSERSPROFILE": str(self.all_users_profile),
            "SystemDrive": str(self.system_drive),
            "LAUNCHER_SERVICE_REGISTRY": str(self.registry_file),
            "LAUNCHER_SERVICE_DESKTOP_LOG": str(self.journal_file),
            "LAUNCHER_SERVICE_URL_HANDLER": str(self.url_handler),
        })
        self._services: list[Service] = []
        self._held: list[socket.socket] = []
        self._runs = 0
        # The Windows program under Wine (see wine_prefix.py), or None for the Linux binary.
        self.wine = None
        if wine_prefix.enabled():
            self.env.update({
                "LAUNCHER_TEST_URL_LOG": str(self.url_handler_log),
                "LAUNCHER_TEST_SETX_FILE": str(self.environment_d_file),
            })
            self.wine = wine_prefix.WinePrefix(self.root / "wine", self.system_drive)

    def native(self, path: str | os.PathLike) -> str:
        """A path as the program under test writes and reads it: unchanged for the Linux binary,
        the Windows form (Z:\\...) under Wine."""
        return wine_prefix.native(path) if self.wine else str(path)

    def program_file(self, path: Path, *, runnable: bool = True) -> str:
        """Makes a program the service may start at ``path``: a fake tool that records each start
        in "<path>.calls" (a JSON line with "args" and "pid"), stays alive while "<path>.hold"
        exists and leaves "<path>.ended" when it ends. Not runnable: a file that cannot be started
        (no execute bit; under Wine, not a program). Answers the path as the program sees it."""
        path.parent.mkdir(parents=True, exist_ok=True)
        if self.wine and runnable:
            shutil.copyfile(wine_prefix.helper("fake_tool.exe"), path)
        else:
            path.write_text(_FAKE_TOOL, encoding="utf-8")
            path.chmod(0o755 if runnable else 0o644)
        return self.native(path)

    def break_url_handler(self) -> None:
        """Makes the system URL handler impossible to start."""
        if self.wine:
            self.wine.remove_system_program("rundll32.exe")
        else:
            self.env["LAUNCHER_SERVICE_URL_HANDLER"] = str(self.root / "bin" / "no-such-handler")

    # ----- answers and settings -------------------------------------------------------------

    @property
    def dialog_answer(self) -> str | None:
        return self.env.get("LAUNCHER_SERVICE_DIALOG_ANSWER")

    @dialog_answer.setter
    def dialog_answer(self, answer: str | None) -> None:
        """"yes", "no", "unavailable", or None for the dialog's default button."""
        if answer is None:
            self.env.pop("LAUNCHER_SERVICE_DIALOG_ANSWER", None)
        else:
            self.env["LAUNCHER_SERVICE_DIALOG_ANSWER"] = answer

    # ----- data locations -------------------------------------------------------------------

    @property
    def per_user(self) -> bool:
        """True when the recorded install location of the service contains "Users" (case kept)."""
        location = self.registry_value(SERVICE_UNINSTALL_KEY, "InstallLocation") or ""
        return "Users" in location

    @property
    def resources(self) -> Path:
        if self.per_user:
            # The program names "AppData\\local"; Windows finds the existing "Local" folder in
            # it, as names ignore case there.
            local = "Local" if self.wine else "local"
            return (self.user_profile / "AppData" / local / PRODUCT_FOLDER / "Launcher-Service"
                    / "resources")
        return self.all_users_profile / PRODUCT_FOLDER / "Launcher-Service" / "resources"

    @property
    def log_folder(self) -> Path:
        return self.resources / "logs"

    @property
    def log_file(self) -> Path:
        return self.log_folder / "launcher-service.log"

    @property
    def launcher_conf(self) -> Path:
        return self.resources / "launcher.conf"

    @property
    def default_launcher_conf(self) -> Path:
        return self.system_drive / "Veltrane" / "LauncherService" / "resources" / "launcher.conf"

    @property
    def registered_tool_info(self) -> Path:
        return self.resources / "registeredToolInfo.json"

    @property
    def tool_workspace(self) -> Path:
        return self.resources / "tool_workspace"

    @property
    def env_file(self) -> Path:
        return self.resources / ".env"

    @property
    def user_app_data_local(self) -> Path:
        return self.user_profile / "AppData" / "Local"

    @property
    def privacy_policy_folder(self) -> Path:
        return self.user_app_data_local / PRODUCT_FOLDER / "Launcher-Service"

    @property
    def privacy_policy_file(self) -> Path:
        return self.privacy_policy_folder / "PrivacyPolicy.json"

    @property
    def gearloft_user_folder(self) -> Path:
        return self.local_app_data / PRODUCT_FOLDER / "Veltrane-Gearloft"

    @property
    def gearloft_common_folder(self) -> Path:
        return self.all_users_profile / PRODUCT_FOLDER / "Veltrane-Gearloft"

    @property
    def environment_d_file(self) -> Path:
        """Where the stand-in of `setx` writes VTN_GEARLOFT_UUID."""
        return self.home / ".config" / "environment.d" / "60-vtn-gearloft.conf"

    # ----- registry -------------------------------------------------------------------------

    def set_registry_value(self, key: str, name: str, value: str | None, hive: str = HKCU) -> None:
        """Records a text value (None: a value that is not text, written as a dword) and rewrites
        the registry file."""
        self._registry.setdefault(hive, {}).setdefault(key, {})[name] = value
        self._write_registry()

    def remove_registry_key(self, key: str, hive: str = HKCU) -> None:
        self._registry.get(hive, {}).pop(key, None)
        self._write_registry()

    def registry_value(self, key: str, name: str) -> str | None:
        """What the program's lookup gives: HKCU when the key exists there, else HKLM."""
        for hive in (HKCU, HKLM):
            if key in self._registry.get(hive, {}):
                return self._registry[hive][key].get(name)
        return None

    def record_service(self, install_location: str | None, hive: str = HKCU) -> None:
        """The uninstall record of this service ("InstallLocation")."""
        self.set_registry_value(SERVICE_UNINSTALL_KEY, "InstallLocation", install_location, hive)

    def record_launcher(self, install_location: str, version: str | None = None,
                        hive: str = HKCU) -> None:
        """The uninstall record of the companion launcher ("InstallLocation", "DisplayVersion")."""
        self.set_registry_value(LAUNCHER_UNINSTALL_KEY, "InstallLocation", install_location, hive)
        if version is not None:
            self.set_registry_value(LAUNCHER_UNINSTALL_KEY, "DisplayVersion", version, hive)

    def write_registry_text(self, text: str, encoding: str | None = None) -> None:
        """A registry file of your own text ("utf-8" or "utf-16" = UTF-16LE with its mark)."""
        self._registry_file_only()
        self._write_registry_file(text, encoding)

    def _write_registry_file(self, text: str, encoding: str | None = None) -> None:
        encoding = encoding or self.registry_encoding
        if encoding == "utf-16":
            self.registry_file.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        else:
            self.registry_file.write_bytes(text.encode("utf-8"))

    def write_registry_bytes(self, data: bytes) -> None:
        self._registry_file_only()
        self.registry_file.write_bytes(data)

    def _registry_file_only(self) -> None:
        if self.wine:
            pytest.skip("the registry export file stands in for the registry in the Linux build")

    def _write_registry(self) -> None:
        lines = ["Windows Registry Editor Version 5.00", ""]
        lines += wine_prefix.registry_lines(self._registry)
        # Under Wine the values reach the real registry before each run (see wine_prefix.py).
        self._write_registry_file("\r\n".join(lines) + "\r\n")

    # ----- installed tools ------------------------------------------------------------------

    def install_tool(self, feature_id: str, version: str, *, common: bool = False,
                     title: str | None = None, version_numeric: int | None = None,
                     exe_path: str = "", path: str = "", help: str = "",
                     additional_paths: list[dict] | None = None, file_name: str | None = None,
                     bom: bool = False, extra: dict | None = None) -> Path:
        """Writes the companion launcher's record of one installed tool into the gearloft user
        folder (or the common folder) and returns its path."""
        record = {
            "title": title if title is not None else feature_id,
            "featureId": feature_id,
            "version": version,
            "versionNumeric": version_numeric if version_numeric is not None else 0,
            "path": path,
            "exePath": exe_path,
            "help": help,
        }
        if additional_paths:
            record["additionalPaths"] = additional_paths
        if extra:
            record.update(extra)
        folder = self.gearloft_common_folder if common else self.gearloft_user_folder
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / (file_name or f"{feature_id}.json")
        data = json.dumps(record, indent=2).encode("utf-8")
        target.write_bytes((b"\xef\xbb\xbf" if bom else b"") + data)
        return target

    def write_installed_tool_list(self, entries: list[dict]) -> Path:
        """installed_tool_lists.json in the tool workspace folder."""
        self.tool_workspace.mkdir(parents=True, exist_ok=True)
        target = self.tool_workspace / "installed_tool_lists.json"
        target.write_text(json.dumps(entries), encoding="utf-8")
        return target

    # ----- running the program --------------------------------------------------------------

    def _command(self, args: Iterable[str]) -> list[str]:
        if self.wine:
            return self.wine.command(self.binary, args)
        return [self.binary, *args]

    def run(self, *args: str, timeout: float = DEFAULT_TIMEOUT, env: dict | None = None,
            input: str | None = None) -> Completed:
        """Runs the program to its end and captures what it wrote."""
        if self.wine:
            service = self.start(*args, env=env, input=input)
            service.wait(timeout)
            return Completed(list(args), service.returncode, service.stdout, service.stderr)
        command = self._command(args)
        completed = subprocess.run(
            command, env=env or self.env, cwd=self.root, input=input, text=True,
            capture_output=True, timeout=timeout,
            stdin=None if input is not None else subprocess.DEVNULL,
        )
        check_exit_status(list(args), completed.returncode, completed.stderr)
        return Completed(list(args), completed.returncode, completed.stdout, completed.stderr)

    def start(self, *args: str, env: dict | None = None, input: str | None = None,
              stdout_path: Path | None = None) -> Service:
        """Starts the program in the background and returns at once. With ``stdout_path``,
        standard output goes to that file, to be read while the program runs."""
        env = env or self.env
        if self.wine:
            return self._start_under_wine(list(args), env, input, stdout_path)
        if stdout_path is not None:
            with open(stdout_path, "wb") as out:
                process = subprocess.Popen(self._command(args), env=env, cwd=self.root,
                                           stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=subprocess.DEVNULL)
            service = Service(self, process, list(args), (stdout_path, Path(os.devnull)))
        else:
            process = subprocess.Popen(
                self._command(args), env=env, cwd=self.root, text=True,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            )
            service = Service(self, process, list(args))
        self._services.append(service)
        return service

    def _start_under_wine(self, args: list[str], env: dict, input: str | None,
                          stdout_path: Path | None) -> Service:
        self.wine.prepare(env, self._registry)
        self._runs += 1
        base = self.root / "wine" / f"run{self._runs}"
        files = (stdout_path or base.with_suffix(".stdout"), base.with_suffix(".stderr"))
        stdin = base.with_suffix(".stdin")
        stdin.write_text(input or "", encoding="utf-8")
        with open(stdin, "rb") as source, open(files[0], "wb") as out, open(files[1], "wb") as err:
            process = subprocess.Popen(self._command(args), env=self.wine.program_env(env),
                                       cwd=self.root, stdin=source, stdout=out, stderr=err)
        service = Service(self, process, args, files, env)
        self._services.append(service)
        return service

    def start_service(self, *args: str, timeout: float = DEFAULT_TIMEOUT, wait_http: bool = True,
                      env: dict | None = None) -> Service:
        """Starts the program and waits until it serves: the tray shows its Quit entry and (with
        wait_http) the port stored in launcher.conf accepts connections. ``service.port`` is that
        port."""
        before = len(self.tray_events())
        service = self.start(*args, env=env)
        deadline = time.monotonic() + timeout

        def tray_ready() -> bool:
            return any(event.get("menu") for event in self.tray_events()[before:])

        def stopped() -> str:
            """Ends the service that did not come to serve, if it still runs; what it printed."""
            if service.running():
                service.process.kill()
            service.wait()
            return (f"launcher-service ended with {service.returncode}\n"
                    f"stdout: {service.stdout}\nstderr: {service.stderr}")

        wait_until(tray_ready, "the tray with its Quit entry", timeout, alive=service.running,
                   detail=stopped)
        service.port = self.service_port()
        if wait_http and service.port is not None:
            # Within what is left of the same timeout.
            wait_until(lambda: _accepts(service.port), f"port {service.port} to accept connections",
                       max(0.0, deadline - time.monotonic()), alive=service.running,
                       detail=stopped)
        return service

    def service_port(self) -> int | None:
        """The port stored in the launcher.conf that counts (the fixed-path one)."""
        try:
            conf = json.loads(self.default_launcher_conf.read_text(encoding="utf-8"))
            # Member names are matched without regard to letter case, as the program does.
            port = next(v for k, v in conf.items() if k.lower() == "launcherport")
            return int(port)
        except (OSError, ValueError, KeyError, TypeError, StopIteration, AttributeError):
            return None

    def close(self) -> None:
        """Ends every process still running and releases held ports."""
        for service in self._services:
            if service.running():
                service.process.kill()
                service.process.communicate()
        for sock in self._held:
            sock.close()
        self._held.clear()
        if self.wine:
            self.wine.close()

    # ----- helpers of the system tests ------------------------------------------------------

    @contextlib.contextmanager
    def hold_ports(self, ports: Iterable[int]) -> Iterator[list[socket.socket]]:
        """Keeps a listener on 127.0.0.1 at each port for the block."""
        held = []
        try:
            for port in ports:
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.bind(("127.0.0.1", port))
                sock.listen(1)
                held.append(sock)
            yield held
        finally:
            for sock in held:
                sock.close()

    def http(self, method: str, path: str, body: str | bytes | dict | list | None = None,
             headers: dict | None = None, port: int | None = None,
             timeout: float = 30.0) -> tuple[int, dict, bytes]:
        """One HTTP request to the service; returns (status, headers with lower-case names,
        body bytes). A dict or list body is sent as JSON."""
        port = port or self.service_port()
        if port is None:
            raise RuntimeError("no service port recorded in launcher.conf")
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return (response.status, {k.lower(): v for k, v in response.getheaders()},
                    response.read())
        finally:
            connection.close()

    # ----- the desktop journal and the log --------------------------------------------------

    def journal(self) -> list[dict]:
        events = _read_json_lines(self.journal_file)
        if self.wine:
            # Toasts reach the journal file through the stand-in toast manager (wine_prefix.py).
            events = [wine_prefix.journal_event(event) for event in events]
        return events

    def toasts(self) -> list[dict]:
        return [e for e in self.journal() if e.get("event") == "toast"]

    def dialogs(self) -> list[dict]:
        return [e for e in self.journal() if e.get("event") == "dialog"]

    def tray_events(self) -> list[dict]:
        """Each line records the whole tray after one change; the last one is its current state."""
        return [e for e in self.journal() if e.get("event") == "tray"]

    def wait_for_journal(self, predicate: Callable[[dict], bool],
                         timeout: float = DEFAULT_TIMEOUT) -> dict:
        return wait_until(lambda: next((e for e in self.journal() if predicate(e)), None),
                          "a matching journal event", timeout)

    def log_entries(self) -> list[dict]:
        """The decoded lines of the current log file."""
        return _read_json_lines(self.log_file)

    def log_messages(self, level: str | None = None) -> list[str]:
        return [e["msg"] for e in self.log_entries() if level is None or e.get("level") == level]

    def wait_for_log(self, predicate: Callable[[dict], bool],
                     timeout: float = DEFAULT_TIMEOUT) -> dict:
        return wait_until(lambda: next((e for e in self.log_entries() if predicate(e)), None),
                          "a matching log line", timeout)

    def url_handler_calls(self) -> list[list[str]]:
        """The argument lists the system URL handler was started with, in order."""
        return _read_json_lines(self.url_handler_log)

    def _write_url_handler(self) -> None:
        self.url_handler.write_text(
            "#!/usr/bin/env python3\n"
            "import json, sys\n"
            f"with open({str(self.url_handler_log)!r}, 'a', encoding='utf-8') as log:\n"
            "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n",
            encoding="utf-8",
        )
        self.url_handler.chmod(0o755)


def posix_path(text: str) -> str:
    """The POSIX form of a path the program under test printed or was given (see native)."""
    if text.startswith("Z:\\"):
        return text[2:].replace("\\", "/")
    return text


# The fake tool of program_file: a script for the Linux build (fake_tool.exe under Wine does the
# same), and the content of a file that is not a program.
_FAKE_TOOL = f"""#!{sys.executable}
import json, os, sys, time
me = sys.argv[0]
with open(me + ".calls", "a", encoding="utf-8") as calls:
    calls.write(json.dumps({{"args": sys.argv[1:], "pid": os.getpid()}}) + "\\n")
deadline = time.monotonic() + 60
while os.path.exists(me + ".hold") and time.monotonic() < deadline:
    time.sleep(0.05)
open(me + ".ended", "w").close()
"""


# The program ends with status 0 or 1. Anything else is a crash: a signal on Linux (a negative
# status), an exception code under Wine (0xC0000005 ends as 5, the low byte being all a Linux
# parent sees), or abort's 3.
PROGRAM_STATUSES = (0, 1)


def check_exit_status(args: list[str], returncode: int, stderr: str | None) -> None:
    if returncode not in PROGRAM_STATUSES:
        raise AssertionError(f"launcher-service {args} crashed: exit status {returncode}\n"
                             f"stderr: {(stderr or '')[-2000:]}")


def _accepts(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def _read_json_lines(path: Path) -> list:
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    entries = []
    # A line still being written (no line end yet) is left for the next read.
    complete = text[: text.rfind("\n") + 1]
    for line in complete.splitlines():
        if line.strip():
            entries.append(json.loads(line))
    return entries


def remove_tree(path: Path) -> None:
    shutil.rmtree(path, ignore_errors=True)
