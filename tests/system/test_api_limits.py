"""What keeps one local client from taking the service down: open connections beyond the
descriptor limit, requests judged by their headers before their bodies are read, one memory budget
for the bodies in flight, and requests whose Host or Origin headers contradict themselves."""

from __future__ import annotations

import json
import select
import socket
import time
from pathlib import Path

import pytest

from api_client import error, register
from threads import run_in_threads
from waiting import wait_until

ALPHA = "com.vtn.alpha"
ORIGIN_REFUSED = error("Error", "FAILED: Request origin is not allowed.")
HOST_REFUSED = error("Error", "FAILED: Request host is not allowed.")
BUSY = error("Error", "FAILED: The service is receiving too much data at once. Try again later.")
UPLOAD = 60_000_000
# An upper bound against a hang, not a measure of speed.
PATIENCE = 30.0


def with_descriptor_limit(sandbox, soft: int, hard: int) -> None:
    """Has the service start with this soft and hard limit on open descriptors."""
    if sandbox.wine:
        pytest.skip("a Windows process has no per-process descriptor limit to lower")
    wrapper = sandbox.root / "bin" / "limited-service"
    wrapper.write_text(f'#!/bin/sh\nulimit -S -n {soft} && ulimit -H -n {hard} && '
                       f'exec "{sandbox.binary}" "$@"\n', encoding="utf-8")
    wrapper.chmod(0o755)
    sandbox.binary = str(wrapper)


def connect(port: int) -> socket.socket:
    return socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)


