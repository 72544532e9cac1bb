#!/usr/bin/env python3
"""Performance figures of the service, each beside a reference measured in the same run:

- GET register/allTools (1 and 64 connections) and GET port/{id} (20 installed tools) beside
  nginx serving the same reply bytes from memory, with wrk on loopback; CPU per request of both
  (utime + stime from /proc/PID/stat before and after each run, divided by the requests);
- port/{id} CPU per request beside catalogue_floor (list the folder; open, fstat, read, close
  each of the 20 files);
- resident memory (VmRSS) idle after a first start, after a start with the installation
  identifier present, and after a run of mixed requests on one keep-alive connection;
- "-version" start-to-exit beside /bin/true and one_fsync (/bin/true plus one fsynced append of a
  line as long as the service's "Started with" line), and "-port" beside /bin/true, with
  hyperfine;
- one state save with 10, 1 000 and 10 000 entries in the history beside save_floor (the same
  bytes to a temporary file, fsync, rename).

Service and reference take turns in rounds (the order swaps every round), so that a change of load
on the shared machine meets both; each figure is the median over the rounds. The table at the end
gives measure, service, reference, ratio and the target.

Needs the release build (make build), the reference programs built by bench/run.sh, wrk, nginx
and hyperfine (scripts/install-deps.sh). Environment:
  BENCH_QUICK=1        a short run (about two minutes) to check that everything works
  BENCH_ROUNDS         rounds of alternation (default 5, quick 2)
  BENCH_DURATION       seconds of each wrk run (default 5, quick 1)
  BENCH_MIXED          mixed requests before the last memory figure (default 100000)
  BENCH_NGINX_WORKERS  nginx worker processes (default 1)
  BENCH_ONLY           the parts to run, comma-separated: http, memory, start, save (default all)
Usage: bench/perf.py FLOOR_PROGRAM_FOLDER
"""

from __future__ import annotations

import http.client
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(CHECKOUT / "tests" / "system"))
# The release build, as for the other benchmarks; the test sandbox would take the sanitizer build
# when there is one.
os.environ.setdefault("LAUNCHER_SERVICE_BINARY", str(CHECKOUT / "build" / "launcher-service"))
from sandbox import Sandbox, Service, remove_tree  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK") == "1"
ROUNDS = int(os.environ.get("BENCH_ROUNDS", 2 if QUICK else 5))
DURATION = int(os.environ.get("BENCH_DURATION", 1 if QUICK else 5))
MIXED = int(os.environ.get("BENCH_MIXED", 10_000 if QUICK else 100_000))
NGINX_WORKERS = int(os.environ.get("BENCH_NGINX_WORKERS", 1))
PARTS = set(os.environ.get("BENCH_ONLY", "http,memory,start,save").split(","))
START_RUNS = 30 if QUICK else 100  # hyperfine runs of each command per round
SAVES = 5 if QUICK else 20  # timed saves of each history size per round
FLOOR_PASSES = 2000  # catalogue_floor passes per round

TOOLS = [f"com.vtn.bench{i:02d}" for i in range(20)]
API = "/gearloft-service"
TICK = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 1.0  # before an idle memory figure: start-up's own threads have finished


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def cpu_seconds(pids: list[int]) -> float:
    """utime + stime of the processes, in seconds."""
    total = 0
    for pid in pids:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat(5)
    return total / TICK


def rss_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmRSS for {pid}")


def children(pid: int) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry.name))
    return found


