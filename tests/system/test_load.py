"""The API under load: 256 keep-alive connections mixing registrations, port lookups, saves and
history reads for a few seconds (the long form is bench/load_test.py), with the descriptor limit
as the system gives it and lowered below the number of connections held open. Every reply is one
its endpoint may give, every save answered 200 is in the history, memory does not grow after the
warm-up and no descriptor is left open."""

from __future__ import annotations

import http.client
import os
import tempfile
import time
from pathlib import Path

import pytest

import load_client
import wine_prefix
from sandbox import Sandbox, remove_tree
from test_api_limits import with_descriptor_limit

SECONDS = 10.0
WARM_UP = 4.0
# An upper bound against a hang, not a measure of speed: every endpoint waits its turn for the
# tool records, so with 256 requests queued the last one waits for all the others (the long form
# in bench/ holds each request to a second).
HANG = 30.0


@pytest.fixture
def sandbox(tmp_path):
    """A sandbox in memory when the system has a memory file system: every save and registration
    is flushed to disk, and the figures here are the service's, not the disk's."""
    if wine_prefix.enabled():
        pytest.skip("resident memory and open descriptors are read from the Linux /proc")
    memory = Path("/dev/shm")
    root = Path(tempfile.mkdtemp(prefix="launcher-load-", dir=memory)) if (
        memory.is_dir() and os.access(memory, os.W_OK)) else tmp_path
    box = Sandbox(root / "sandbox")
    try:
        # Under the address sanitizer freed blocks stay resident in its quarantine until it is
        # full; a small one keeps the figure the program's own.
        box.env["ASAN_OPTIONS"] = box.env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
        yield box
    finally:
        box.close()
        if root != tmp_path:
            remove_tree(root)


def sanitized(pid: int) -> bool:
    return "libasan" in Path(f"/proc/{pid}/maps").read_text()


def check_saves_kept(sandbox, report: load_client.LoadReport) -> None:
    for feature_id, payloads in report.saved.items():
        kept = load_client.history_payloads(sandbox, feature_id)
        assert len(kept) == len(set(kept)), feature_id
        missing = set(payloads) - set(kept)
        assert not missing, f"{feature_id}: {len(missing)} saves answered 200 are not kept"


def test_many_clients_get_only_replies_their_endpoints_give(sandbox):
    tools = load_client.prepare_tools(sandbox)
    with sandbox.start_service() as service:
        load_client.set_up(sandbox, tools)
        report = load_client.run_load(service.port, service.pid, tools, seconds=SECONDS,
                                      warm_up=WARM_UP)
        print(report.summary())
        assert report.errors == []
        assert report.dropped == 0
        assert report.total > 0 and report.saved
        assert report.largest_latency < HANG
        assert report.descriptors_after <= report.descriptors_before, report.summary()
        # Flat after the warm-up: within a tenth of the figure then. Under the address sanitizer
        # the figure is its allocator's, which keeps freed blocks aside and fills its caches for
        # longer than this short run lasts; there a leak is the leak checker's to find at the end,
        # and only growth out of all proportion fails here.
        growth = 2.0 if sanitized(service.pid) else 1.1
        assert report.rss_end_kib <= report.rss_warm_kib * growth, report.summary()
    check_saves_kept(sandbox, report)


def test_a_client_is_answered_under_load_with_more_idle_connections_than_descriptors(sandbox):
    with_descriptor_limit(sandbox, 384, 384)
    tools = load_client.prepare_tools(sandbox)
    with sandbox.start_service() as service:
        load_client.set_up(sandbox, tools)
        idle = load_client.open_idle(service.port, 600)
        try:
            # Load on fewer connections than the cap leaves room for, so that the idle ones are
            # the ones closed to make room.
            report = load_client.run_load(service.port, service.pid, tools, connections=128,
                                          seconds=4.0, warm_up=1.0)
            print(report.summary())
            assert report.errors == []
            assert report.dropped == 0
            assert report.largest_latency < HANG
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=HANG)
            started = time.monotonic()
            connection.request("GET", "/gearloft-service/register/allTools")
            assert connection.getresponse().status == 200
            print(f"a new client waited {(time.monotonic() - started) * 1000:.0f} ms")
            connection.close()
        finally:
            for sock in idle:
                sock.close()
    check_saves_kept(sandbox, report)
