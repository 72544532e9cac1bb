"""The service killed (SIGKILL) at random moments while it starts, saves states, registers tools
and rotates its log: after every kill each file it owns still decodes, every save answered 200 is
in the history in the order it was answered, every registration answered 200 (or the one still on
its way) is the one on file, the identifier once written stays, and the next start serves with the
launcher.conf the killed process left."""

from __future__ import annotations

import http.client
import json
import random
import re
import signal
import threading
import time

import pytest

from waiting import wait_until

ROUNDS = 200
TOOLS_PER_CLIENT = 2
CLIENTS = 3
# Kills within start-up are drawn from this window; the others come while clients are busy.
START_WINDOW = 0.4
BUSY_WINDOW = 0.5
# The log is filled up to just below its rotation size before every few starts.
ROTATE_SIZE = 5242880
ROTATE_EVERY = 5
# An upper bound against a hang, not a measure.
PATIENCE = 60.0
LOG_LINE_KEYS = ["launcher-service-version", "level", "msg", "time"]


def tool(client: int, index: int) -> str:
    return f"com.vtn.crash{client}x{index}"


def tool_ports(client: int, index: int) -> tuple[str, str]:
    """Each tool moves between two ports of its own, so every registration rewrites the file."""
    base = 30000 + 10 * (client * TOOLS_PER_CLIENT + index)
    return str(base), str(base + 1)


class Client:
    """One caller with tools of its own: what it was answered and what may still be on its way
    when the service dies."""

    def __init__(self, number: int, rng: random.Random):
        self.number = number
        self.rng = rng
        self.sequence = 0
        self.acknowledged: dict[str, list[str]] = {tool(number, i): [] for i in
                                                    range(TOOLS_PER_CLIENT)}
        # Port answered 200 last, and the one of a registration sent but not answered.
        self.registered: dict[str, str | None] = dict.fromkeys(self.acknowledged)
        self.unanswered_port: dict[str, str | None] = dict.fromkeys(self.acknowledged)
        self.failure: BaseException | None = None

    def run(self, sandbox, process) -> None:
        """Sends requests until the service dies; a failure is kept for the test's thread."""
        try:
            self.send_until_killed(sandbox, process)
        except BaseException as failure:  # noqa: BLE001 (raised again in the test's thread)
            self.failure = failure

    def send_until_killed(self, sandbox, process) -> None:
        connection = None
        while process.poll() is None:
            port = sandbox.service_port()
            if port is None:
                time.sleep(0.005)
                continue
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
            index = self.rng.randrange(TOOLS_PER_CLIENT)
            feature_id = tool(self.number, index)
            try:
                if self.rng.random() < 0.25:
                    self.register(connection, feature_id, tool_ports(self.number, index))
                else:
                    self.save(connection, feature_id)
            except (OSError, http.client.HTTPException):
                connection.close()
                connection = None
                time.sleep(0.002)
        if connection is not None:
            connection.close()

    def register(self, connection, feature_id: str, ports: tuple[str, str]) -> None:
        port = ports[1] if self.registered[feature_id] == ports[0] else ports[0]
        self.unanswered_port[feature_id] = port
        body = json.dumps({"request": "registerToolPort", "requestingToolFeatureID": feature_id,
                           "port": port})
        status = self.exchange(connection, "PUT", "/gearloft-service/register", body)
        assert status == 200, (feature_id, status)
        self.registered[feature_id] = port
        self.unanswered_port[feature_id] = None

    def save(self, connection, feature_id: str) -> None:
        self.sequence += 1
        payload = f"c{self.number}-{self.sequence}"
        body = json.dumps({"request": "saveState",
                           "currentState": {"state": "crash", "payload": payload}})
        status = self.exchange(connection, "POST", f"/gearloft-service/state/{feature_id}", body)
        # A tool not yet registered (its registration was lost with its reply) is refused.
        assert status in (200, 428), (feature_id, status)
        if status == 200:
            self.acknowledged[feature_id].append(payload)

    @staticmethod
    def exchange(connection, method: str, path: str, body: str) -> int:
        connection.request(method, path, body=body)
        response = connection.getresponse()
        response.read()
        return response.status


def decode_json(path, what: str):
    data = path.read_bytes()
    try:
        return json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as failure:
        raise AssertionError(f"{what} {path} does not decode ({failure}): {data[-200:]!r}")


