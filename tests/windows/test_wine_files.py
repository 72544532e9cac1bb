"""The exe's own files under Wine: what one start stores, the next start finds (the port and
settings of launcher.conf, a declined consent, the registrations, a tool's state history); data
and tool folders far below MAX_PATH; and a workspace cleared while another program holds one of
its files open.

On Windows the C runtime's status queries answer "no such file" for every path in the long form
"\\\\?\\..." that the exe gives; Wine's C runtime finds the files, so these tests guard the
behaviour here, and the unit tests (tests/windows/msvcrt_stat.cpp) and the import check
(scripts/check-windows-imports.py) catch the C runtime's use itself.

Run by scripts/wine-test.sh (LAUNCHER_WINE_TEMPLATE, LAUNCHER_WINE_EXE, LAUNCHER_WINE_HELPERS).
"""

from __future__ import annotations

import json
import os
import select
import subprocess
import time
from pathlib import Path

import pytest

import wine_prefix
from api_client import call, compact, register
from test_commands import wait_for_calls

EXE = os.environ.get("LAUNCHER_WINE_EXE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")

pytestmark = pytest.mark.skipif(not (EXE and HELPERS and wine_prefix.enabled()),
                                reason="run through scripts/wine-test.sh")

ALPHA, BETA = "com.vtn.alpha", "com.vtn.beta"
OK_UNREGISTER = compact({"response": "unregisterToolPort", "message": "SUCCESSFUL"})
# A stored configuration unlike the one the exe writes (compact, a port it would not choose first,
# other intervals): a rewrite of the file shows in its bytes.
STORED_CONF = ('{"launcherPort": "60042", "privacyPolicySentInterval": "12h", '
               '"retrySentPrivacyPolicyDataInterval": "7m", "allowedZipFileSize": "2048"}\n')
# Folder names that put what lies below them far beyond MAX_PATH (260).
DEEP_NAMES = [f"folder {n} with a name long enough to pass the old limit of Windows paths"
              for n in range(4)]


def deep(folder: Path) -> Path:
    return folder.joinpath(*DEEP_NAMES)


def save(sandbox, feature_id, state):
    status, _, body = call(sandbox, "POST", f"/gearloft-service/state/{feature_id}",
                           {"request": "saveState",
                            "currentState": {"state": state, "payload": f"{state} payload"}})
    assert status == 200, body
    return json.loads(body)["sentState"]


def history(sandbox, feature_id):
    status, _, body = call(sandbox, "GET", f"/gearloft-service/state/{feature_id}/history")
    assert status == 200, body
    return json.loads(body).get("history", [])


def all_tools(sandbox):
    status, _, body = call(sandbox, "GET", "/gearloft-service/register/allTools")
    assert status == 200, body
    return [(entry["requestingToolFeatureID"], entry["port"]) for entry in json.loads(body)]


def files_below(folder: Path) -> list[str]:
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*"))


# ----- what one start stores, the next start finds ----------------------------------------------


def start_on_the_stored_port(sandbox, *args):
    """A start that serves on the stored port, reports it, and leaves both configuration files
    as they were; answers the consent record after it."""
    with sandbox.start_service(*args) as service:
        assert service.port == 60042, args
        report = sandbox.run("-port")
        assert (report.returncode, report.stdout) == (0, "60042\n"), args
    assert service.returncode == 0, service.stderr
    for conf in (sandbox.launcher_conf, sandbox.default_launcher_conf):
        assert conf.read_text(encoding="utf-8") == STORED_CONF, (args, conf)
    return json.loads(sandbox.privacy_policy_file.read_text(encoding="utf-8"))


def test_a_second_start_keeps_the_stored_port_settings_and_declined_consent(sandbox):
    for conf in (sandbox.launcher_conf, sandbox.default_launcher_conf):
        conf.parent.mkdir(parents=True, exist_ok=True)
        conf.write_text(STORED_CONF, encoding="utf-8")
    assert start_on_the_stored_port(sandbox, "-cleanuuid")[-1]["status"] == "Declined"
    declined = sandbox.privacy_policy_file.read_bytes()
    assert start_on_the_stored_port(sandbox)[-1]["status"] == "Declined"
    assert sandbox.privacy_policy_file.read_bytes() == declined, "the record was written again"


def test_registrations_and_state_history_survive_a_restart(sandbox):
    for feature_id in (ALPHA, BETA):
        sandbox.install_tool(feature_id, "1.0")
    with sandbox.start_service():
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert register(sandbox, BETA, "5002")[0] == 200
        before = save(sandbox, ALPHA, "before")
    with sandbox.start_service():
        assert all_tools(sandbox) == [(ALPHA, "5001"), (BETA, "5002")]
        assert history(sandbox, ALPHA) == [before]
        after = save(sandbox, ALPHA, "after")
        assert history(sandbox, ALPHA) == [before, after]
    stored = json.loads((sandbox.tool_workspace / ALPHA / "state.json").read_text("utf-8"))
    assert stored == {"featureID": ALPHA, "history": [before, after]}


# ----- folders far below MAX_PATH ---------------------------------------------------------------


