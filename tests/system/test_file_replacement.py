"""The files the service rewrites are replaced whole: a reader polling them while the service saves
states, registers tools and writes the installation identifier never finds one short or
undecodable, and every write puts a new file (another inode) in the old one's place rather than
writing through the old one."""

import json
import os
import re
import threading

from api_client import call, register

ALPHA = "com.vtn.alpha"
ENV_FILE = re.compile(r'VTN_GEARLOFT_UUID="[^"]*"\n')


def problem_with(name, data):
    """Why the content read of the named file is not a whole file of its kind, or None."""
    try:
        text = data.decode("utf-8")
        if name == ".env":
            return None if ENV_FILE.fullmatch(text) else "not an identifier line"
        value = json.loads(text)
    except (UnicodeDecodeError, ValueError) as failure:
        return str(failure)
    if name == "state.json":
        return None if value.get("history") else "no history"
    return None if isinstance(value, list) and value else "no registration"


class Reader(threading.Thread):
    """Reads the files over and over until stopped; notes each read that is not a whole file,
    and each file that went missing after it was first seen."""

    def __init__(self, paths):
        super().__init__(daemon=True)
        self.paths = paths
        self.problems = []
        self.reads = {path.name: 0 for path in paths}
        self._done = threading.Event()
        self._seen = set()

    def run(self):
        while not self._done.is_set():
            for path in self.paths:
                try:
                    data = path.read_bytes()
                except FileNotFoundError:
                    if path in self._seen:
                        self.problems.append((path.name, "missing"))
                    continue
                self._seen.add(path)
                self.reads[path.name] += 1
                problem = problem_with(path.name, data)
                if problem is not None:
                    self.problems.append((path.name, problem, data[:80]))

    def stop(self):
        self._done.set()
        self.join(60)
        assert not self.is_alive()


def replaced_by(path, action):
    """Runs the action and asserts it left another file at the path."""
    before = os.stat(path).st_ino
    action()
    assert os.stat(path).st_ino != before, f"{path.name} was written through, not replaced"


def test_saves_registrations_and_identifier_writes_replace_whole_files(sandbox):
    sandbox.install_tool(ALPHA, "1.5")
    state = sandbox.tool_workspace / ALPHA / "state.json"

    def save(number):
        got = call(sandbox, "POST", f"/gearloft-service/state/{ALPHA}",
                   {"request": "saveState",
                    "currentState": {"state": f"s{number}", "payload": f"p{number}"}})
        assert got[0] == 200, got

    def register_on(port):
        assert register(sandbox, ALPHA, str(port))[0] == 200

    with sandbox.start_service():
        register_on(5000)
        save(0)
        reader = Reader([state, sandbox.registered_tool_info, sandbox.env_file])
        reader.start()
        try:
            for number in range(1, 121):
                replaced_by(state, lambda: save(number))
                if number % 4 == 0:
                    replaced_by(sandbox.registered_tool_info, lambda: register_on(5000 + number))
        finally:
            reader.stop()
    assert reader.problems == []
    assert min(reader.reads.values()) > 0, reader.reads

    # Each start writes the identifier it found back to the .env file.
    reader = Reader([sandbox.env_file])
    reader.start()
    try:
        for _ in range(3):
            def start_and_stop():
                with sandbox.start_service(wait_http=False) as service:
                    pass
                assert service.returncode == 0, service.stderr
            replaced_by(sandbox.env_file, start_and_stop)
    finally:
        reader.stop()
    assert reader.problems == []
    assert len(json.loads(state.read_text())["history"]) == 121