class Nginx:
    """nginx on a free loopback port answering fixed replies from memory: each location given
    returns its body with the given content type."""

    def __init__(self, folder: Path, replies: dict[str, tuple[str, bytes]]):
        folder.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        locations = []
        for path, (content_type, body) in replies.items():
            # The reply is a quoted literal in the configuration, where "$" would start a variable.
            text = body.decode("utf-8")
            if "$" in text:
                raise RuntimeError(f"reply of {path} cannot be written into nginx.conf")
            text = text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n")
            locations.append(f"location = {path} {{ default_type {content_type}; "
                             f"return 200 '{text}'; }}")
        conf = folder / "nginx.conf"
        conf.write_text(f"""
daemon off;
master_process on;
worker_processes {NGINX_WORKERS};
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    keepalive_requests 1000000000;
    keepalive_timeout 300s;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        {chr(10).join(locations)}
    }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(folder)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while len(children(self.process.pid)) < NGINX_WORKERS or not _accepts(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"nginx did not start: {(folder / 'error.log').read_text()}")
            time.sleep(0.05)

    def pids(self) -> list[int]:
        return [self.process.pid, *children(self.process.pid)]

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def _accepts(port: int) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


class TimedClient:
    """One keep-alive connection for timed requests: the request is encoded before the clock
    starts and written whole in one send on a socket without Nagle's delay (as curl and browsers
    send), and the reply is read by its Content-Length. http.client would add its own time to
    every figure: it writes head and body apart, so that the body waits for the acknowledgement
    of the head, and it parses each reply's headers with the email package."""

    def __init__(self, port: int):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def encode(self, method: str, path: str, body: dict) -> bytes:
        data = json.dumps(body).encode()
        return (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n"
                ).encode() + data

    def exchange(self, request: bytes) -> tuple[int, bytes]:
        """Sends the encoded request; its reply's status and body."""
        self.sock.sendall(request)
        while (head_end := self.pending.find(b"\r\n\r\n")) < 0:
            self.receive()
        head = self.pending[:head_end].decode("latin-1")
        length = int(re.search(r"(?im)^content-length:\s*(\d+)", head).group(1))
        end = head_end + 4 + length
        while len(self.pending) < end:
            self.receive()
        body, self.pending = self.pending[head_end + 4:end], self.pending[end:]
        return int(head.split(" ", 2)[1]), body

    def receive(self) -> None:
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the service closed the connection")
        self.pending += chunk

    def close(self) -> None:
        self.sock.close()


def fetch(connection: http.client.HTTPConnection, method: str, path: str,
          body: dict | None = None) -> tuple[int, str, bytes]:
    """One request on a keep-alive connection: (status, content type, body)."""
    connection.request(method, path, body=None if body is None else json.dumps(body))
    response = connection.getresponse()
    data = response.read()
    if response.will_close:
        connection.close()
    return response.status, response.getheader("Content-Type", ""), data


@dataclass
class WrkRun:
    rate: float  # requests per second
    cpu_us: float  # CPU of the server processes per request, microseconds


def wrk(url: str, connections: int, pids: list[int]) -> WrkRun:
    threads = 1 if connections == 1 else 2
    before = cpu_seconds(pids)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{DURATION}s", url],
                         capture_output=True, text=True, check=True).stdout
    used = cpu_seconds(pids) - before
    for problem in (r"Non-2xx or 3xx responses: (\d+)", r"Socket errors: (.*)"):
        match = re.search(problem, out)
        if match:
            raise RuntimeError(f"wrk {url}: {match.group(0)}\n{out}")
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    return WrkRun(rate, used / requests * 1e6)


@dataclass
class Row:
    measure: str
    service: list[float] = field(default_factory=list)
    reference: list[float] = field(default_factory=list)
    unit: str = ""
    reference_name: str = ""
    higher_is_better: bool = False  # ratio printed as a percentage (throughput)
    target: str = ""


def median_text(values: list[float], unit: str) -> str:
    if not values:
        return "-"
    value = statistics.median(values)
    digits = 0 if value >= 1000 else 1 if value >= 10 else 2
    return f"{value:.{digits}f} {unit}".strip()


def ratio_text(row: Row) -> str:
    if not row.service or not row.reference:
        return "-"
    ratio = statistics.median(row.service) / statistics.median(row.reference)
    return f"{ratio * 100:.0f} %" if row.higher_is_better else f"{ratio:.2f} x"


def print_table(rows: list[Row]) -> None:
    header = ("measure", "service", "reference", "ratio", "target")
    lines = [header]
    for row in rows:
        reference = median_text(row.reference, row.unit)
        if row.reference_name:
            reference = f"{reference} ({row.reference_name})" if row.reference else row.reference_name
        lines.append((row.measure, median_text(row.service, row.unit), reference, ratio_text(row),
                      row.target))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    for number, line in enumerate(lines):
        print("| " + " | ".join(cell.ljust(width) for cell, width in zip(line, widths)) + " |")
        if number == 0:
            print("|" + "|".join("-" * (width + 2) for width in widths) + "|")


def new_sandbox(root: Path) -> Sandbox:
    sandbox = Sandbox(root)
    for feature_id in TOOLS:
        sandbox.install_tool(feature_id, "1.0", path=f"/opt/Veltrane/{feature_id}",
                             exe_path=f"/opt/Veltrane/{feature_id}/bin/{feature_id}",
                             help=f"https://docs.veltrane.example/{feature_id}")
    return sandbox


