"""Files of a tool's workspace and of the catalogue that are not what the service expects: the
workspace folder swapped for a link to a folder elsewhere while requests work in it, and a FIFO or
a link to /dev/zero where a regular file belongs. No request may reach a file outside the
workspace, remove the workspace itself, wait without end or read without bound.

Both are Linux cases: the swaps use renameat2, and FIFOs and /dev/zero are Linux special files;
under Wine the tests are skipped."""

from __future__ import annotations

import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from api_client import register

ALPHA, BETA = "com.vtn.alpha", "com.vtn.beta"
# A request not answered by then waits on something that will not come.
PATIENCE = 10.0
# Resident memory past which a process reads without bound (the largest record file the service
# reads is far smaller); it is killed there rather than left to take the machine's memory.
MEMORY_LIMIT = 1 << 30

SWAPPER = Path(__file__).resolve().with_name("link_swapper.py")
ROUNDS = 300
# Bounds of the swap test, not measures: the loop stops after this, the swapper soon after.
ROUNDS_SECONDS = 40.0
SWAPPER_SECONDS = 50.0

# The folder a swapped-in link leads to: files of its own, among them a state file of the tool.
DECOY_FILES = {
    "state.json": json.dumps(
        {"featureID": ALPHA,
         "history": [{"state": "decoy", "Timestamp": "2020-01-01T00:00:00Z", "payload": "decoy"}]},
        indent=1).encode(),
    "shared.txt": b"the decoy's own shared.txt\n",
    "notes.txt": b"not the service's\n",
    "keep/inner.txt": b"below a folder of the decoy\n",
}
# Files a tool keeps in its workspace; a DELETE clears them.
WORKSPACE_FILES = {"shared.txt": b"exchange data\n", "cache.bin": bytes(range(256))}


def linux_only(sandbox, reason):
    if sandbox.wine:
        pytest.skip(reason)


def save_body(state, payload="p"):
    return {"request": "saveState", "currentState": {"state": state, "payload": payload}}


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError):
        pass
    return None


class MemoryWatch(threading.Thread):
    """Kills the process once its resident memory passes MEMORY_LIMIT."""

    def __init__(self, process):
        super().__init__(daemon=True)
        self.process = process
        self.peak = None  # the resident bytes that got it killed
        self._done = threading.Event()

    def run(self):
        while not self._done.wait(0.02) and self.process.running():
            resident = resident_bytes(self.process.pid)
            if resident is not None and resident > MEMORY_LIMIT:
                self.peak = resident
                self.process.send(signal.SIGKILL)
                return

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self.join(5)

    def verdict(self):
        return f"was killed with {self.peak >> 20} MiB resident: a read without bound"


@dataclass
class Client:
    """Requests to the service, each of which must be answered within PATIENCE. A request that
    is not ends the service (SIGKILL) and fails the test."""

    sandbox: object
    service: object
    watch: MemoryWatch | None = None

    def ask(self, method, path, body=None):
        try:
            status, _, raw = self.sandbox.http(method, path, body=body, timeout=PATIENCE)
        except (OSError, http.client.HTTPException) as failure:
            if self.watch is not None and self.watch.peak is not None:
                state = self.watch.verdict()
            elif self.service.running():
                self.service.send(signal.SIGKILL)
                state = "was still running (killed now)"
            else:
                state = f"had ended with status {self.service.returncode}"
            raise AssertionError(
                f"{method} {path}: no reply within {PATIENCE}s ({failure!r}); the service {state}"
            ) from None
        return status, raw.decode("utf-8", errors="replace")


# ----- a workspace swapped for a link -----------------------------------------------------------


def write_tree(root, files):
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)


def snapshot(root):
    """Every entry below root: ("file", bytes), ("folder",) or ("link", target); links are
    listed, never entered."""
    seen = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder, name)
            key = str(path.relative_to(root))
            if path.is_symlink():
                seen[key] = ("link", os.readlink(path))
            elif path.is_dir():
                seen[key] = ("folder",)
            else:
                seen[key] = ("file", path.read_bytes())
    return seen


def differences(original, now):
    return {
        "removed": sorted(set(original) - set(now)),
        "added": sorted(set(now) - set(original)),
        "changed": sorted(k for k in set(original) & set(now) if original[k] != now[k]),
    }


def remove_entry(path):
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    else:
        path.unlink(missing_ok=True)


def put_back(root, original, now):
    """Makes the tree below root what the snapshot `original` shows again."""
    for key in sorted(set(now) - set(original), reverse=True):  # deepest first
        if (root / key).exists() or (root / key).is_symlink():
            remove_entry(root / key)
    for key in sorted(original):  # folders before what they hold
        if now.get(key) == original[key]:
            continue
        path = root / key
        if path.exists() or path.is_symlink():
            remove_entry(path)
        if original[key][0] == "folder":
            path.mkdir()
        else:
            path.write_bytes(original[key][1])


