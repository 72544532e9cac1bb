#!/usr/bin/python3
"""The API under hostile load, and its memory over long use:

1. connections: with the descriptor limit lowered (soft and hard), more idle connections than
   the limit; how many the service still holds open, and how long a normal client then waits
   for its answer;
2. uploads: the peak resident memory while 8 clients each upload a 60 MB body at once;
3. rounds: three rounds of mixed requests (registrations, lookups, saves, history reads) from 8
   clients on keep-alive connections; the resident memory and the size of the state file after
   each round;
4. holders: with the descriptor limit lowered, more clients than the connection cap that each
   send a head announcing 1000 bytes and then one body byte every 20 s (or only part of a head);
   whether a normal client is then answered, and after how long;
5. chunked: one client sends a chunk line with an extension that never ends (100 MB); the
   service's reply and its peak memory;
6. small bodies: 17 clients send about 0.94 MiB of a 1 MiB save body each and hold; how many of
   20 saves are answered 200;
7. unread: 100 clients with small receive buffers ask for a history of 1.3 MB three times each
   and never read; how long a save then takes and how much the service's memory grew;
8. large save: one valid save of a 60 MB payload; the peak and the memory kept after it.

Needs the Linux release build (make build). Usage:
  bench/api_limits_bench.py [--limit 1024] [--connections 1100] [--requests 100000] [--only ...]
"""

from __future__ import annotations

import argparse
import http.client
import json
import os
import random
import socket
import sys
import tempfile
import threading
import time
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(CHECKOUT / "tests" / "system"))
from sandbox import Sandbox  # noqa: E402

TOOLS = [f"com.vtn.bench{i}" for i in range(10)]
SAVED = TOOLS[0]  # the tool whose history grows