def register_all(connection: http.client.HTTPConnection) -> None:
    for number, feature_id in enumerate(TOOLS):
        status, _, body = fetch(connection, "PUT", f"{API}/register", {
            "request": "registerToolPort", "requestingToolFeatureID": feature_id,
            "port": str(7000 + number)})
        if status != 200:
            raise RuntimeError(f"registration of {feature_id}: {status} {body!r}")


def idle_rss(sandbox: Sandbox) -> tuple[float, Service]:
    service = sandbox.start_service()
    time.sleep(SETTLE_SECONDS)
    return rss_mib(service.pid), service


def http_figures(sandbox: Sandbox, work: Path, floor: Path, rows: dict[str, Row]) -> None:
    service = sandbox.start_service()
    connection = http.client.HTTPConnection("127.0.0.1", service.port)
    register_all(connection)
    # Name, the service's path and nginx's location answering the same bytes.
    targets = [("allTools", f"{API}/register/allTools", "/allTools"),
               ("port/{id}", f"{API}/port/{TOOLS[5]}", "/port")]
    replies = {}
    for name, path, location in targets:
        status, content_type, body = fetch(connection, "GET", path)
        if status != 200:
            raise RuntimeError(f"{path}: {status} {body!r}")
        replies[location] = (content_type.split(";")[0], body)
        log(f"{name}: {len(body)} bytes of {content_type}")
    connection.close()
    nginx = Nginx(work / "nginx", replies)
    try:
        check = http.client.HTTPConnection("127.0.0.1", nginx.port)
        for location, (_, body) in replies.items():
            if fetch(check, "GET", location)[2] != body:
                raise RuntimeError(f"nginx's {location} is not the service's reply")
        check.close()
        for number in range(ROUNDS):
            log(f"HTTP round {number + 1} of {ROUNDS}")
            for name, path, location in targets:
                for connections in (1, 64):
                    ours = f"http://127.0.0.1:{service.port}{path}"
                    theirs = f"http://127.0.0.1:{nginx.port}{location}"
                    runs = [(ours, [service.pid]), (theirs, nginx.pids())]
                    if number % 2:
                        runs.reverse()
                    results = {url: wrk(url, connections, pids) for url, pids in runs}
                    row = rows[f"{name} {connections}"]
                    row.service.append(results[ours].rate)
                    row.reference.append(results[theirs].rate)
                    cpu = rows[f"{name} {connections} cpu"]
                    cpu.service.append(results[ours].cpu_us)
                    cpu.reference.append(results[theirs].cpu_us)
            floor_us = float(subprocess.run(
                [str(floor / "catalogue_floor"), str(sandbox.gearloft_user_folder),
                 str(FLOOR_PASSES)], capture_output=True, text=True, check=True).stdout)
            rows["port/{id} floor"].service.append(rows["port/{id} 64 cpu"].service[-1])
            rows["port/{id} floor"].reference.append(floor_us)
    finally:
        nginx.stop()
        service.stop()


def memory_figures(work: Path, rows: dict[str, Row]) -> None:
    """First start and second start in fresh sandboxes (one per round, at most three); the mixed
    requests on the last second start."""
    starts = min(ROUNDS, 3)
    for number in range(starts):
        sandbox = new_sandbox(work / f"memory{number}")
        try:
            rss, service = idle_rss(sandbox)
            service.stop()
            rows["rss first"].service.append(rss)
            rss, service = idle_rss(sandbox)
            rows["rss second"].service.append(rss)
            if number == starts - 1:
                started = time.monotonic()
                mixed_requests(service.port, MIXED)
                log(f"{MIXED} mixed requests in {time.monotonic() - started:.0f} s")
                time.sleep(SETTLE_SECONDS)
                rows["rss mixed"].service.append(rss_mib(service.pid))
            service.stop()
        finally:
            sandbox.close()
            remove_tree(sandbox.root)


