"""The Windows program on a real desktop under Wine: without the desktop journal the tray adds its
notification-area icon, a mouse click on it opens the real menu, and the menu's entry asks its
question in a real message box, all shown on an X server of the test's own (Xvfb). Without any
display the icon cannot be added; the service serves all the same.

Only plain starts of the service: they show no toast, and a toast without the journal would go to
the system's toast machinery, which Wine lacks (a toast that cannot be shown stops the program).

Run by scripts/wine-test.sh, which sets LAUNCHER_WINE_EXE, LAUNCHER_WINE_TEMPLATE (a Wine prefix
to copy: every test gets a fresh one) and LAUNCHER_TRAY_DRIVER.
"""

from __future__ import annotations

import http.client
import json
import os
import re
import shutil
import subprocess
import threading
from pathlib import Path

import pytest

import peers
import wine_prefix
from peers import wine_trust
from waiting import wait_until

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
TEMPLATE = os.environ.get("LAUNCHER_WINE_TEMPLATE", "")
DRIVER = os.environ.get("LAUNCHER_TRAY_DRIVER", "")

pytestmark = pytest.mark.skipif(not (EXE and TEMPLATE and DRIVER),
                                reason="run through scripts/wine-test.sh")

QUESTION = ("Some tools may not work properly if Veltrane Launcher Service 2.0 is not running. "
            "Quit Veltrane Launcher Service 2.0 anyhow?")
ICON_ERROR = "Notification-area icon: "
QUIT_LINE = "Launcher-service quit from system tray at "


@pytest.fixture(scope="module")
def display(tmp_path_factory):
    """An X server of this module's own, on the first free display number."""
    assert shutil.which("Xvfb"), "Xvfb is missing: scripts/install-deps.sh --windows"
    log = tmp_path_factory.mktemp("xvfb") / "xvfb.log"
    read_end, write_end = os.pipe()
    with open(log, "wb") as out:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
             "-screen", "0", "1024x768x24"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    os.close(write_end)
    try:
        # The server writes its display number once it accepts clients.
        with os.fdopen(read_end, "rb") as numbers:
            number = numbers.readline().strip()
        assert number, f"Xvfb did not start: {log.read_text(errors='replace')}"
        yield f":{number.decode()}"
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