def check_files(sandbox, clients: list[Client], identifier: list[str | None]) -> None:
    """Every file the service owns decodes, and holds what it was answered for."""
    for conf in (sandbox.launcher_conf, sandbox.default_launcher_conf):
        if conf.exists():
            value = decode_json(conf, "launcher.conf")
            assert isinstance(value, dict) and "launcherPort" in value, value

    registered = []
    if sandbox.registered_tool_info.exists():
        registered = decode_json(sandbox.registered_tool_info, "registration file")
        assert isinstance(registered, list), registered
    on_file = {e["requestingToolFeatureID"]: e["port"] for e in registered}
    for client in clients:
        for feature_id, port in client.registered.items():
            if port is not None:
                assert on_file.get(feature_id) in (port, client.unanswered_port[feature_id]), (
                    feature_id, port, on_file)

    for client in clients:
        for feature_id, payloads in client.acknowledged.items():
            path = sandbox.tool_workspace / feature_id / "state.json"
            if not path.exists():
                assert payloads == [], f"{feature_id}: no state file after saves answered 200"
                continue
            record = decode_json(path, "state file")
            assert record["featureID"] == feature_id
            kept = [entry["payload"] for entry in record["history"]]
            assert all(set(entry) == {"state", "Timestamp", "payload"}
                       for entry in record["history"]), record["history"][-3:]
            position = {payload: n for n, payload in enumerate(kept)}
            missing = [p for p in payloads if p not in position]
            assert not missing, f"{feature_id}: saves answered 200 are lost: {missing}"
            order = [position[p] for p in payloads]
            assert order == sorted(order), f"{feature_id}: history out of order"

    if sandbox.env_file.exists():
        text = sandbox.env_file.read_text(encoding="utf-8")
        match = re.fullmatch(r'VTN_GEARLOFT_UUID="([^"]+)"\n', text)
        assert match, f".env does not decode: {text!r}"
        if identifier[0] is None:
            identifier[0] = match.group(1)
        assert match.group(1) == identifier[0], "the identifier changed"
    if sandbox.privacy_policy_file.exists():
        assert isinstance(decode_json(sandbox.privacy_policy_file, "consent record"), list)

    if sandbox.log_folder.exists():
        for log in sandbox.log_folder.iterdir():
            text = log.read_text(encoding="utf-8")
            assert text == "" or text.endswith("\n"), f"{log.name} ends in a cut line"
            for number, line in enumerate(text.splitlines()):
                try:
                    entry = json.loads(line)
                except ValueError:
                    raise AssertionError(f"{log.name} line {number + 1} does not decode: "
                                         f"{line[:200]!r}")
                assert sorted(entry) == LOG_LINE_KEYS, line[:200]


def fill_log(sandbox) -> None:
    """Brings the log to just below its rotation size with one valid line, so that the next few
    lines the service writes rotate it."""
    sandbox.log_folder.mkdir(parents=True, exist_ok=True)
    size = sandbox.log_file.stat().st_size if sandbox.log_file.exists() else 0
    room = ROTATE_SIZE - size - 1024
    if room < 200:
        return
    line = {"launcher-service-version": "0", "level": "info", "msg": "",
            "time": "2026-01-01T00:00:00Z"}
    line["msg"] = "x" * (room - len(json.dumps(line, separators=(",", ":"))) - 1)
    with open(sandbox.log_file, "a", encoding="utf-8") as log:
        log.write(json.dumps(line, separators=(",", ":")) + "\n")


def ended_output(process) -> str:
    """How a service that did not come to serve ended, and its output."""
    if process.poll() is None:
        return "still running"
    return f"ended with {process.returncode}: {process.communicate()}"


def serving(sandbox, process) -> bool:
    port = sandbox.service_port()
    if port is None or process.poll() is not None:
        return False
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
    try:
        connection.request("GET", "/gearloft-service/register/allTools")
        return connection.getresponse().status == 200
    except (OSError, http.client.HTTPException):
        return False
    finally:
        connection.close()


def test_no_acknowledged_write_is_lost_when_the_service_is_killed(sandbox):
    if sandbox.wine:
        pytest.skip("SIGKILL at a chosen moment is a Linux test")
    rng = random.Random(20261216)
    clients = [Client(number, random.Random(rng.random())) for number in range(CLIENTS)]
    for client in clients:
        for feature_id in client.acknowledged:
            sandbox.install_tool(feature_id, "1.0")
    identifier: list[str | None] = [None]
    kills = served = 0
    started_at = time.monotonic()
    for round_number in range(ROUNDS):
        if round_number % ROTATE_EVERY == 0:
            fill_log(sandbox)
        service = sandbox.start()
        process = service.process
        workers: list[threading.Thread] = []
        if rng.random() < 0.3:
            # Within start-up: launcher.conf, .env, the consent record and the log are written.
            time.sleep(rng.uniform(0, START_WINDOW))
        else:
            wait_until(lambda: serving(sandbox, process),
                       f"the service to serve in round {round_number}", PATIENCE, every=0.01,
                       alive=lambda: process.poll() is None, detail=lambda: ended_output(process))
            served += 1
            workers = [threading.Thread(target=client.run, args=(sandbox, process), daemon=True)
                       for client in clients]
            for worker in workers:
                worker.start()
            time.sleep(rng.uniform(0, BUSY_WINDOW))
        service.send(signal.SIGKILL)
        service.wait()
        kills += 1
        assert process.returncode == -signal.SIGKILL, (
            f"round {round_number}: ended with {process.returncode} before the kill")
        for worker in workers:
            worker.join(PATIENCE)
            assert not worker.is_alive(), "a client still waits for a killed service"
        for client in clients:
            if client.failure is not None:
                raise client.failure
        check_files(sandbox, clients, identifier)

    # One last start serves, and answers with every acknowledged save.
    with sandbox.start_service():
        for client in clients:
            for feature_id, payloads in client.acknowledged.items():
                status, _, body = sandbox.http("GET",
                                               f"/gearloft-service/state/{feature_id}/history")
                if payloads:
                    kept = [e["payload"] for e in json.loads(body)["history"]]
                    assert status == 200 and set(payloads) <= set(kept), feature_id
    saves = sum(len(p) for c in clients for p in c.acknowledged.values())
    rotated = [p.name for p in sandbox.log_folder.iterdir() if p.name != sandbox.log_file.name]
    print(f"{kills} kills ({served} while serving), {saves} saves answered 200, none lost; "
          f"{len(rotated)} rotated logs kept; {time.monotonic() - started_at:.0f} s")
    assert saves > 0 and rotated
