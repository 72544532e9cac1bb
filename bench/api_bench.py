#!/usr/bin/env python3
"""Throughput of the local tool API beside nginx serving a fixed JSON reply on loopback (the
ceiling, measured in the same run), the time of one state save against the size of the history,
and the service's resident memory.

Needs the release build (make build), wrk and nginx (scripts/install-deps.sh installs both).
Usage: bench/api_bench.py [--duration SECONDS]
"""

from __future__ import annotations

import argparse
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
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(CHECKOUT / "tests" / "system"))
from sandbox import Sandbox  # noqa: E402

FIXED_REPLY = ('[{"request":"registerToolPort","requestingToolFeatureID":"com.vtn.bench0",'
               '"port":"7000"}]')


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def start_nginx(folder: Path, port: int) -> subprocess.Popen:
    folder.mkdir(parents=True, exist_ok=True)
    conf = folder / "nginx.conf"
    conf.write_text(f"""
daemon off;
worker_processes auto;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    server {{
        listen 127.0.0.1:{port};
        location / {{
            default_type application/json;
            return 200 '{FIXED_REPLY}\\n';
        }}
    }}
}}
""")
    process = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(folder)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return process
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("nginx did not start")


def wrk(url: str, connections: int, duration: int) -> float:
    threads = min(connections, 2)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{duration}s", url],
                         capture_output=True, text=True, check=True).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed replies")
    return float(match.group(1))


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def state_file_text(feature_id: str, entries: int) -> str:
    history = [{"state": f"s{i}", "Timestamp": "2024-05-01T10:00:00.123456789+02:00",
                "payload": f"payload number {i}"} for i in range(entries)]
    text = json.dumps({"featureID": feature_id, "history": history}, indent=1)
    return text


def time_save(port: int, feature_id: str) -> float:
    body = json.dumps({"request": "save", "currentState": {"state": "s", "payload": "p"}})
    connection = http.client.HTTPConnection("127.0.0.1", port)
    started = time.perf_counter()
    connection.request("POST", f"/gearloft-service/state/{feature_id}", body=body)
    response = connection.getresponse()
    response.read()
    elapsed = time.perf_counter() - started
    connection.close()
    if response.status != 200:
        raise RuntimeError(f"save answered {response.status}")
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--duration", type=int, default=5)
    args = parser.parse_args()
    binary = Path(os.environ.get("LAUNCHER_SERVICE_BINARY", CHECKOUT / "build" / "launcher-service"))
    work = Path(tempfile.mkdtemp(prefix="api-bench-"))
    sandbox = Sandbox(work / "sandbox", binary=str(binary))
    nginx_port = free_port()
    nginx = start_nginx(work / "nginx", nginx_port)
    try:
        for i in range(20):
            sandbox.install_tool(f"com.vtn.bench{i}", "1.0")
        service = sandbox.start_service()
        idle_rss = rss_kib(service.pid)
        for i in range(10):
            status, _, _ = sandbox.http("PUT", "/gearloft-service/register", {
                "request": "registerToolPort", "requestingToolFeatureID": f"com.vtn.bench{i}",
                "port": str(7000 + i)})
            assert status == 200
        base = f"http://127.0.0.1:{service.port}/gearloft-service"
        targets = [("allTools", f"{base}/register/allTools"),
                   ("port/{id}", f"{base}/port/com.vtn.bench5")]
        print(f"{'target':12s} {'conns':>5s} {'req/s':>10s} {'nginx req/s':>12s} {'ratio':>6s}")
        for name, url in targets:
            for connections in (1, 64):
                ceiling = wrk(f"http://127.0.0.1:{nginx_port}/", connections, args.duration)
                ours = wrk(url, connections, args.duration)
                print(f"{name:12s} {connections:5d} {ours:10.0f} {ceiling:12.0f} "
                      f"{ours / ceiling * 100:5.1f}%")
        busy_rss = rss_kib(service.pid)

        print()
        for entries in (10, 1000, 10000):
            feature_id = "com.vtn.bench9"
            path = sandbox.tool_workspace / feature_id / "state.json"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(state_file_text(feature_id, entries))
            # The first save after an outside write decodes the whole file; later ones append.
            first = time_save(service.port, feature_id)
            print(f"first save after an outside write, {entries} entries: {first * 1000:.2f} ms")
            timings = [time_save(service.port, feature_id) for _ in range(7)]
            print(f"save with {entries:6d} entries: median {statistics.median(timings) * 1000:8.2f} ms"
                  f"  (min {min(timings) * 1000:.2f} ms)")
        print()
        print(f"resident memory: idle {idle_rss / 1024:.2f} MiB, after the load {busy_rss / 1024:.2f} MiB")
        service.stop()
    finally:
        nginx.terminate()
        nginx.wait()
        sandbox.close()
        subprocess.run(["rm", "-rf", str(work)], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