def head(method: str, path: str, *fields: tuple[str, str]) -> bytes:
    """A request head; Host names the loopback address unless the fields give one."""
    if not any(name.lower() == "host" for name, _ in fields):
        fields = (("Host", "127.0.0.1"),) + fields
    lines = [f"{method} {path} HTTP/1.1"] + [f"{name}: {value}" for name, value in fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_reply(sock: socket.socket) -> tuple[int, dict, str]:
    """(status, headers with lower-case names, body) of one reply with a Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed before a reply: {data!r}")
        data += chunk
    raw_head, _, rest = data.partition(b"\r\n\r\n")
    body = bytearray(rest)  # grows in place: a large reply is not copied for every piece
    lines = raw_head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1."):
        # Bytes meant for another connection, written to this one, would come before the head.
        raise AssertionError(f"the connection starts with no status line: {lines[0][:120]!r}")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), headers, bytes(body[:length]).decode("utf-8")


def exchange(port: int, request: bytes) -> tuple[int, dict, str]:
    with connect(port) as sock:
        sock.sendall(request)
        return read_reply(sock)


def closed_by_server(sock: socket.socket) -> bool:
    try:
        sock.sendall(head("GET", "/gearloft-service/register/allTools"))
        return sock.recv(65536) == b""
    except OSError:
        return True


@pytest.mark.parametrize("soft, hard", [(256, 256), (256, 1024)])
def test_idle_connections_beyond_the_descriptor_limit_leave_the_service_answering(
        sandbox, soft, hard):
    with_descriptor_limit(sandbox, soft, hard)
    idle: list[socket.socket] = []
    with sandbox.start_service() as service:
        try:
            first = connect(service.port)
            idle.append(first)
            first.sendall(head("GET", "/gearloft-service/register/allTools"))
            assert read_reply(first)[0] == 200
            idle += [connect(service.port) for _ in range(300)]

            status, _, body = exchange(service.port,
                                       head("GET", "/gearloft-service/register/allTools"))
            assert (status, body) == (200, "[]\n")
            # At the cap the connection idle the longest made room; with the soft limit raised
            # to a hard one of 1024, 301 connections fit and none was closed.
            assert closed_by_server(first) == (hard == soft)
        finally:
            for sock in idle:
                sock.close()


@pytest.mark.parametrize("held", [
    head("GET", "/gearloft-service/register/allTools")[:-4] + b"\r\nX-Slow: ",
    head("POST", f"/gearloft-service/state/{ALPHA}", ("Content-Length", "1000")) + b"{",
], ids=["head", "body"])
def test_connections_held_in_the_middle_of_a_request_leave_the_service_answering(sandbox, held):
    """Clients that each send part of a request and then hold, beyond the connection cap: the
    ones that have made no progress for the longest make room, never the newcomer."""
    with_descriptor_limit(sandbox, 256, 256)
    holders: list[socket.socket] = []
    with sandbox.start_service() as service:
        try:
            for _ in range(300):
                sock = connect(service.port)
                sock.sendall(held)
                holders.append(sock)
            for _ in range(3):
                status, _, body = exchange(service.port,
                                           head("GET", "/gearloft-service/register/allTools"))
                assert (status, body) == (200, "[]\n")
            # The first holder went for them at once (long before any time-out); the last one is
            # still open.
            readable, _, _ = select.select(holders[:1], [], [], 2.0)
            assert readable and holders[0].recv(65536) == b""
            assert not select.select(holders[-1:], [], [], 0)[0]
        finally:
            for sock in holders:
                sock.close()


@pytest.mark.parametrize("request_head, status, body", [
    (head("POST", f"/gearloft-service/state/{ALPHA}", ("Origin", "http://evil.example"),
          ("Content-Length", str(UPLOAD))), 403, ORIGIN_REFUSED),
    (head("PUT", "/gearloft-service/register", ("Host", "evil.example"),
          ("Content-Length", str(UPLOAD)), ("Expect", "100-continue")), 403, HOST_REFUSED),
    (head("POST", "/gearloft-service/nowhere", ("Transfer-Encoding", "chunked")), 404,
     "404 page not found"),
    (head("PUT", f"/gearloft-service/port/{ALPHA}", ("Content-Length", str(UPLOAD))), 405, ""),
], ids=["foreign-origin", "foreign-host", "no-route", "wrong-method"])
def test_a_refused_request_is_answered_before_its_body_is_sent(sandbox, request_head, status,
                                                                body):
    with sandbox.start_service() as service:
        with connect(service.port) as sock:
            sock.sendall(request_head)
            got = read_reply(sock)
            assert (got[0], got[2]) == (status, body)
            assert got[1]["connection"] == "close"


def test_more_than_one_host_or_origin_header_is_refused(sandbox):
    sandbox.install_tool(ALPHA, "1.0")
    with sandbox.start_service() as service:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        state = ('{"request":"saveState","currentState":{"state":"s","payload":"p"}}').encode()
        cases = [
            (head("GET", "/gearloft-service/register/allTools", ("Host", "127.0.0.1"),
                  ("Host", "evil.example")), 400),
            (head("DELETE", f"/gearloft-service/register/{ALPHA}", ("Origin", ""),
                  ("Origin", "http://evil.example")), 403),
            (head("POST", f"/gearloft-service/state/{ALPHA}", ("Origin", ""),
                  ("Origin", "http://evil.example"), ("Content-Length", str(len(state))))
             + state, 403),
        ]
        for request, status in cases:
            got = exchange(service.port, request)
            assert got[0] == status, request
            if status == 403:
                assert got[2] == ORIGIN_REFUSED
        assert exchange(service.port, head("GET", f"/gearloft-service/port/{ALPHA}"))[0] == 200
    assert not (sandbox.tool_workspace / ALPHA / "state.json").exists()


def resident_kib(pid: int, field: str = "VmRSS") -> int:
    """Resident memory of a process now (VmRSS) or at its peak so far (VmHWM)."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {field}")


def upload(port: int, body: bytes, results: list) -> None:
    """One whole upload; its status, or None when the service closed the connection first."""
    try:
        with connect(port) as sock:
            sock.sendall(head("POST", "/gearloft-service/workspace",
                              ("Content-Length", str(len(body)))))
            sock.sendall(body)
            results.append(read_reply(sock)[0])
    except (OSError, AssertionError):
        results.append(None)