def test_a_workspace_beyond_max_path_is_made_saved_into_read_and_cleared(sandbox):
    # The data folder lies deep (a feature ID is too short to get there alone).
    sandbox.all_users_profile = deep(sandbox.all_users_profile)
    sandbox.all_users_profile.mkdir(parents=True)
    sandbox.env["ALLUSERSPROFILE"] = str(sandbox.all_users_profile)
    sandbox.install_tool(ALPHA, "1.0")
    workspace = sandbox.tool_workspace / ALPHA
    assert len(sandbox.native(workspace)) > 300
    with sandbox.start_service():
        assert register(sandbox, ALPHA, "5001")[0] == 200
        status, _, body = call(sandbox, "POST", "/gearloft-service/workspace",
                               {"request": "myFolder", "requestingToolFeatureId": ALPHA})
        assert (status, json.loads(body)) == (200, {
            "response": "myFolder", "exchangeFolderLocation": sandbox.native(workspace)})
        assert workspace.is_dir()
        saved = [save(sandbox, ALPHA, "first"), save(sandbox, ALPHA, "second")]
        status, _, body = call(sandbox, "GET", f"/gearloft-service/state/{ALPHA}/current")
        assert (status, json.loads(body)["currentState"]) == (200, saved[-1])
        assert history(sandbox, ALPHA) == saved
        # What the tool leaves in its workspace, a folder of its own among it.
        (workspace / "outputs" / "run 1").mkdir(parents=True)
        (workspace / "outputs" / "run 1" / "result.txt").write_text("result")
        (workspace / "shared.txt").write_text("exchange")
        assert call(sandbox, "DELETE", f"/gearloft-service/register/{ALPHA}")[::2] == (
            200, OK_UNREGISTER)
        assert files_below(workspace) == ["state.json"]
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert history(sandbox, ALPHA) == saved
    assert sandbox.log_messages("error") == []


def system_starts(sandbox, program: str) -> bool:
    """Whether the system itself starts the program, by its path or its short form."""
    done = subprocess.run(["wine", wine_prefix.helper("start_program.exe"), program, "probe"],
                          env=sandbox.wine.program_env(sandbox.env), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    assert done.returncode in (0, 3), f"start_program.exe: {done.returncode}"
    return done.returncode == 0


def test_a_tool_beyond_max_path_is_found_and_opened(sandbox):
    folder = deep(sandbox.root / "tools")
    tool = sandbox.program_file(folder / "alpha.exe")
    assert len(tool) > 300
    sandbox.install_tool(ALPHA, "1.0", title="Alpha", exe_path=tool)

    result = sandbox.run("-gearloft.service", f"doStartTool {ALPHA} -file data.txt")

    # Found: the service goes on to start the file.
    assert result.returncode == 0
    assert "File not found in the desired location" not in result.stdout
    assert f"Executing {tool} [-file data.txt]" in sandbox.log_messages("info")
    if not system_starts(sandbox, sandbox.program_file(folder / "probe.exe")):
        pytest.skip("the system starts no program from a folder this deep, by its path or its "
                    "short form (Wine's CreateProcessW stops at MAX_PATH)")
    assert result.stdout == f"Opening tool: Alpha :: from location: {tool}\n"
    assert wait_for_calls(tool) == [["-file", "data.txt"]]


# ----- a workspace cleared while a file of it is held open --------------------------------------


class HeldFile:
    """hold_file.exe holding a file open with delete sharing, as a tool watching its workspace
    does, until it is let go."""

    def __init__(self, sandbox, path: Path):
        self.process = subprocess.Popen(
            ["wine", wine_prefix.helper("hold_file.exe"), "--share-delete", sandbox.native(path)],
            env=sandbox.wine.program_env(sandbox.env), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.held = self._first_line() == b"held"

    def _first_line(self, bound: float = 60.0) -> bytes:
        deadline = time.monotonic() + bound
        line = b""
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 64)
                if not chunk:
                    break
                line += chunk
        return line.strip()

    def release(self) -> int:
        """Lets the file go; the holder's exit status."""
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()
        try:
            return self.process.wait(timeout=60)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()


@pytest.mark.parametrize("held", ["shared.txt", "outputs/run 1/result.txt"])
def test_a_workspace_cleared_while_a_file_is_held_ends_with_only_the_state_file(sandbox, held):
    sandbox.install_tool(ALPHA, "1.0")
    workspace = sandbox.tool_workspace / ALPHA
    with sandbox.start_service():
        assert register(sandbox, ALPHA, "5001")[0] == 200
        saved = save(sandbox, ALPHA, "kept")
        state = (workspace / "state.json").read_bytes()
        for name in ("shared.txt", "outputs/run 1/result.txt", "outputs/log.txt"):
            (workspace / name).parent.mkdir(parents=True, exist_ok=True)
            (workspace / name).write_text(name)
        holder = HeldFile(sandbox, workspace / held)
        try:
            assert holder.held, "hold_file.exe could not open the file"
            reply = call(sandbox, "DELETE", f"/gearloft-service/register/{ALPHA}")
        finally:
            released = holder.release()
        assert released == 0
        assert reply[::2] == (200, OK_UNREGISTER)
        assert files_below(workspace) == ["state.json"]
        assert (workspace / "state.json").read_bytes() == state
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert history(sandbox, ALPHA) == [saved]

