"""The Windows program under Wine: standard output, toasts through the desktop journal, the
fatal stop when toasts cannot be shown, the tooltip from the real registry, and the tray's menu,
question dialog, log-off and window end driven as the desktop drives them.

Run by scripts/wine-test.sh, which sets LAUNCHER_WINE_EXE, LAUNCHER_WINE_TEMPLATE (a Wine prefix
to copy: every test gets a fresh one) and LAUNCHER_TRAY_DRIVER.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import wine_prefix
from waiting import wait_until

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
TEMPLATE = os.environ.get("LAUNCHER_WINE_TEMPLATE", "")
DRIVER = os.environ.get("LAUNCHER_TRAY_DRIVER", "")

pytestmark = pytest.mark.skipif(not (EXE and TEMPLATE and DRIVER),
                                reason="run through scripts/wine-test.sh")

SERVICE_KEY = (r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
               r"\{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1")
QUIT_ENTRY = "Quit Veltrane Launcher Service 2.0"
QUESTION = ("Some tools may not work properly if Veltrane Launcher Service 2.0 is not running. "
            "Quit Veltrane Launcher Service 2.0 anyhow?")


@dataclass
class Completed:
    returncode: int
    stdout: str
    stderr: str


class Wine(wine_prefix.BarePrefix):
    """A fresh prefix with its own wineserver, and the program run in it."""

    def __init__(self, root: Path):
        self.root = root
        self.journal_path = root / "desktop.jsonl"
        super().__init__(root / "prefix", {"LAUNCHER_SERVICE_DESKTOP_LOG": str(self.journal_path)})
        self.start_server()

    def close(self) -> None:
        self.remove()

    # Standard output and error go to files, not pipes: Wine's helper processes started during
    # a run (for cmd.exe, COM) inherit them and outlive the program.
    def run(self, *args: str, env: dict | None = None, timeout: float = 60) -> Completed:
        process = self.start(*args, env=env)
        returncode = process.wait(timeout=timeout)
        return Completed(returncode, self._read("stdout"), self._read("stderr"))

    def start(self, *args: str, env: dict | None = None) -> subprocess.Popen:
        with open(self.root / "stdout", "wb") as out, open(self.root / "stderr", "wb") as err:
            return subprocess.Popen(["wine", EXE, *args], env={**self.env, **(env or {})},
                                    stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def _read(self, name: str) -> str:
        return (self.root / name).read_text("utf-8")

    def drive(self, action: str) -> None:
        done = subprocess.run(["wine", DRIVER, action], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        assert done.returncode == 0, f"tray_driver {action}: {done.returncode}"

    def reg_add(self, key: str, name: str, value: str) -> None:
        which = ["/v", name] if name else ["/ve"]  # no name: the key's default value
        subprocess.run(["wine", "reg", "add", key, *which, "/d", value, "/f"], env=self.env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def journal(self) -> list[dict]:
        if not self.journal_path.exists():
            return []
        return [json.loads(line) for line in self.journal_path.read_text("utf-8").splitlines()]

    def wait_for(self, predicate, what: str, timeout: float = 30):
        """The last journal event that matches."""
        return wait_until(lambda: [event for event in self.journal() if predicate(event)],
                          f"{what} in the journal", timeout, every=0.05, detail=self.journal)[-1]

    def count_events(self, kind: str) -> int:
        return len([event for event in self.journal() if event.get("event") == kind])

    def toasts(self) -> list[dict]:
        return [event for event in self.journal() if event.get("event") == "toast"]

    def log_messages(self, level: str | None = None) -> list[str]:
        logs = list((self.prefix / "drive_c").rglob("launcher-service.log"))
        entries = [json.loads(line) for log in logs for line in log.read_text("utf-8").splitlines()]
        return [entry["msg"] for entry in entries if level is None or entry["level"] == level]


@pytest.fixture
def wine(tmp_path):
    w = Wine(tmp_path)
    yield w
    w.close()


def serving(wine: Wine, env: dict | None = None) -> subprocess.Popen:
    service = wine.start(env=env)
    wine.wait_for(lambda e: e.get("event") == "tray" and e.get("menu") == [QUIT_ENTRY],
                  "tray with its menu entry")
    return service


def test_answers_with_bare_line_ends_and_toasts_through_the_journal(wine):
    done = wine.run("-version")
    assert done.returncode == 0
    assert done.stdout == "2.2.1\n"
    assert wine.journal()[-1] == {
        "event": "toast", "appId": "Veltrane.Gearloft.Launcher.Service",
        "title": "Veltrane Maker Hub", "message": "VMH Launcher Service version: 2.2.1",
        "actions": []}


def test_a_toast_that_cannot_be_shown_is_a_fatal_stop(wine):
    # Without the journal the real toast manager is asked; Wine has none.
    done = wine.run("-version", env={"LAUNCHER_SERVICE_DESKTOP_LOG": ""})
    assert done.returncode == 1
    assert done.stdout == "2.2.1\n"
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d toast[^\n]*\n", done.stderr), done.stderr


@pytest.mark.parametrize("location, tooltip", [
    ("C:\\Program Files\\Veltrane\\LauncherService\\",
     "Launcher Service 2.0 (C:\\...LauncherService)"),
    # 25 bytes: shown whole.
    ("C:\\Tools\\Launcher\\Svc1234", "Launcher Service 2.0 (C:\\Tools\\Launcher\\Svc1234)"),
    ("C:\\Zoë\\Läuncher\\", "Launcher Service 2.0 (C:\\Zoë\\Läuncher\\)"),
])
def test_tooltip_from_the_registry_and_quit_confirmed(wine, location, tooltip):
    wine.reg_add(SERVICE_KEY, "InstallLocation", location)
    service = serving(wine, env={"LAUNCHER_SERVICE_DIALOG_ANSWER": "yes"})
    try:
        tray = wine.journal()[-1]
        assert tray["tooltip"] == tooltip
        assert tray["icon"] > 0
        wine.drive("click")
        assert service.wait(timeout=30) == 0
    finally:
        if service.poll() is None:
            service.kill()
    dialog = wine.wait_for(lambda e: e.get("event") == "dialog", "question dialog")
    assert dialog == {"event": "dialog", "title": "Launcher Service 2.0", "text": QUESTION,
                      "answer": "yes"}
    assert wine.journal()[-1] == {"event": "tray-quit"}


def test_no_keeps_serving_until_logoff_and_the_window_ends(wine):
    service = serving(wine)  # the dialog's default button is No
    try:
        wine.drive("click")
        dialog = wine.wait_for(lambda e: e.get("event") == "dialog", "question dialog")
        assert dialog["answer"] == "no"
        # A second click gets a second question: the menu entry is usable again, and the No did
        # not end the program (on Yes the watcher that asks ends it at once, and waits for the
        # next click only after No). A click made before the watcher waits again is dropped, as
        # on Windows: then no question comes, and the entry is chosen once more.
        deadline = time.monotonic() + 30
        while wine.count_events("dialog") < 2:
            assert service.poll() is None, f"the program ended after No ({service.returncode})"
            assert time.monotonic() < deadline, wine.journal()
            wine.drive("click")
            shown = time.monotonic() + 2
            while wine.count_events("dialog") < 2 and time.monotonic() < shown:
                time.sleep(0.05)
        assert service.poll() is None

        wine.drive("logoff")
        wait_until(lambda: any(m.startswith("Launcher-service quit from system tray at ")
                               for m in wine.log_messages()),
                   "the quit line in the log", 30, every=0.05, detail=wine.log_messages)
        wine.drive("close")
        assert service.wait(timeout=30) == 0
    finally:
        if service.poll() is None:
            service.kill()
    quits = [m for m in wine.log_messages() if m.startswith("Launcher-service quit from")]
    assert len(quits) == 1, "the exit callback runs once"


def test_help_document_reaches_the_handler_registered_for_its_scheme(wine):
    """The real rundll32 and url.dll hand the help reference to the program registered in HKCR
    for the URL's scheme (here a recorder in place of the browser)."""
    helpers = os.environ.get("LAUNCHER_WINE_HELPERS", "")
    if not helpers:
        pytest.skip("run through scripts/wine-test.sh")
    recorder = "Z:" + str(Path(helpers) / "rundll32_double.exe").replace("/", "\\")
    for scheme in ("https", "http"):
        wine.reg_add(f"HKCR\\{scheme}\\shell\\open\\command", "", f'"{recorder}" "%1"')
    [user] = [p for p in (wine.prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
    catalogue = user / "AppData" / "Local" / "Veltrane_Technologies_AG" / "Veltrane-Gearloft"
    catalogue.mkdir(parents=True)
    url = "https://docs.veltrane.example/alpha?page=1#top"
    (catalogue / "alpha.json").write_text(json.dumps({
        "title": "Alpha", "featureId": "com.vtn.alpha", "version": "1.0", "versionNumeric": 10,
        "path": "", "exePath": "", "help": url}), encoding="utf-8")
    calls = wine.root / "url-calls.jsonl"
    done = wine.run("-gearloft.service", "openHelp com.vtn.alpha",
                    env={"LAUNCHER_TEST_URL_LOG": "Z:" + str(calls).replace("/", "\\")})
    assert (done.returncode, done.stdout) == (0, "")
    wait_until(calls.exists, "the registered handler to be started", 30, every=0.05)
    assert [json.loads(line) for line in calls.read_text("utf-8").splitlines()] == [[url]]