def test_a_large_save_holds_two_copies_at_its_peak_and_none_after(sandbox):
    """A valid save of a 60 MB payload holds two copies of it at its peak, not one for each step,
    and once it is answered keeps no copy of its entry."""
    if sandbox.wine:
        pytest.skip("the resident memory of the Wine process is not the program's alone")
    payload = "p" * UPLOAD
    body = ('{"request":"saveState","currentState":{"state":"s","payload":"%s"}}'
            % payload).encode()
    sandbox.env["ASAN_OPTIONS"] = sandbox.env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    sandbox.install_tool(ALPHA, "1.0")
    with sandbox.start_service() as service:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        idle = resident_kib(service.pid)
        with connect(service.port) as sock:
            # Reading, copying and writing 60 MB twice over takes a while under the sanitizers.
            sock.settimeout(10 * PATIENCE)
            sock.sendall(head("POST", f"/gearloft-service/state/{ALPHA}",
                              ("Content-Length", str(len(body)))) + body)
            status, _, reply = read_reply(sock)
        assert status == 200 and reply.endswith(payload + '"}}\n')
        peak_mib = (resident_kib(service.pid, "VmHWM") - idle) / 1024
        kept_mib = (resident_kib(service.pid) - idle) / 1024
        # At its peak a save holds the body and the text it decodes (57 MiB each), or the entry
        # and the file; a copy more for any step would add as much again (a raw copy of the text
        # kept while reading it made three).
        copy_mib = len(body) / 2**20
        assert peak_mib < 2.5 * copy_mib, f"peak {peak_mib:.0f} MiB above idle"
        assert kept_mib < 16, f"{kept_mib:.0f} MiB kept after the save"
    assert (sandbox.tool_workspace / ALPHA / "state.json").stat().st_size > UPLOAD


def save_body(payload: str) -> bytes:
    return ('{"request":"saveState","currentState":{"state":"s","payload":"%s"}}'
            % payload).encode()


def save(port: int, payload: str) -> tuple[int, dict, str]:
    body = save_body(payload)
    return exchange(port, head("POST", f"/gearloft-service/state/{ALPHA}",
                               ("Content-Length", str(len(body)))) + body)


def large_history(sandbox, entries: int = 10_000) -> None:
    """A state file of about 1.3 MB, as another program could have left it."""
    history = [{"state": f"s{i}", "Timestamp": "2024-05-01T10:00:00Z",
                "payload": f"payload {i} " + "x" * 80} for i in range(entries)]
    folder = sandbox.tool_workspace / ALPHA
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "state.json").write_text(json.dumps({"featureID": ALPHA, "history": history}),
                                       encoding="utf-8")


def test_a_history_goes_out_the_same_streamed_from_the_file_or_built(sandbox):
    """A history the service wrote itself goes out straight from the file's bytes; one it did not
    write is decoded and encoded. The two replies are the same, byte for byte."""
    sandbox.install_tool(ALPHA, "1.0")
    large_history(sandbox, 2_000)
    history = head("GET", f"/gearloft-service/state/{ALPHA}/history")
    with sandbox.start_service() as service:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert save(service.port, 'last \\"one\\" \\u2028 <&>')[0] == 200
        streamed = exchange(service.port, history)
    with sandbox.start_service() as service:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        built = exchange(service.port, history)
    assert streamed[0] == built[0] == 200
    assert streamed[2] == built[2]
    entries = json.loads(streamed[2])["history"]
    assert len(entries) == 2_001 and entries[-1]["payload"] == 'last "one" \u2028 <&>'


def test_clients_that_never_read_a_large_history_hold_up_no_save_and_little_memory(sandbox):
    """A hundred clients ask for a history of 1.3 MB three times each, with small receive
    buffers, and never read: a save is still answered (also while their replies hold the state
    file open), and the service holds little more than when idle."""
    clients = 100
    sandbox.install_tool(ALPHA, "1.0")
    large_history(sandbox)
    sandbox.env["ASAN_OPTIONS"] = sandbox.env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    with sandbox.start_service() as service:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert save(service.port, "written by the service")[0] == 200
        idle = None if sandbox.wine else resident_kib(service.pid)
        readers: list[socket.socket] = []
        try:
            for _ in range(clients):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.settimeout(PATIENCE)
                sock.connect(("127.0.0.1", service.port))
                sock.sendall(head("GET", f"/gearloft-service/state/{ALPHA}/history") * 3)
                readers.append(sock)
            for number in range(3):
                assert save(service.port, f"while they hold {number}")[0] == 200
            if idle is not None:
                grown_mib = (resident_kib(service.pid) - idle) / 1024
                assert grown_mib < 16, f"resident memory grew by {grown_mib:.0f} MiB"
        finally:
            for sock in readers:
                sock.close()
        status, _, text = exchange(service.port,
                                   head("GET", f"/gearloft-service/state/{ALPHA}/history"))
        assert status == 200
        assert json.loads(text)["history"][-1]["payload"] == "while they hold 2"