class Desktop(wine_prefix.BarePrefix):
    """A fresh prefix with its own wineserver, the program and the tray driver run in it, on the
    given display or on none."""

    def __init__(self, root: Path, display: str | None):
        self.root = root
        # The desktop and its notification area start with the server, on the test's display.
        super().__init__(root / "prefix", {"DISPLAY": display} if display else None)
        self.service: subprocess.Popen | None = None

    def open(self) -> None:
        self.start_server()

    def close(self) -> None:
        if self.service is not None and self.service.poll() is None:
            self.service.kill()
            self.service.wait(timeout=30)
        self.remove()

    # Standard output and error go to files, not pipes: Wine's helper processes inherit them and
    # outlive the program.
    def start(self, *args: str, env: dict[str, str] | None = None) -> subprocess.Popen:
        with open(self.root / "stdout", "wb") as out, open(self.root / "stderr", "wb") as err:
            self.service = subprocess.Popen(["wine", EXE, *args], env={**self.env, **(env or {})},
                                            stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        return self.service

    def start_tracing_questions(self) -> subprocess.Popen:
        """Starts the program with Wine's relay trace of MessageBoxW, the call that asks the
        question, in its standard error (see questions_asked)."""
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v",
                        "RelayInclude", "/d", "user32.MessageBoxW", "/f"], env=self.env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        return self.start(env={"WINEDEBUG": "+relay"})

    def questions_asked(self) -> int:
        """How often the program started with start_tracing_questions called MessageBoxW."""
        return (self.root / "stderr").read_text("utf-8", "replace").count(
            "Call user32.MessageBoxW(")

    def drive(self, action: str, seconds: int = 30) -> tuple[int, list[str]]:
        """Runs the tray driver; gives its exit status and its lines of standard output."""
        out_path = self.root / f"driver-{action}.out"
        with open(out_path, "wb") as out:
            done = subprocess.run(["wine", DRIVER, action, str(seconds)], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                  timeout=seconds + 60)
        return done.returncode, out_path.read_text("utf-8").splitlines()

    def ask_and_answer(self, choose: str, action: str) -> None:
        """Chooses the Quit entry (`click`: the window's command; `left` or `right`: that mouse
        button on the icon, then the entry of the menu it opens) and answers the question (`yes`,
        `no`, or `enter` for the Return key) after checking what it asks (the driver finds the
        message box by its title, "Launcher Service 2.0"); gives back once it has closed."""
        for _ in range(3):
            assert self.service is None or self.service.poll() is None, \
                f"the program ended ({self.service.returncode}) before the question was asked"
            status, lines = self.drive(choose)
            assert status == 0, f"tray_driver {choose}: {status}"
            if choose != "click":
                assert lines == ["menus: 1"], "one click opens one menu"
            status, lines = self.drive(action, seconds=10)
            # A click made just before the watcher waits again is dropped, as a click made while
            # the question is open: then no dialog comes, and the entry is chosen once more.
            if status != 2:
                break
        assert status == 0, f"tray_driver {action}: {status}"
        assert lines == [QUESTION, "default: no"]

    def log_messages(self) -> list[str]:
        return [json.loads(line)["msg"]
                for log in (self.prefix / "drive_c").rglob("launcher-service.log")
                for line in log.read_text("utf-8").splitlines()]

    def port(self) -> int:
        confs = list((self.prefix / "drive_c").rglob("launcher.conf"))
        return int(json.loads(confs[0].read_text("utf-8"))["launcherPort"])

    def wait_until(self, predicate, what: str, timeout: float = 60, every: float = 0.1) -> None:
        """Waits for `predicate`, failing at once when the program ends."""
        wait_until(predicate, what, timeout, every=every,
                   alive=lambda: self.service is None or self.service.poll() is None,
                   detail=lambda: f"exit status {self.service and self.service.poll()}, log "
                                  f"{self.log_messages()}")

    def wait_until_serving(self) -> int:
        self.wait_until(lambda: any(m.startswith("Launcher-service started at ")
                                    for m in self.log_messages()), "start line in the log")
        port = self.port()
        self.wait_until(lambda: answers_http(port), f"HTTP server on port {port}")
        return port


def answers_http(port: int) -> bool:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", "/gearloft-service/port/com.vtn.none")
        return connection.getresponse().status > 0
    except OSError:
        return False
    finally:
        connection.close()


@pytest.fixture
def desktop(tmp_path, display):
    d = Desktop(tmp_path, display)
    try:
        d.open()
        yield d
    finally:
        d.close()


@pytest.fixture
def headless(tmp_path):
    d = Desktop(tmp_path, None)
    try:
        d.open()
        yield d
    finally:
        d.close()


def test_icon_menu_and_real_question_no_keeps_serving_yes_quits(desktop):
    service = desktop.start()
    port = desktop.wait_until_serving()
    status, _ = desktop.drive("icon")
    assert status == 0, "the notification area has the service's icon"
    assert not [m for m in desktop.log_messages() if m.startswith(ICON_ERROR)]

    # The entry, chosen from the menu that either mouse button opens on the icon, asks the
    # question; No, by its button or by the Return key (the default button), keeps the service
    # serving, and the entry asks again. The next question shows that the answer before did not
    # end the program: the watcher that asks it ends the program at once on Yes, and waits for
    # the next click only after No.
    for button, answer in (("left", "no"), ("right", "enter")):
        desktop.ask_and_answer(button, answer)
        assert answers_http(port)

    # Yes ends the process at once, without waiting for the tray's exit callback, whose log line
    # may therefore be missing; the window's own end writes it (see the test without display).
    desktop.ask_and_answer("click", "yes")
    assert service.wait(timeout=30) == 0
    assert not answers_http(port)


def test_without_a_display_the_icon_fails_and_the_service_serves(headless):
    service = headless.start_tracing_questions()
    port = headless.wait_until_serving()
    headless.wait_until(lambda: [m for m in headless.log_messages() if m.startswith(ICON_ERROR)],
                        "icon error in the log")
    # The question cannot be asked: the service keeps serving. The program shows nothing of a
    # question that failed, but its watcher asks again only after the failed question came back
    # as no answer, and only if that did not end the program: a second call of MessageBoxW is
    # the proof. A click made before the watcher waits again is dropped, as on Windows, so the
    # entry is chosen until the second question comes.
    status, _ = headless.drive("click")
    assert status == 0

    def asked_again() -> bool:
        if headless.questions_asked() >= 2:
            return True
        assert headless.drive("click")[0] == 0
        return False

    headless.wait_until(asked_again, "a second question after the one that could not be asked",
                        every=0.5)
    assert service.poll() is None
    assert answers_http(port)

    status, _ = headless.drive("close")
    assert status == 0
    assert service.wait(timeout=30) == 0
    assert [m for m in headless.log_messages() if m.startswith(QUIT_LINE)]


