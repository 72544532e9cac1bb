"""Many clients at once on keep-alive connections, each sending a mix of registrations, port
lookups, saves and history reads, as fast as the service answers. Shared by the short load test
(test_load.py) and the long one in bench/.

One asyncio loop drives every connection, so a single Python thread keeps hundreds of them busy.
Each reply is checked against the statuses its endpoint may give in this set-up; anything else is
an error and is kept with its request. While the load runs the service's resident memory is
sampled, and its open descriptors are counted before and after.

Saves go to the first half of the tools and history reads to the other half, whose histories are
filled once before the load: a history that grows while it is read makes every reply larger, and
the memory figure would then measure the data's growth rather than the service.

Typical use::

    tools = prepare_tools(sandbox)                  # before the service starts
    with sandbox.start_service() as service:
        set_up(sandbox, tools)
        report = run_load(service.port, service.pid, tools, seconds=10, warm_up=3)
        assert report.errors == []
"""

from __future__ import annotations

import asyncio
import json
import os
import random
import socket
import time
from dataclasses import dataclass, field
from pathlib import Path

TOOL_COUNT = 8
FIRST_TOOL_PORT = 21000


def tool_names(count: int = TOOL_COUNT) -> list[str]:
    return [f"com.vtn.load{number:02d}" for number in range(count)]


def tool_port(index: int) -> str:
    return str(FIRST_TOOL_PORT + index)


def prepare_tools(sandbox, count: int = TOOL_COUNT) -> list[str]:
    """Installs the tools the load works with (before the service starts)."""
    tools = tool_names(count)
    for feature_id in tools:
        sandbox.install_tool(feature_id, "1.0")
    return tools


HISTORY_LENGTH = 20


