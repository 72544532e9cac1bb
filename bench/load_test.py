#!/usr/bin/python3
"""The API under a long load: 256 keep-alive connections mixing registrations, port lookups,
saves and history reads for 60 seconds, with the client of the short load test
(tests/system/load_client.py). Then the same with the descriptor limit lowered below the number
of idle connections held open: how long a new client waits for its answer.

Prints request counts, error replies, the largest latency, the resident memory at the start,
after the first 10 seconds and at the end, and open descriptors before and after. Ends with
status 1 when a reply was one its endpoint may not give, a request took longer than a second, the
memory at the end is more than a tenth above the figure after the warm-up, a descriptor stayed
open, or a save answered 200 is missing from the history.

Needs the Linux release build (make build). Usage:
  bench/load_test.py [--seconds 60] [--connections 256] [--limit 384] [--idle 600]
                     [--folder /dev/shm]
"""

from __future__ import annotations

import argparse
import http.client
import os
import sys
import tempfile
import time
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(CHECKOUT / "tests" / "system"))
import load_client  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from test_api_limits import with_descriptor_limit  # noqa: E402

SLOWEST_ALLOWED = 1.0


def failures_of(sandbox: Sandbox, report: load_client.LoadReport, *, memory: bool) -> list[str]:
    found = []
    if report.errors:
        found.append(f"{len(report.errors)} error replies, first {report.errors[:3]}")
    if report.dropped:
        found.append(f"{report.dropped} connections dropped")
    if report.largest_latency > SLOWEST_ALLOWED:
        found.append(f"a request took {report.largest_latency:.2f} s")
    if memory and report.rss_end_kib > report.rss_warm_kib * 1.1:
        found.append("memory grew after the warm-up")
    if memory and report.descriptors_after > report.descriptors_before:
        found.append("descriptors left open")
    for feature_id, payloads in report.saved.items():
        missing = set(payloads) - set(load_client.history_payloads(sandbox, feature_id))
        if missing:
            found.append(f"{feature_id}: {len(missing)} saves answered 200 not kept")
    return found


def bench_load(work: Path, binary: str, seconds: float, connections: int) -> list[str]:
    sandbox = Sandbox(work / "load", binary=binary)
    tools = load_client.prepare_tools(sandbox)
    service = sandbox.start_service()
    try:
        load_client.set_up(sandbox, tools)
        report = load_client.run_load(service.port, service.pid, tools, connections=connections,
                                      seconds=seconds, warm_up=10.0)
        print(f"load: {report.summary()}")
        return failures_of(sandbox, report, memory=True)
    finally:
        service.stop()
        sandbox.close()


def bench_exhaustion(work: Path, binary: str, limit: int, idle_count: int,
                     connections: int, seconds: float) -> list[str]:
    sandbox = Sandbox(work / "exhaustion", binary=binary)
    with_descriptor_limit(sandbox, limit, limit)
    tools = load_client.prepare_tools(sandbox)
    service = sandbox.start_service()
    idle = []
    try:
        load_client.set_up(sandbox, tools)
        idle = load_client.open_idle(service.port, idle_count)
        report = load_client.run_load(service.port, service.pid, tools, connections=connections,
                                      seconds=seconds, warm_up=min(10.0, seconds / 2))
        started = time.monotonic()
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
        connection.request("GET", "/gearloft-service/register/allTools")
        status = connection.getresponse().status
        waited = time.monotonic() - started
        connection.close()
        print(f"exhaustion: limit {limit}, {idle_count} idle connections; {report.summary()}; "
              f"a new client answered {status} after {waited * 1000:.1f} ms")
        found = failures_of(sandbox, report, memory=False)
        if status != 200 or waited > SLOWEST_ALLOWED:
            found.append(f"a new client waited {waited:.2f} s for {status}")
        return found
    finally:
        for sock in idle:
            sock.close()
        service.stop()
        sandbox.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--connections", type=int, default=256)
    parser.add_argument("--limit", type=int, default=384, help="descriptor limit (soft = hard)")
    parser.add_argument("--idle", type=int, default=600)
    parser.add_argument("--exhaustion-connections", type=int, default=128)
    parser.add_argument("--exhaustion-seconds", type=float, default=20.0)
    parser.add_argument("--only", choices=["load", "exhaustion"], action="append")
    parser.add_argument("--folder", default=None,
                        help="where the sandboxes go (default: the system's temporary folder; "
                             "/dev/shm takes the disk's flushes out of the figures)")
    args = parser.parse_args()
    binary = os.environ.get("LAUNCHER_SERVICE_BINARY", str(CHECKOUT / "build" / "launcher-service"))
    only = set(args.only or ["load", "exhaustion"])
    failures = []
    with tempfile.TemporaryDirectory(prefix="load-bench-", dir=args.folder) as folder:
        work = Path(folder)
        if "load" in only:
            failures += bench_load(work, binary, args.seconds, args.connections)
        if "exhaustion" in only:
            failures += bench_exhaustion(work, binary, args.limit, args.idle,
                                         args.exhaustion_connections, args.exhaustion_seconds)
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