def test_large_uploads_at_once_are_held_within_one_memory_budget(sandbox):
    body = b"x" * UPLOAD  # no JSON: the endpoint answers 422 at its first byte
    # Under the address sanitizer, freed blocks stay resident in its quarantine; a small one keeps
    # the figure below the program's own.
    sandbox.env["ASAN_OPTIONS"] = sandbox.env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
    with sandbox.start_service() as service:
        idle = None if sandbox.wine else resident_kib(service.pid)
        socks = [connect(service.port) for _ in range(8)]
        try:
            for sock in socks:
                sock.sendall(head("POST", "/gearloft-service/workspace",
                                  ("Content-Length", str(UPLOAD))))
            # One body fits the budget; the seven others are refused at once, before their
            # bodies come.
            waiting, refused = list(socks), []
            deadline = time.monotonic() + PATIENCE
            while len(refused) < 7 and time.monotonic() < deadline:
                readable, _, _ = select.select(waiting, [], [], 1.0)
                for sock in readable:
                    refused.append(read_reply(sock))
                    waiting.remove(sock)
            assert [(status, text) for status, _, text in refused] == [(503, BUSY)] * 7
            assert len(waiting) == 1
            waiting[0].sendall(body)
            assert read_reply(waiting[0])[0] == 422
        finally:
            for sock in socks:
                sock.close()

        results: list = []
        run_in_threads(upload, [(service.port, body, results)] * 8)
        assert set(results) <= {422, 503, None}, results
        if idle is not None:
            # Eight bodies held at once would be 480 MB; the budget keeps it near one.
            grown_mib = (resident_kib(service.pid, "VmHWM") - idle) / 1024
            assert grown_mib < 250, f"peak resident memory grew by {grown_mib:.0f} MiB"


def unread_by_service(port: int) -> int:
    """Bytes sent to the service's connections on the port that it has not read yet: waiting in
    its receive queues, or still in the senders' queues."""
    unread = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            local, remote = (int(f.rsplit(":", 1)[1], 16) for f in fields[1:3])
            sent, received = (int(n, 16) for n in fields[4].split(":"))
            if fields[3] == "01" and local == port:
                unread += received
            elif fields[3] == "01" and remote == port:
                unread += sent
    return unread


def test_small_bodies_held_still_leave_room_for_every_save(sandbox):
    """Seventeen clients that send most of a small body each and then hold fill the small bodies'
    budget of 16 MiB between them; a save still gets its room, from the body that has moved least
    recently, which is closed for it."""
    budget, holders_count = 16 * 1024 * 1024, 17
    share = budget // holders_count
    sandbox.install_tool(ALPHA, "1.0")
    with sandbox.start_service() as service:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        holders: list[socket.socket] = []
        try:
            for number in range(holders_count):
                sent = share if number < holders_count - 1 else budget - share * number
                sock = connect(service.port)
                sock.sendall(head("POST", f"/gearloft-service/state/{ALPHA}",
                                  ("Content-Length", str(1024 * 1024))) + b" " * sent)
                holders.append(sock)
            # Every byte they sent has been read, and so is held, before the saves come.
            wait_until(lambda: unread_by_service(service.port) == 0,
                       "the service to read every byte sent", PATIENCE, every=0.05)
            for number in range(3):
                body = ('{"request":"saveState","currentState":{"state":"s","payload":"p%d"}}'
                        % number).encode()
                got = exchange(service.port, head("POST", f"/gearloft-service/state/{ALPHA}",
                                                  ("Content-Length", str(len(body)))) + body)
                assert got[0] == 200, got
            # Room came from closing a holder, not from the budget holding no small bodies.
            readable, _, _ = select.select(holders, [], [], PATIENCE)
            assert readable and readable[0].recv(65536) == b""
        finally:
            for sock in holders:
                sock.close()
