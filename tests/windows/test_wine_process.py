"""References handed to the system URL handler, as the exe does it under Wine: the real rundll32
and url.dll of the prefix hand each reference to the program registered for it in HKCR, a
recorder.

Run by scripts/wine-test.sh (LAUNCHER_WINE_TEMPLATE, LAUNCHER_WINE_EXE, LAUNCHER_WINE_HELPERS).
"""

from __future__ import annotations

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

import wine_prefix

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")

pytestmark = pytest.mark.skipif(not (EXE and HELPERS and wine_prefix.enabled()),
                                reason="run through scripts/wine-test.sh")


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
    ("C:\\docs\\alpha.pdf", "C:\\docs\\alpha.pdf"),
]


def test_references_reach_the_registered_program_through_the_real_rundll32(prefix):
    recorder = wine_prefix.native(Path(HELPERS) / "rundll32_double.exe")
    for key in ("HKCR\\https\\shell\\open\\command", "HKCR\\http\\shell\\open\\command",
                "HKCR\\LauncherTest.Document\\shell\\open\\command"):
        prefix.reg_add(key, f'"{recorder}" "%1"')
    prefix.reg_add("HKCR\\.pdf", "LauncherTest.Document")
    documents = prefix.prefix / "drive_c" / "docs"
    documents.mkdir()
    for name in ("alpha guide.pdf", "alpha.pdf"):
        (documents / name).write_bytes(b"%PDF-1.4\n")
    # Every entry of the same tool and version opens its reference: one run opens them all.
    for i, (reference, _) in enumerate(REFERENCES):
        (prefix.catalogue() / f"alpha{i}.json").write_text(json.dumps({
            "title": f"Alpha {i}", "featureId": "com.vtn.alpha", "version": "1.0",
            "versionNumeric": 10, "path": "", "exePath": "", "help": reference}),
            encoding="utf-8")
    calls = prefix.root / "url-calls.jsonl"
    code, stdout = prefix.run("-gearloft.service", "openHelp com.vtn.alpha:1.0",
                              env={"LAUNCHER_TEST_URL_LOG": wine_prefix.native(calls)})
    assert (code, stdout) == (0, "")
    deadline = time.monotonic() + 60

    def received():
        lines = calls.read_text("utf-8").splitlines() if calls.exists() else []
        return [json.loads(line) for line in lines]

    while len(received()) < len(REFERENCES) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert sorted(received()) == sorted([expected] for _, expected in REFERENCES)