def mixed_requests(port: int, count: int) -> None:
    """Registrations, lookups, saves and history reads in a fixed rotation over the 20 tools, on
    one keep-alive connection (a new one only where the service closed it)."""
    connection = http.client.HTTPConnection("127.0.0.1", port)
    register_all(connection)

    def requests_of(number: int, feature_id: str):
        return [
            ("PUT", f"{API}/register", {"request": "registerToolPort",
                                        "requestingToolFeatureID": feature_id,
                                        "port": str(8000 + number % 1000)}),
            ("GET", f"{API}/port/{feature_id}", None),
            ("GET", f"{API}/register/allTools", None),
            ("POST", f"{API}/state/{feature_id}", {"request": "save", "currentState": {
                "state": f"state {number}", "payload": f"payload of request {number}"}}),
            ("GET", f"{API}/state/{feature_id}/history", None),
            ("GET", f"{API}/port/{feature_id}", None),
            ("GET", f"{API}/state/{feature_id}/current", None),
            ("GET", f"{API}/register/allTools", None),
            ("GET", f"{API}/installedTools", None),
            ("GET", f"{API}/workspace/{feature_id}", None),
        ]

    done = 0
    number = 0
    while done < count:
        for method, path, body in requests_of(number, TOOLS[number % len(TOOLS)]):
            if done == count:
                break
            status, _, reply = fetch(connection, method, path, body)
            if status != 200:
                raise RuntimeError(f"{method} {path}: {status} {reply[:200]!r}")
            done += 1
        number += 1
    connection.close()


def start_figures(work: Path, floor: Path, rows: dict[str, Row]) -> None:
    sandbox = new_sandbox(work / "start")
    try:
        sandbox.run("-version")  # the first start: folders, configuration and identifier exist
        started = [line for line in sandbox.log_file.read_bytes().splitlines(keepends=True)
                   if b"Started with " in line]
        if not started:
            raise RuntimeError("no \"Started with\" line in the log")
        length = len(started[-1])
        log(f"\"Started with\" line: {length} bytes")
        commands = {
            "true": "/bin/true",
            "one_fsync": f"{floor / 'one_fsync'} {sandbox.log_folder / 'one-fsync.log'} {length}",
            "version": f"{sandbox.binary} -version",
            "port": f"{sandbox.binary} -port",
        }
        times: dict[str, list[float]] = {name: [] for name in commands}
        for number in range(ROUNDS):
            order = list(commands.items())
            order = order[number % len(order):] + order[:number % len(order)]
            export = work / "start.json"
            arguments = ["hyperfine", "-N", "--style", "none", "--warmup", "5",
                         "--runs", str(START_RUNS), "--export-json", str(export)]
            for name, command in order:
                arguments += ["-n", name, command]
            # Only a failed run's messages are shown (not hyperfine's notes on first-run caches).
            done = subprocess.run(arguments, env=sandbox.env, cwd=sandbox.root,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"hyperfine failed: {done.stderr}")
            for result in json.loads(export.read_text())["results"]:
                if any(code != 0 for code in result.get("exit_codes", [])):
                    raise RuntimeError(f"{result['command']} failed")
                times[result["command"]].append(result["median"] * 1000)
        rows["version true"].service = times["version"]
        rows["version true"].reference = times["true"]
        rows["version fsync"].service = times["version"]
        rows["version fsync"].reference = times["one_fsync"]
        rows["port true"].service = times["port"]
        rows["port true"].reference = times["true"]
    finally:
        sandbox.close()
        remove_tree(sandbox.root)


def state_file_text(sandbox: Sandbox, feature_id: str, entries: int) -> str:
    """A state file with the given number of entries, in the layout of one the service wrote."""
    written = json.loads((sandbox.tool_workspace / feature_id / "state.json").read_text())
    entry = written["history"][0]
    history = [{"state": f"state {i}", "Timestamp": entry["Timestamp"],
                "payload": f"payload of entry {i}"} for i in range(entries)]
    return json.dumps({"featureID": feature_id, "history": history}, indent=2) + "\n"


