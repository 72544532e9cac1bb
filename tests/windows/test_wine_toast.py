"""Real toasts of the Windows program under Wine: without the desktop journal the program's own
WinRT calls reach the toast classes, answered here by a stand-in component (toast_component.dll,
registered in the prefix) whose notifier records the application ID and the XML of each toast it
is asked to show. The program also registers its application ID for the user, with its display
name and the icon toasts show.

Run by scripts/wine-test.sh, which sets LAUNCHER_WINE_EXE, LAUNCHER_WINE_TEMPLATE (a Wine prefix
to copy: every test gets a fresh one) and LAUNCHER_WINE_HELPERS (the stand-in component).
"""

from __future__ import annotations

import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath

import pytest

import wine_prefix

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
TEMPLATE = os.environ.get("LAUNCHER_WINE_TEMPLATE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")

pytestmark = pytest.mark.skipif(not (EXE and TEMPLATE and HELPERS),
                                reason="run through scripts/wine-test.sh")

APP_ID = "Veltrane.Gearloft.Launcher.Service"
APP_KEY = rf"HKCU\Software\Classes\AppUserModelId\{APP_ID}"
ICON = Path(__file__).resolve().parents[2] / "resources" / "LAUNCHER.ico"


@dataclass
class Completed:
    returncode: int
    stdout: str
    stderr: str


class Toasts(wine_prefix.BarePrefix):
    """A fresh prefix with the stand-in toast component registered and its own wineserver."""

    def __init__(self, root: Path):
        self.root = root
        self.records = root / "toasts.jsonl"
        super().__init__(root / "prefix",
                         {"LAUNCHER_TEST_TOAST_LOG": wine_prefix.native(self.records)})
        self.start_server()
        registration = root / "toasts.reg"
        text = "\r\n".join(["Windows Registry Editor Version 5.00", "",
                            *wine_prefix.toast_component_lines()]) + "\r\n"
        registration.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        self.wine("reg", "import", wine_prefix.native(registration))

    def wine(self, *args: str) -> str:
        done = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        assert done.returncode == 0, f"wine {args}: {done.stdout!r} {done.stderr!r}"
        return done.stdout.decode("utf-8", errors="replace")

    # Standard output and error go to files: Wine's helper processes inherit them.
    def run(self, *args: str) -> Completed:
        out, err = self.root / "stdout", self.root / "stderr"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            returncode = subprocess.run(["wine", EXE, *args], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                        timeout=120).returncode
        return Completed(returncode, out.read_text("utf-8"), err.read_text("utf-8"))

    def toasts(self) -> list[dict]:
        if not self.records.exists():
            return []
        return [wine_prefix.journal_event(json.loads(line))
                for line in self.records.read_text("utf-8").splitlines()]

    def app_key_value(self, name: str) -> str | None:
        """A text value of the application ID's key, None when it is missing."""
        done = subprocess.run(["wine", "reg", "query", APP_KEY, "/v", name], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        for line in done.stdout.decode("utf-8", errors="replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == name and parts[1] == "REG_SZ":
                return parts[2]
        return None

    def posix(self, windows_path: str) -> Path:
        """Where a path of drive C: or Z: of the prefix lies."""
        path = PureWindowsPath(windows_path)
        drive = {"C:": self.prefix / "drive_c", "Z:": Path("/")}[path.drive.upper()]
        return drive.joinpath(*path.parts[1:])

    def local_app_data(self) -> Path:
        [user] = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
        return user / "AppData" / "Local"


@pytest.fixture
def wine(tmp_path):
    w = Toasts(tmp_path)
    yield w
    w.remove()


def test_a_toast_reaches_the_toast_manager_under_the_application_id(wine):
    done = wine.run("-version")
    assert (done.returncode, done.stdout) == (0, "2.2.1\n"), done.stderr
    assert wine.toasts() == [{"event": "toast", "appId": APP_ID, "title": "Veltrane Maker Hub",
                              "message": "VMH Launcher Service version: 2.2.1", "actions": []}]


def test_the_application_id_is_registered_with_our_name_and_icon(wine):
    assert wine.run("-version").returncode == 0
    assert wine.app_key_value("DisplayName") == "Veltrane Launcher Service"
    icon_uri = wine.app_key_value("IconUri")
    assert icon_uri is not None
    icon = wine.posix(icon_uri)
    assert icon.parent == wine.local_app_data() / "Veltrane_Technologies_AG" / "Launcher-Service"
    assert icon.read_bytes() == ICON.read_bytes()
    # Written once: a later run leaves the file as it is.
    written = icon.stat()
    assert wine.run("-port").returncode == 0
    assert (icon.stat().st_ino, icon.stat().st_mtime_ns) == (written.st_ino, written.st_mtime_ns)


def test_characters_xml_forbids_are_left_out_of_the_toast(wine):
    catalogue = wine.local_app_data() / "Veltrane_Technologies_AG" / "Veltrane-Gearloft"
    catalogue.mkdir(parents=True)
    (catalogue / "alpha.json").write_text(json.dumps({
        "title": "Al\u0001pha\u000b\u001f", "featureId": "com.vtn.alpha", "version": "1.0",
        "versionNumeric": 10, "path": "", "exePath": "", "help": ""}), encoding="utf-8")
    done = wine.run("-gearloft.service", "doStartTool com.vtn.alpha:1.0")
    assert done.returncode == 0, done.stderr
    assert [(t["title"], t["message"]) for t in wine.toasts()] == [
        ("Error", "Failed to open tool: Alpha. Tool path is not specified")]