def test_restart_manager_request_ends_the_service_after_its_quit_line(desktop):
    """An installer that replaces the program asks it to end through the Restart Manager
    (WM_ENDSESSION with ENDSESSION_CLOSEAPP): the session goes on, so the program ends itself,
    after writing its quit line, and its icon goes with it."""
    service = desktop.start()
    port = desktop.wait_until_serving()
    status, _ = desktop.drive("icon")
    assert status == 0
    status, _ = desktop.drive("closeapp")
    assert status == 0
    assert service.wait(timeout=30) == 0
    assert not answers_http(port)
    assert [m for m in desktop.log_messages() if m.startswith(QUIT_LINE)]
    status, _ = desktop.drive("noicon")
    assert status == 0, "the icon stays in the notification area"


SITE = "updates.veltrane.example"


def test_a_fatal_stop_takes_the_icon_away(desktop):
    """A fatal stop ends the process at once, with the icon shown: the program must take the icon
    away itself, or Explorer keeps showing it until the mouse passes over it. (Wine's own
    notification area drops the icons of a window that is gone, so the test looks for the
    program's NIM_DELETE in Wine's trace of Shell_NotifyIconW.) The service's own update check
    (its command line) gets a catalogue cut short, which stops the program, once the icon is
    there."""
    ca = peers.TestCA(desktop.root / "ca")
    web = peers.WebPeer(ca.server_context())
    proxy = peers.ConnectProxy(web.address)
    icon_shown = threading.Event()

    def cut_catalogue(_request):
        icon_shown.wait(120)
        return peers.Reply(200, b'[{"featureId": "com.vtn.alpha"}]', cut_after=5)

    try:
        web.route(SITE, "/api/v1/tools/", cut_catalogue)
        desktop.env.update(proxy.env())
        wine_trust.trust_ca(desktop.env, ca)
        desktop.env["WINEDEBUG"] = "+systray"
        service = desktop.start("-gearloft.service", "checkUpdate com.vtn.alpha")
        desktop.wait_until(lambda: web.requests_to(SITE), "update check")
        status, _ = desktop.drive("icon")
        assert status == 0
        icon_shown.set()
        assert service.wait(timeout=60) == 1
        calls = re.findall(r"Shell_NotifyIconW dwMessage = (\d+)",
                           (desktop.root / "stderr").read_text(errors="replace"))
        assert calls and calls[-1] == "2", f"the last call was no NIM_DELETE: {calls}"
    finally:
        icon_shown.set()
        proxy.close()
        web.close()


# The shell's answer when the user declines the consent prompt (ERROR_CANCELLED).
DECLINED = 1223


@pytest.mark.parametrize("outcome, error", [("start", 0), ("fail", DECLINED)])
def test_the_consent_prompt_is_owned_by_a_window_of_ours_in_front(desktop, outcome, error):
    """Wine has no consent prompt for administrator rights: the service's own start through the
    shell runs in a helper with a recorder in place of ShellExecuteExW, on the test's display,
    and the recorder tells what the prompt would have been given."""
    out_path = desktop.root / f"prompt-owner-{outcome}.out"
    with open(out_path, "wb") as out:
        done = subprocess.run(["wine", wine_prefix.helper("prompt_owner.exe"), outcome],
                              env=desktop.env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=120)
    assert done.returncode == 0
    assert json.loads(out_path.read_text("utf-8")) == {
        "error": error,
        # The owner is a window of the service's process, shown and in the foreground while
        # the shell asks, so the prompt comes to the front instead of flashing in the taskbar.
        "window": True, "ours": True, "visible": True, "foreground": True,
        # The start is complete when the call returns (the owner goes then), and failures are
        # the service's to report, not message boxes of the shell's.
        "noAsync": True, "noErrorUi": True, "keepsProcess": True,
        "destroyed": True,
    }