def status_kib(pid: int, field: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return -1


def mib(kib: int) -> str:
    return f"{kib / 1024:.1f} MiB"


def new_sandbox(work: Path, binary: str, name: str, limit: int | None = None) -> Sandbox:
    sandbox = Sandbox(work / name, binary=binary)
    if limit is not None:
        wrapper = sandbox.root / "bin" / "limited-service"
        wrapper.write_text(f'#!/bin/sh\nulimit -S -n {limit} && ulimit -H -n {limit} && '
                           f'exec "{binary}" "$@"\n')
        wrapper.chmod(0o755)
        sandbox.binary = str(wrapper)
    for tool in TOOLS:
        sandbox.install_tool(tool, "1.0")
    return sandbox


def bench_connections(work: Path, binary: str, limit: int, count: int) -> None:
    sandbox = new_sandbox(work, binary, "connections", limit)
    service = sandbox.start_service()
    idle = []
    try:
        for _ in range(count):
            try:
                idle.append(socket.create_connection(("127.0.0.1", service.port), timeout=5))
            except OSError:
                break
        time.sleep(1)  # let the service accept what it will
        started = time.perf_counter()
        try:
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
            connection.request("GET", "/gearloft-service/register/allTools")
            status = connection.getresponse().status
            waited = f"answered {status} after {(time.perf_counter() - started) * 1000:.1f} ms"
        except OSError as failure:
            waited = f"no answer after {time.perf_counter() - started:.1f} s ({failure})"
        held = 0
        for sock in idle:
            sock.setblocking(False)
            try:
                held += 1 if sock.recv(1) else 0
            except BlockingIOError:
                held += 1  # nothing to read: still open
            except OSError:
                pass
        print(f"connections: limit {limit}, {len(idle)} idle opened, {held} still held open; "
              f"normal client {waited}")
    finally:
        for sock in idle:
            sock.close()
        service.process.kill()
        service.wait()
        sandbox.close()


def bench_uploads(work: Path, binary: str, size: int, clients: int) -> None:
    sandbox = new_sandbox(work, binary, "uploads")
    service = sandbox.start_service()
    body = b"x" * size
    statuses = []

    def upload() -> None:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
            connection.request("POST", "/gearloft-service/workspace", body=body)
            statuses.append(connection.getresponse().status)
        except OSError:
            statuses.append("closed")

    try:
        idle = status_kib(service.pid, "VmRSS")
        threads = [threading.Thread(target=upload) for _ in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        peak = status_kib(service.pid, "VmHWM")
        print(f"uploads: {clients} x {size / 1e6:.0f} MB at once: idle {mib(idle)}, "
              f"peak {mib(peak)}; replies {sorted(map(str, statuses))}")
    finally:
        service.stop()
        sandbox.close()


def bench_rounds(work: Path, binary: str, requests: int, rounds: int, clients: int) -> None:
    sandbox = new_sandbox(work, binary, "rounds")
    service = sandbox.start_service()
    state_file = sandbox.tool_workspace / SAVED / "state.json"
    # Weights per 100 requests; a save adds about 100 bytes to the history.
    mix = ([("register", 5)] + [("port", 30)] + [("allTools", 20)] + [("current", 20)]
           + [("save", 14)] + [("history", 1)] + [("workspace", 10)])
    kinds = [kind for kind, weight in mix for _ in range(weight)]

    def request(connection: http.client.HTTPConnection, kind: str, rng: random.Random) -> int:
        tool = rng.choice(TOOLS)
        if kind == "register":
            method, path = "PUT", "/gearloft-service/register"
            body = json.dumps({"request": "registerToolPort", "requestingToolFeatureID": tool,
                               "port": str(7000 + TOOLS.index(tool))})
        elif kind == "port":
            method, path, body = "GET", f"/gearloft-service/port/{tool}", None
        elif kind == "allTools":
            method, path, body = "GET", "/gearloft-service/register/allTools", None
        elif kind == "current":
            method, path, body = "GET", f"/gearloft-service/state/{SAVED}/current", None
        elif kind == "save":
            method, path = "POST", f"/gearloft-service/state/{SAVED}"
            body = json.dumps({"request": "saveState", "currentState": {
                "state": f"s{rng.randrange(1000)}", "payload": "p" * rng.randrange(20, 60)}})
        elif kind == "history":
            method, path, body = "GET", f"/gearloft-service/state/{SAVED}/history", None
        else:
            method, path = "POST", "/gearloft-service/workspace"
            body = json.dumps({"request": "w", "requestingToolFeatureId": tool})
        connection.request(method, path, body=body)
        response = connection.getresponse()
        response.read()
        return response.status

    def client(count: int, seed: int, failures: list) -> None:
        rng = random.Random(seed)
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
        for _ in range(count):
            status = request(connection, rng.choice(kinds), rng)
            if status >= 500:
                failures.append(status)

    try:
        for tool in TOOLS:
            sandbox.http("PUT", "/gearloft-service/register", {
                "request": "registerToolPort", "requestingToolFeatureID": tool,
                "port": str(7000 + TOOLS.index(tool))})
        print(f"rounds: idle {mib(status_kib(service.pid, 'VmRSS'))}")
        for number in range(1, rounds + 1):
            failures: list = []
            started = time.perf_counter()
            threads = [threading.Thread(target=client,
                                        args=(requests // clients, number * 100 + i, failures))
                       for i in range(clients)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            size = state_file.stat().st_size if state_file.exists() else 0
            print(f"round {number}: {requests} requests in {time.perf_counter() - started:.1f} s, "
                  f"RSS {mib(status_kib(service.pid, 'VmRSS'))} "
                  f"(peak {mib(status_kib(service.pid, 'VmHWM'))}), "
                  f"state.json {size / 1e6:.2f} MB, {len(failures)} replies >= 500")
    finally:
        service.stop()
        sandbox.close()


def head(method: str, path: str, length: int | None = None, extra: str = "") -> bytes:
    text = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}"
    if length is not None:
        text += f"Content-Length: {length}\r\n"
    return (text + "\r\n").encode()


def save_body(payload: str) -> bytes:
    return json.dumps({"request": "saveState",
                       "currentState": {"state": "s", "payload": payload}}).encode()


def timed_save(port: int, payload: str = "p") -> str:
    started = time.perf_counter()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        connection.request("POST", f"/gearloft-service/state/{SAVED}", body=save_body(payload))
        response = connection.getresponse()
        response.read()
        return f"{response.status} after {(time.perf_counter() - started) * 1000:.1f} ms"
    except OSError as failure:
        return f"no answer after {time.perf_counter() - started:.1f} s ({failure})"


def registered(sandbox: Sandbox) -> None:
    sandbox.http("PUT", "/gearloft-service/register", {
        "request": "registerToolPort", "requestingToolFeatureID": SAVED, "port": "7000"})


def bench_holders(work: Path, binary: str, limit: int, count: int) -> None:
    for kind, held in [("body", head("POST", f"/gearloft-service/state/{SAVED}", 1000) + b"{"),
                       ("head", b"GET /gearloft-service/register/allTools HTTP/1.1\r\nX: ")]:
        sandbox = new_sandbox(work, binary, f"holders-{kind}", limit)
        service = sandbox.start_service()
        holders = []
        try:
            for _ in range(count):
                try:
                    sock = socket.create_connection(("127.0.0.1", service.port), timeout=5)
                    sock.sendall(held)
                    holders.append(sock)
                except OSError:
                    break
            time.sleep(1)
            answers = []
            for _ in range(5):
                started = time.perf_counter()
                try:
                    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
                    connection.request("GET", "/gearloft-service/register/allTools")
                    status = connection.getresponse().status
                    answers.append(f"{status} in {(time.perf_counter() - started) * 1000:.0f} ms")
                except OSError:
                    answers.append(f"empty after {time.perf_counter() - started:.1f} s")
            print(f"holders ({kind}): limit {limit}, {len(holders)} holders; normal clients: "
                  + ", ".join(answers))
        finally:
            for sock in holders:
                sock.close()
            service.stop()
            sandbox.close()


def bench_chunked(work: Path, binary: str, megabytes: int) -> None:
    sandbox = new_sandbox(work, binary, "chunked")
    service = sandbox.start_service()
    try:
        idle = status_kib(service.pid, "VmRSS")
        sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
        sock.sendall(head("POST", f"/gearloft-service/state/{SAVED}",
                          extra="Transfer-Encoding: chunked\r\n") + b"5;e=")
        sent, piece = 0, b"x" * 65536
        try:
            while sent < megabytes * 1_000_000:
                sock.sendall(piece)
                sent += len(piece)
        except OSError:
            pass
        sock.settimeout(5)
        try:
            reply = sock.recv(200).split(b"\r\n")[0].decode(errors="replace") or "closed"
        except OSError:
            reply = "no reply"
        sock.close()
        print(f"chunked: {sent / 1e6:.0f} MB of one chunk extension sent; reply '{reply}'; "
              f"idle {mib(idle)}, peak {mib(status_kib(service.pid, 'VmHWM'))}")
    finally:
        service.stop()
        sandbox.close()


def bench_small_bodies(work: Path, binary: str) -> None:
    sandbox = new_sandbox(work, binary, "small-bodies")
    service = sandbox.start_service()
    holders = []
    try:
        registered(sandbox)
        share = 16 * 1024 * 1024 // 17
        for _ in range(17):
            sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
            sock.sendall(head("POST", f"/gearloft-service/state/{SAVED}", 1024 * 1024)
                         + b" " * share)
            holders.append(sock)
        time.sleep(1)
        answers = [timed_save(service.port).split()[0] for _ in range(20)]
        print(f"small bodies: 17 holders of {share / 2**20:.2f} MiB; saves answered "
              f"{answers.count('200')} of 20 with 200 ({sorted(set(answers))})")
    finally:
        for sock in holders:
            sock.close()
        service.stop()
        sandbox.close()


def bench_unread(work: Path, binary: str, clients: int) -> None:
    sandbox = new_sandbox(work, binary, "unread")
    folder = sandbox.tool_workspace / SAVED
    folder.mkdir(parents=True, exist_ok=True)
    history = [{"state": f"s{i}", "Timestamp": "2024-05-01T10:00:00Z",
                "payload": f"payload {i} " + "x" * 80} for i in range(10_000)]
    (folder / "state.json").write_text(json.dumps({"featureID": SAVED, "history": history}))
    service = sandbox.start_service()
    readers = []
    try:
        registered(sandbox)
        first = timed_save(service.port, "written by the service")
        idle = status_kib(service.pid, "VmRSS")
        for _ in range(clients):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect(("127.0.0.1", service.port))
            sock.sendall(head("GET", f"/gearloft-service/state/{SAVED}/history") * 3)
            readers.append(sock)
        saves = [timed_save(service.port) for _ in range(5)]
        time.sleep(2)
        grown = status_kib(service.pid, "VmRSS") - idle
        print(f"unread: {clients} clients x 3 history requests of "
              f"{(folder / 'state.json').stat().st_size / 1e6:.1f} MB never read; first save "
              f"{first}; saves meanwhile: {', '.join(saves)}; memory grew {mib(grown)}")
    finally:
        for sock in readers:
            sock.close()
        service.stop()
        sandbox.close()


def bench_large_save(work: Path, binary: str, megabytes: int) -> None:
    sandbox = new_sandbox(work, binary, "large-save")
    service = sandbox.start_service()
    try:
        registered(sandbox)
        idle = status_kib(service.pid, "VmRSS")
        answer = timed_save(service.port, "p" * (megabytes * 1_000_000))
        time.sleep(1)
        print(f"large save: {megabytes} MB payload answered {answer}; idle {mib(idle)}, "
              f"peak {mib(status_kib(service.pid, 'VmHWM'))}, "
              f"after {mib(status_kib(service.pid, 'VmRSS'))}")
    finally:
        service.stop()
        sandbox.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=1024, help="descriptor limit (soft = hard)")
    parser.add_argument("--connections", type=int, default=1100)
    parser.add_argument("--upload-mb", type=int, default=60)
    parser.add_argument("--uploaders", type=int, default=8)
    parser.add_argument("--requests", type=int, default=100_000, help="requests per round")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--holders", type=int, default=800)
    parser.add_argument("--unread-clients", type=int, default=100)
    parser.add_argument("--only", action="append",
                        choices=["connections", "uploads", "rounds", "holders", "chunked",
                                 "small-bodies", "unread", "large-save"])
    args = parser.parse_args()
    binary = os.environ.get("LAUNCHER_SERVICE_BINARY", str(CHECKOUT / "build" / "launcher-service"))
    only = set(args.only or ["connections", "uploads", "rounds", "holders", "chunked",
                             "small-bodies", "unread", "large-save"])
    with tempfile.TemporaryDirectory(prefix="api-limits-bench-") as folder:
        work = Path(folder)
        if "connections" in only:
            bench_connections(work, binary, args.limit, args.connections)
        if "uploads" in only:
            bench_uploads(work, binary, args.upload_mb * 1_000_000, args.uploaders)
        if "rounds" in only:
            bench_rounds(work, binary, args.requests, args.rounds, args.clients)
        if "holders" in only:
            bench_holders(work, binary, args.limit, args.holders)
        if "chunked" in only:
            bench_chunked(work, binary, 100)
        if "small-bodies" in only:
            bench_small_bodies(work, binary)
        if "unread" in only:
            bench_unread(work, binary, args.unread_clients)
        if "large-save" in only:
            bench_large_save(work, binary, args.upload_mb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