def start_swapper(folder, parking, target, set_aside):
    swapper = subprocess.Popen(
        [sys.executable, str(SWAPPER), str(folder), str(parking), str(target), str(set_aside),
         str(SWAPPER_SECONDS)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready = swapper.stdout.readline()
    if ready != "ready\n":
        swapper.kill()
        raise AssertionError(f"the swapper did not start: {ready!r} {swapper.communicate()}")
    return swapper


def stop_swapper(swapper):
    """Ends the swaps; answers the swapper's counts once the real folder is back at its name."""
    swapper.send_signal(signal.SIGTERM)
    try:
        out, err = swapper.communicate(timeout=SWAPPER_SECONDS + 30)
    except subprocess.TimeoutExpired:
        swapper.kill()
        out, err = swapper.communicate()
    assert swapper.returncode == 0, f"the swapper failed: {err[-2000:]}"
    return json.loads(out.splitlines()[-1])


def histories(folders):
    """The entries of every state file that decodes, among the folders given."""
    entries = []
    for folder in folders:
        try:
            entries += json.loads((folder / "state.json").read_bytes())["history"]
        except (OSError, ValueError, KeyError, TypeError):
            pass
    return entries


def refill(folder_fd):
    """Puts the tool's own files into the real workspace folder, wherever it is at the moment
    (through a descriptor of the folder). Nothing when the folder is gone."""
    for name, data in WORKSPACE_FILES.items():
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644,
                         dir_fd=folder_fd)
        except OSError:
            continue
        try:
            os.write(fd, data)
        finally:
            os.close(fd)


def test_requests_in_a_workspace_swapped_for_a_link_stay_inside_it(sandbox):
    """The workspace folder and a link to a decoy folder outside the data folders trade names
    without pause while the tool is registered, saves its state and has its workspace cleared
    (DELETE) over and over. No request may remove, change or add anything in the decoy, and no
    DELETE may remove the workspace folder itself; every acknowledged save is in a state file of
    a folder the service made itself."""
    linux_only(sandbox, "the swaps are made with renameat2, a Linux system call")
    sandbox.install_tool(ALPHA, "1.5")
    decoy = sandbox.root / "decoy"
    write_tree(decoy, DECOY_FILES)
    original = snapshot(decoy)
    workspace = sandbox.tool_workspace / ALPHA
    (sandbox.root / "parking").mkdir()
    set_aside = sandbox.root / "set-aside"
    set_aside.mkdir()

    requests = {
        "register": ("PUT", "/gearloft-service/register",
                     {"request": "registerToolPort", "requestingToolFeatureID": ALPHA,
                      "port": "5001"}),
        "DELETE": ("DELETE", f"/gearloft-service/register/{ALPHA}", None),
    }
    sent = {"register": 0, "save": 0, "DELETE": 0}
    damage = {"register": [], "save": [], "DELETE": []}
    acknowledged = []
    rounds = 0
    with sandbox.start_service() as service:
        client = Client(sandbox, service)
        assert client.ask(*requests["register"])[0] == 200
        assert client.ask("POST", f"/gearloft-service/state/{ALPHA}", save_body("first"))[0] == 200
        acknowledged.append(("first", "p"))
        write_tree(workspace, WORKSPACE_FILES)
        real = os.open(workspace, os.O_RDONLY | os.O_DIRECTORY)
        swapper = start_swapper(workspace, sandbox.root / "parking" / ALPHA, decoy, set_aside)
        try:
            deadline = time.monotonic() + ROUNDS_SECONDS
            while rounds < ROUNDS and time.monotonic() < deadline:
                rounds += 1
                refill(real)
                state = f"round{rounds}"
                requests["save"] = ("POST", f"/gearloft-service/state/{ALPHA}", save_body(state))
                for kind in ("register", "save", "DELETE"):
                    status, _ = client.ask(*requests[kind])
                    sent[kind] += 1
                    if kind == "save" and status == 200:
                        acknowledged.append((state, "p"))
                    now = snapshot(decoy)
                    if now != original:
                        damage[kind].append(differences(original, now))
                        put_back(decoy, original, now)
        finally:
            counts = stop_swapper(swapper)
            os.close(real)
        # Still serving, with the workspace back in place.
        assert client.ask(*requests["register"])[0] == 200
        assert client.ask("POST", f"/gearloft-service/state/{ALPHA}", save_body("last"))[0] == 200
        acknowledged.append(("last", "p"))
    assert service.returncode == 0

    real_history = histories([workspace])
    kept = {(e.get("state"), e.get("payload")) for e in
            real_history + histories(sorted(set_aside.iterdir()))}
    lost = [entry for entry in acknowledged if entry not in kept]
    foreign = [e for e in real_history if e.get("state") == "decoy"]
    removing = [found for found in damage["DELETE"] if found["removed"]]
    temporary = [name for found in damage["save"] for name in found["added"] if ".tmp-" in name]
    summary = (
        f"{rounds} rounds, {counts['swaps']} swaps ({counts}); "
        f"DELETEs that removed decoy files: {len(removing)} of {sent['DELETE']} "
        f"(that changed it at all: {len(damage['DELETE'])}); "
        f"saves that wrote into the decoy: {len(damage['save'])} of {sent['save']} "
        f"(temporary files left there: {len(temporary)}); "
        f"registrations that touched it: {len(damage['register'])}; "
        f"workspace folder removed whole: {counts['real_folder_removed']} times; "
        f"acknowledged saves lost: {len(lost)} of {len(acknowledged)}; "
        f"decoy entries in the workspace's history: {len(foreign)}")
    print("\nswap race:", summary)
    problems = {
        "decoy changed": [d for kind in damage for d in damage[kind]][:5],
        "decoy at the end": differences(original, snapshot(decoy)),
        "workspace removed": counts["real_folder_removed"],
        "state file": None if (workspace / "state.json").is_file() and real_history else
        "missing or undecodable",
        "lost saves": lost[:5],
        "decoy entries": foreign[:3],
    }
    problems = {k: v for k, v in problems.items()
                if v and v != {"removed": [], "added": [], "changed": []}}
    assert counts["swaps"] > 0 and problems == {}, summary


# ----- a FIFO or /dev/zero in place of a file ---------------------------------------------------


@dataclass
class Place:
    """Where a file the service reads lies, and what reads it: requests (method, path, body) and
    command texts of the command runner."""

    path: object
    requests: list
    commands: list = field(default_factory=list)


def alpha_requests(*names):
    known = {
        "installed": ("GET", "/gearloft-service/installedTools", None),
        "register": ("PUT", "/gearloft-service/register",
                     {"request": "registerToolPort", "requestingToolFeatureID": ALPHA,
                      "port": "5001"}),
        "save": ("POST", f"/gearloft-service/state/{ALPHA}", save_body("again")),
        "current": ("GET", f"/gearloft-service/state/{ALPHA}/current", None),
        "history": ("GET", f"/gearloft-service/state/{ALPHA}/history", None),
    }
    return [known[name] for name in names]


PLACES = {
    "state file": Place(lambda sandbox: sandbox.tool_workspace / ALPHA / "state.json",
                        alpha_requests("save", "current", "history")),
    "catalogue record": Place(lambda sandbox: sandbox.gearloft_user_folder / f"{BETA}.json",
                              alpha_requests("installed", "register", "save", "history"),
                              [f"doStartTool {ALPHA}"]),
    "list file": Place(lambda sandbox: sandbox.tool_workspace / "installed_tool_lists.json",
                       alpha_requests("installed", "register", "save", "history")),
}


def put(path, form):
    """Puts a file of the form at path in place of whatever is there: "folder" and "damaged" (a
    folder of that name, text that does not decode) are the unreadable and undecodable files whose
    replies the others are held to; "fifo" a FIFO; "devzero" a link to /dev/zero."""
    if path.exists() or path.is_symlink():
        remove_entry(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    if form == "folder":
        path.mkdir()
    elif form == "damaged":
        path.write_bytes(b"{broken")
    elif form == "fifo":
        os.mkfifo(path)
    else:
        path.symlink_to("/dev/zero")


def replies(client, place, path):
    """What each request and command of the place got: the status, and for an error the body
    too (a successful reply holds the time of its save); for a command its status and the lines
    it printed, less those naming the file (which name the reason why it did not read)."""
    got = {}
    for method, target, body in place.requests:
        status, text = client.ask(method, target, body)
        got[f"{method} {target}"] = (status, text if status >= 400 else None)
    for command in place.commands:
        run = client.sandbox.start("-gearloft.service", command)
        with MemoryWatch(run) as watch:
            run.wait(PATIENCE)
        assert watch.peak is None, f"command {command!r} {watch.verdict()}"
        lines = tuple(line for line in run.stdout.splitlines() if path.name not in line)
        got[f"command {command}"] = (run.returncode, lines)
    return got


@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("kind", ["fifo", "devzero"])
def test_a_fifo_or_dev_zero_in_place_of_a_file_is_answered_as_an_unreadable_file(
        sandbox, kind, place):
    """Each request that reads the file gets at once the reply it gets for a file that cannot be
    read or does not decode; then the service goes on serving."""
    linux_only(sandbox, "FIFOs and /dev/zero are Linux special files")
    where = PLACES[place]
    path = where.path(sandbox)
    for tool in (ALPHA, BETA):
        sandbox.install_tool(tool, "1.5")
    with sandbox.start_service() as service, MemoryWatch(service) as watch:
        client = Client(sandbox, service, watch)
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert client.ask("POST", f"/gearloft-service/state/{ALPHA}", save_body("first"))[0] == 200
        accepted = {}
        for form in ("folder", "damaged"):
            put(path, form)
            for request, reply in replies(client, where, path).items():
                accepted.setdefault(request, []).append(reply)
        put(path, kind)
        got = replies(client, where, path)
        unexpected = {request: reply for request, reply in got.items()
                      if reply not in accepted[request]}
        remove_entry(path)
        assert client.ask("POST", f"/gearloft-service/state/{ALPHA}", save_body("after"))[0] == 200
        assert service.running()
    assert unexpected == {}, f"accepted: {accepted}"