def save_figures(work: Path, floor: Path, rows: dict[str, Row]) -> None:
    sandbox = new_sandbox(work / "saves")
    service = sandbox.start_service()
    feature_id = TOOLS[0]
    path = f"{API}/state/{feature_id}"
    connection = http.client.HTTPConnection("127.0.0.1", service.port)
    client = TimedClient(service.port)

    def save(number: int) -> float:
        request = client.encode("POST", path, {"request": "save", "currentState": {
            "state": f"timed {number}", "payload": f"payload of timed save {number}"}})
        started = time.perf_counter()
        status, reply = client.exchange(request)
        elapsed = time.perf_counter() - started
        if status != 200:
            raise RuntimeError(f"save: {status} {reply!r}")
        return elapsed * 1000

    try:
        register_all(connection)
        save(0)
        state_file = sandbox.tool_workspace / feature_id / "state.json"
        files = {entries: state_file_text(sandbox, feature_id, entries)
                 for entries in (10, 1000, 10_000)}
        source = work / "save-floor-source.json"

        def floor_save() -> float:
            # The bytes the last save wrote, written once more the plain way.
            source.write_bytes(state_file.read_bytes())
            return float(subprocess.run(
                [str(floor / "save_floor"), str(source), str(state_file.parent / "floor.json"),
                 "1"], capture_output=True, text=True, check=True).stdout) / 1000

        for number in range(ROUNDS):
            for entries, text in files.items():
                # Back to the same history each round; the first save after the outside write
                # reads the file anew and is not timed.
                staged = state_file.with_suffix(".staged")
                staged.write_text(text)
                staged.rename(state_file)
                save(-1)
                if number == 0:
                    log(f"history of {entries} entries: {state_file.stat().st_size} bytes")
                row = rows[f"save {entries}"]
                # Save and floor take turns, the order swapping on every pair.
                for i in range(SAVES):
                    if i % 2:
                        row.reference.append(floor_save())
                        row.service.append(save(i))
                    else:
                        row.service.append(save(i))
                        row.reference.append(floor_save())
    finally:
        connection.close()
        client.close()
        service.stop()
        sandbox.close()
        remove_tree(sandbox.root)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    floor = Path(sys.argv[1])
    rows = {
        "allTools 1": Row("GET allTools, 1 connection", unit="req/s", reference_name="nginx",
                          higher_is_better=True, target=">= 90 %"),
        "allTools 64": Row("GET allTools, 64 connections", unit="req/s", reference_name="nginx",
                           higher_is_better=True, target=">= 85 %"),
        "allTools 1 cpu": Row("allTools CPU/request, 1 connection", unit="us",
                              reference_name="nginx"),
        "allTools 64 cpu": Row("allTools CPU/request, 64 connections", unit="us",
                               reference_name="nginx", target="<= 1.5 x"),
        "port/{id} 1": Row("GET port/{id}, 1 connection", unit="req/s", reference_name="nginx",
                           higher_is_better=True),
        "port/{id} 64": Row("GET port/{id}, 64 connections", unit="req/s", reference_name="nginx",
                            higher_is_better=True),
        "port/{id} 1 cpu": Row("port/{id} CPU/request, 1 connection", unit="us",
                               reference_name="nginx"),
        "port/{id} 64 cpu": Row("port/{id} CPU/request, 64 connections", unit="us",
                                reference_name="nginx"),
        "port/{id} floor": Row("port/{id} CPU/request vs catalogue read", unit="us",
                               reference_name="C loop", target="<= 1.5 x"),
        "rss first": Row("RSS idle after a first start", unit="MiB", target="< 5 MiB"),
        "rss second": Row("RSS idle, identifier present", unit="MiB"),
        "rss mixed": Row(f"RSS after {MIXED:,} mixed requests".replace(",", " "), unit="MiB",
                         target="< 6 MiB"),
        "version true": Row("-version start-to-exit", unit="ms", reference_name="/bin/true"),
        "version fsync": Row("-version start-to-exit", unit="ms", reference_name="one fsync",
                             target="<= 1.3 x"),
        "port true": Row("-port start-to-exit", unit="ms", reference_name="/bin/true"),
        "save 10": Row("state save, 10 entries", unit="ms", reference_name="tmp+fsync+rename"),
        "save 1000": Row("state save, 1 000 entries", unit="ms",
                         reference_name="tmp+fsync+rename"),
        "save 10000": Row("state save, 10 000 entries", unit="ms",
                          reference_name="tmp+fsync+rename", target="<= 1.5 x"),
    }
    work = Path(tempfile.mkdtemp(prefix="perf-", dir=os.environ.get("BENCH_TMP")))
    work.chmod(0o755)  # nginx workers run as an unprivileged user
    began = time.monotonic()
    load_before = os.getloadavg()
    try:
        if "http" in PARTS:
            sandbox = new_sandbox(work / "http")
            try:
                http_figures(sandbox, work, floor, rows)
            finally:
                sandbox.close()
        if "memory" in PARTS:
            memory_figures(work, rows)
        if "start" in PARTS:
            start_figures(work, floor, rows)
        if "save" in PARTS:
            save_figures(work, floor, rows)
    finally:
        remove_tree(work)
    load_after = os.getloadavg()
    print()
    print_table(list(rows.values()))
    print()
    print(f"{ROUNDS} rounds, wrk runs of {DURATION} s, nginx with {NGINX_WORKERS} worker(s), "
          f"{os.cpu_count()} CPUs; load average {load_before[0]:.2f} before, "
          f"{load_after[0]:.2f} after; {time.monotonic() - began:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