def saved_tools(tools: list[str]) -> list[str]:
    return tools[: len(tools) // 2]


def read_tools(tools: list[str]) -> list[str]:
    return tools[len(tools) // 2:]


def set_up(sandbox, tools: list[str]) -> None:
    """Registers every tool at a port of its own, so that lookups and saves find it, and fills
    the histories that the load reads."""
    for index, feature_id in enumerate(tools):
        status, _, body = sandbox.http("PUT", "/gearloft-service/register", {
            "request": "registerToolPort", "requestingToolFeatureID": feature_id,
            "port": tool_port(index)})
        if status != 200:
            raise AssertionError(f"registering {feature_id}: {status} {body!r}")
    for feature_id in read_tools(tools):
        for number in range(HISTORY_LENGTH):
            status, _, body = sandbox.http("POST", f"/gearloft-service/state/{feature_id}", {
                "request": "saveState",
                "currentState": {"state": "before", "payload": f"entry {number} " + "x" * 60}})
            if status != 200:
                raise AssertionError(f"saving for {feature_id}: {status} {body!r}")


def resident_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def open_descriptors(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def raise_own_descriptor_limit(needed: int) -> None:
    """The test process itself holds one descriptor per connection."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < needed:
        wanted = needed if hard == resource.RLIM_INFINITY else min(needed, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


@dataclass
class Operation:
    name: str
    request: bytes
    allowed: frozenset[int]


@dataclass
class LoadReport:
    seconds: float = 0.0
    connections: int = 0
    requests: dict[str, int] = field(default_factory=dict)
    # (operation, status, first bytes of the body) of every reply the endpoint may not give.
    errors: list[tuple[str, int, str]] = field(default_factory=list)
    # Connections the service closed (or reset) while a request was on its way.
    dropped: int = 0
    largest_latency: float = 0.0
    slowest_operation: str = ""
    rss_start_kib: int = 0    # when the load starts
    rss_warm_kib: int = 0     # after the warm-up
    rss_end_kib: int = 0      # when the load ends
    descriptors_before: int = 0
    descriptors_after: int = 0
    # Payloads of the saves answered 200, by tool: each must be in that tool's history.
    saved: dict[str, list[str]] = field(default_factory=dict)

    @property
    def total(self) -> int:
        return sum(self.requests.values())

    def summary(self) -> str:
        per_op = ", ".join(f"{name} {count}" for name, count in sorted(self.requests.items()))
        return (f"{self.total} requests in {self.seconds:.1f} s on {self.connections} connections"
                f" ({self.total / max(self.seconds, 1e-9):.0f}/s: {per_op}); "
                f"{len(self.errors)} error replies, {self.dropped} dropped connections; "
                f"largest latency {self.largest_latency * 1000:.0f} ms ({self.slowest_operation}); "
                f"RSS start {self.rss_start_kib / 1024:.1f} MiB, after warm-up "
                f"{self.rss_warm_kib / 1024:.1f} MiB, end {self.rss_end_kib / 1024:.1f} MiB; "
                f"descriptors {self.descriptors_before} before, {self.descriptors_after} after")


def _request(method: str, path: str, body: dict | None = None) -> bytes:
    data = json.dumps(body).encode() if body is not None else b""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    if body is not None:
        head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
    return (head + "\r\n").encode() + data


class _Mix:
    """Chooses the next operation of one connection. Weights: lookups and saves the most, as
    tools use the API."""

    def __init__(self, tools: list[str], rng: random.Random, connection: int):
        self.tools = tools
        self.rng = rng
        self.connection = connection
        self.sequence = 0

    def next(self) -> tuple[Operation, tuple[str, str] | None]:
        """The operation, and for a save (tool, payload)."""
        rng, tools = self.rng, self.tools
        index = rng.randrange(len(tools))
        feature_id = tools[index]
        roll = rng.random()
        if roll < 0.10:
            # Again at its own port (200), or at another tool's (412: the port is taken).
            other = rng.random() < 0.2
            port = tool_port((index + 1) % len(tools) if other else index)
            return Operation("register", _request("PUT", "/gearloft-service/register", {
                "request": "registerToolPort", "requestingToolFeatureID": feature_id,
                "port": port}), frozenset({412} if other else {200})), None
        if roll < 0.35:
            return Operation("lookup", _request("GET", f"/gearloft-service/port/{feature_id}"),
                             frozenset({200})), None
        if roll < 0.45:
            return Operation("all-tools", _request("GET", "/gearloft-service/register/allTools"),
                             frozenset({200})), None
        if roll < 0.75:
            feature_id = self.rng.choice(saved_tools(tools))
            self.sequence += 1
            payload = f"c{self.connection}-{self.sequence}"
            return Operation("save", _request("POST", f"/gearloft-service/state/{feature_id}", {
                "request": "saveState",
                "currentState": {"state": "load", "payload": payload}}),
                frozenset({200})), (feature_id, payload)
        feature_id = self.rng.choice(read_tools(tools))
        return Operation("history",
                         _request("GET", f"/gearloft-service/state/{feature_id}/history"),
                         frozenset({200})), None


async def _read_reply(reader: asyncio.StreamReader) -> tuple[int, bytes]:
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    body = await reader.readexactly(length) if length else b""
    return status, body


async def _connection(port: int, mix: _Mix, stop_at: float, report: LoadReport) -> None:
    reader = writer = None
    try:
        while time.monotonic() < stop_at:
            if writer is None:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
            operation, save = mix.next()
            started = time.monotonic()
            try:
                writer.write(operation.request)
                status, body = await _read_reply(reader)
            except (ConnectionError, asyncio.IncompleteReadError):
                report.dropped += 1
                writer.close()
                writer = None
                continue
            latency = time.monotonic() - started
            if latency > report.largest_latency:
                report.largest_latency = latency
                report.slowest_operation = operation.name
            report.requests[operation.name] = report.requests.get(operation.name, 0) + 1
            if status not in operation.allowed:
                report.errors.append((operation.name, status, body[:200].decode("latin-1")))
            elif save is not None:
                report.saved.setdefault(save[0], []).append(save[1])
    finally:
        if writer is not None:
            writer.close()


async def _sample_memory(pid: int, started: float, warm_up: float, stop_at: float,
                         report: LoadReport) -> None:
    while time.monotonic() < started + warm_up and time.monotonic() < stop_at:
        await asyncio.sleep(0.1)
    report.rss_warm_kib = resident_kib(pid)


async def _load(port: int, pid: int, tools: list[str], connections: int, seconds: float,
                warm_up: float, seed: int, report: LoadReport) -> None:
    started = time.monotonic()
    stop_at = started + seconds
    rng = random.Random(seed)
    report.rss_start_kib = resident_kib(pid)
    sampler = asyncio.ensure_future(_sample_memory(pid, started, warm_up, stop_at, report))
    await asyncio.gather(*(
        _connection(port, _Mix(tools, random.Random(rng.random()), number), stop_at, report)
        for number in range(connections)))
    await sampler
    report.rss_end_kib = resident_kib(pid)
    report.seconds = time.monotonic() - started


def run_load(port: int, pid: int, tools: list[str], *, connections: int = 256,
             seconds: float = 10.0, warm_up: float = 3.0, seed: int = 1,
             settle: float = 30.0) -> LoadReport:
    """Runs the load for `seconds`; the memory after `warm_up` seconds is the reference of the
    end. Descriptors are counted before the first connection and again once the service has
    closed every connection of the load (waited for, at most `settle` seconds)."""
    raise_own_descriptor_limit(connections + 256)
    report = LoadReport(connections=connections)
    report.descriptors_before = open_descriptors(pid)
    asyncio.run(_load(port, pid, tools, connections, seconds, warm_up, seed, report))
    deadline = time.monotonic() + settle
    while True:
        report.descriptors_after = open_descriptors(pid)
        if report.descriptors_after <= report.descriptors_before or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    return report


def open_idle(port: int, count: int) -> list[socket.socket]:
    """Connections opened and left idle (no byte sent)."""
    raise_own_descriptor_limit(count + 512)
    return [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]


def history_payloads(sandbox, feature_id: str) -> list[str]:
    """The payloads in the tool's state file, in order."""
    path = sandbox.tool_workspace / feature_id / "state.json"
    if not path.exists():
        return []
    return [entry["payload"] for entry in json.loads(path.read_text(encoding="utf-8"))["history"]]
