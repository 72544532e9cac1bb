"""Hostile HTTP from a local client: bytes that are not HTTP, heads beyond the server's limits,
bodies announced larger than sent, senders of one byte a second, a thousand idle connections,
methods in lower case, absolute-form targets, and Host and Origin headers dressed up as allowed
ones. The service answers each with a reply its API gives or closes the connection, changes
nothing it was not asked to, keeps serving everyone else, and its memory stays bounded.

The limits the server keeps: request line and headers together 8 KiB (431 beyond), each chunk
line and the trailers of a chunked body 8 KiB too (400 beyond), a body of 64 MiB (413 beyond), the
bodies in flight together 64 MiB (503), 60 s for a request's headers or for a stalled body, 120 s
of idleness between requests; a transfer coding other than chunked is refused (501)."""

from __future__ import annotations

import json
import select
import socket
import threading
import time

import pytest

import load_client
from api_client import error, register
from test_api_limits import connect, exchange, head, read_reply
from waiting import wait_until

ALPHA, BETA = "com.vtn.alpha", "com.vtn.beta"
ALL_TOOLS = "/gearloft-service/register/allTools"
HOST_REFUSED = error("Error", "FAILED: Request host is not allowed.")
ORIGIN_REFUSED = error("Error", "FAILED: Request origin is not allowed.")
ALLOWED_ORIGIN = "http://127.0.0.1:5500"
# An upper bound against a hang, not a measure of speed.
PATIENCE = 30.0


def save_body(payload: str) -> bytes:
    return json.dumps({"request": "saveState",
                       "currentState": {"state": "s", "payload": payload}}).encode()


def save_request(feature_id: str, payload: str, *fields: tuple[str, str]) -> bytes:
    body = save_body(payload)
    return head("POST", f"/gearloft-service/state/{feature_id}",
                ("Content-Length", str(len(body))), *fields) + body


def history(sandbox, feature_id: str) -> list[str]:
    return load_client.history_payloads(sandbox, feature_id)


def registrations(sandbox) -> list:
    status, _, body = sandbox.http("GET", ALL_TOOLS)
    assert status == 200
    return json.loads(body)


def outcome(port: int, data: bytes, half_close: bool = True) -> bytes:
    """Sends the bytes, ends the sending side, and returns all the service wrote before it closed
    the connection (b"" when it closed without a word)."""
    with connect(port) as sock:
        try:
            sock.sendall(data)
            if half_close:
                sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # closed while we were still sending: what it wrote first is read below
        received = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
        return received


def status_of(reply: bytes) -> int:
    assert reply.startswith(b"HTTP/1.1 "), reply[:200]
    return int(reply.split(b" ", 2)[1])


@pytest.fixture
def service(sandbox):
    """A service with ALPHA registered and one state saved, BETA installed only."""
    if sandbox.wine:
        # Half-closed and reset connections show as Wine's socket layer makes them, not as the
        # program does; the server's code is the same in both builds.
        pytest.skip("raw socket cases run against the Linux build")
    sandbox.install_tool(ALPHA, "1.0")
    sandbox.install_tool(BETA, "1.0")
    sandbox.env["ORIGIN_ALLOWED"] = ALLOWED_ORIGIN
    with sandbox.start_service() as running:
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert exchange(running.port, save_request(ALPHA, "first"))[0] == 200
        yield running


def still_serves(sandbox, service) -> None:
    assert service.running()
    assert exchange(service.port, save_request(ALPHA, "later"))[0] == 200
    assert history(sandbox, ALPHA)[-1] == "later"


NOT_HTTP = [
    b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" + bytes(range(32)),  # a TLS hello
    b"SSH-2.0-OpenSSH_9.2\r\n",
    b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
    b"\x00" * 64 + b"\r\n\r\n",
    b"\xff\xfe\xfd" * 1000,
    b"GET\r\n\r\n",
    b"GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
    b"GET " + ALL_TOOLS.encode() + b" HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n",
    b"GET " + ALL_TOOLS.encode() + b" HTTP/1.1\r\nHo\x00st: 127.0.0.1\r\n\r\n",
    b"POST /gearloft-service/state/com.vtn.alpha HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    b"Content-Length: -1\r\n\r\n",
    b"POST /gearloft-service/state/com.vtn.alpha HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    b"Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
    b"POST /gearloft-service/state/com.vtn.alpha HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    b"Transfer-Encoding: chunked\r\n\r\nzz\r\n",
    b"POST /gearloft-service/state/com.vtn.alpha HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    b"Content-Length: 99999999999999999999999\r\n\r\n",
    b"GET " + ALL_TOOLS.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n",  # head never ends
]


def test_bytes_that_are_not_http_are_refused_or_closed(sandbox, service):
    for data in NOT_HTTP:
        reply = outcome(service.port, data)
        if reply:
            assert 400 <= status_of(reply) < 500, (data[:80], reply[:200])
    still_serves(sandbox, service)
    assert history(sandbox, ALPHA) == ["first", "later"]


# Beyond a limit: the request line with the headers, or the body.
OVER_LIMIT = [
    pytest.param(head("GET", ALL_TOOLS, ("X-Padding", "a" * (1 << 20))), (431,),
                 id="one-header-of-1MiB"),
    pytest.param(head("GET", ALL_TOOLS, *[(f"X-{n}", "b" * 100) for n in range(10_000)]),
                 (431,), id="10000-headers"),
    pytest.param(head("GET", "/gearloft-service/port/" + "c" * (1 << 20)), (414, 431),
                 id="request-line-of-1MiB"),
    pytest.param(head("POST", f"/gearloft-service/state/{ALPHA}",
                      ("Content-Length", str(65 * 1024 * 1024))), (413,), id="body-of-65MiB"),
]


@pytest.mark.parametrize("request_head, statuses", OVER_LIMIT)
def test_over_limit_requests_get_the_standard_status_and_the_connection_closes(
        sandbox, service, request_head, statuses):
    reply = outcome(service.port, request_head)
    assert status_of(reply) in statuses, reply[:300]
    reply_head = reply.split(b"\r\n\r\n", 1)[0].lower()
    assert b"\r\nconnection: close" in reply_head
    still_serves(sandbox, service)


@pytest.mark.parametrize("request_head, statuses", OVER_LIMIT)
def test_over_limit_replies_carry_the_error_body(sandbox, service, request_head, statuses):
    reply = outcome(service.port, request_head)
    reply_head, _, body = reply.partition(b"\r\n\r\n")
    assert b"content-type: application/json" in reply_head.lower()
    value = json.loads(body)
    assert list(value) == ["response", "error message"] and value["error message"], body


# The lines that frame a chunked body, each held to the head's limit: sent without an end, they
# are refused once they pass it, however much more would come.
ENDLESS_FRAMING = [
    pytest.param(b"5;e=", b"e", id="chunk-extension"),
    pytest.param(b"1", b"0", id="chunk-size"),
    pytest.param(b"3\r\nabc\r\n0\r\nX-Trailer: ", b"t", id="trailer"),
]


@pytest.mark.parametrize("start, filler", ENDLESS_FRAMING)
def test_chunk_lines_and_trailers_beyond_the_head_limit_are_refused(sandbox, service, start,
                                                                     filler):
    piece = filler * (64 * 1024)
    with connect(service.port) as sock:
        sock.sendall(head("POST", f"/gearloft-service/state/{ALPHA}",
                          ("Transfer-Encoding", "chunked")) + start + piece)
        # One piece is far beyond the limit: the refusal comes without the rest.
        status, headers, body = read_reply(sock)
        assert status == 400 and headers["connection"] == "close"
        assert list(json.loads(body)) == ["response", "error message"], body
        # The rest of 2 MiB is thrown away as it comes, and the connection ends.
        try:
            for _ in range(31):
                sock.sendall(piece)
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # closed while we were still sending
        try:
            assert sock.recv(65536) == b""
        except ConnectionResetError:
            pass
    still_serves(sandbox, service)
    assert history(sandbox, ALPHA) == ["first", "later"]


@pytest.mark.parametrize("coding", ["xchunked", "chunked, identity", "gzip, chunked", "identity"])
def test_transfer_codings_other_than_chunked_are_refused_and_their_body_never_served(
        sandbox, service, coding):
    # The body is a request of its own: read as one, it would unregister ALPHA.
    smuggled = head("DELETE", f"/gearloft-service/register/{ALPHA}")
    reply = outcome(service.port, head("POST", f"/gearloft-service/state/{ALPHA}",
                                       ("Transfer-Encoding", coding)) + smuggled)
    assert status_of(reply) == 501, reply[:300]
    reply_head = reply.split(b"\r\n\r\n", 1)[0].lower()
    assert b"\r\nconnection: close" in reply_head
    assert reply.count(b"HTTP/1.1 ") == 1, reply
    assert [e["requestingToolFeatureID"] for e in registrations(sandbox)] == [ALPHA]
    assert history(sandbox, ALPHA) == ["first"]
    still_serves(sandbox, service)


def test_bodies_announced_larger_than_sent_change_nothing(sandbox, service):
    body = save_body("never-whole")
    entry = json.dumps({"request": "registerToolPort", "requestingToolFeatureID": BETA,
                        "port": "5002"}).encode()
    cut = [
        head("POST", f"/gearloft-service/state/{ALPHA}", ("Content-Length", str(len(body) + 1)))
        + body,
        head("PUT", "/gearloft-service/register", ("Content-Length", str(len(entry) * 2)))
        + entry,
        head("POST", f"/gearloft-service/state/{ALPHA}", ("Content-Length", "1000000")) + body,
    ]
    # All at once, left open while others are served, then given up by their senders.
    socks = []
    try:
        for data in cut:
            sock = connect(service.port)
            sock.sendall(data)
            socks.append(sock)
        still_serves(sandbox, service)
        for sock in socks:
            sock.shutdown(socket.SHUT_WR)
            reply = sock.recv(65536)
            assert reply == b"" or status_of(reply) == 400, reply[:200]
    finally:
        for sock in socks:
            sock.close()
    assert history(sandbox, ALPHA) == ["first", "later"]
    assert [e["requestingToolFeatureID"] for e in registrations(sandbox)] == [ALPHA]


def drip(port: int, data: bytes, dripped: int, results: list) -> None:
    """Sends the first `dripped` bytes one a second, then the rest; keeps the reply."""
    with connect(port) as sock:
        for index in range(dripped):
            sock.sendall(data[index:index + 1])
            time.sleep(1.0)
        sock.sendall(data[dripped:])
        results.append(read_reply(sock))


def test_senders_of_one_byte_a_second_are_served_and_hold_nobody_up(sandbox, service):
    dripped = 5
    results: list = []
    slow = [threading.Thread(target=drip, args=(service.port, save_request(ALPHA, f"slow{n}"),
                                                dripped, results), daemon=True)
            for n in range(20)]
    for thread in slow:
        thread.start()
    for number in range(dripped):
        # Everyone else meanwhile: a save and a lookup each second.
        assert exchange(service.port, save_request(ALPHA, f"quick{number}"))[0] == 200
        assert exchange(service.port, head("GET", f"/gearloft-service/port/{ALPHA}"))[0] == 200
        time.sleep(1.0)
    for thread in slow:
        thread.join(PATIENCE)
        assert not thread.is_alive()
    assert sorted(status for status, _, _ in results) == [200] * len(slow)
    kept = history(sandbox, ALPHA)
    assert {f"slow{n}" for n in range(len(slow))} | {f"quick{n}" for n in range(dripped)} <= set(
        kept)


def test_a_large_body_sent_one_byte_a_second_holds_up_no_other_save(sandbox, service):
    hog = connect(service.port)
    try:
        hog.sendall(head("POST", "/gearloft-service/workspace",
                         ("Content-Length", str(64 * 1024 * 1024))))
        for number in range(3):
            hog.sendall(b"x")
            got = exchange(service.port, save_request(ALPHA, f"meanwhile{number}"))
            assert got[0] == 200, got
            time.sleep(1.0)
    finally:
        hog.close()


def test_a_thousand_idle_connections_cost_bounded_memory_and_leave_no_descriptor(
        sandbox, service):
    before_kib = load_client.resident_kib(service.pid)
    before_fds = load_client.open_descriptors(service.pid)
    idle = load_client.open_idle(service.port, 1000)
    try:
        status, _, body = exchange(service.port, head("GET", ALL_TOOLS))
        assert status == 200 and json.loads(body)[0]["requestingToolFeatureID"] == ALPHA
        # Every one of them is still held open: none was closed to make room.
        poller = select.poll()
        for sock in idle:
            poller.register(sock, select.POLLIN)
        assert poller.poll(0) == []
        grown_mib = (load_client.resident_kib(service.pid) - before_kib) / 1024
        assert grown_mib < 64, f"resident memory grew by {grown_mib:.0f} MiB"
    finally:
        for sock in idle:
            sock.close()
    wait_until(lambda: load_client.open_descriptors(service.pid) <= before_fds,
               "the descriptors of closed connections to close", PATIENCE, every=0.05)
    still_serves(sandbox, service)


def test_methods_in_lower_case_change_nothing(sandbox, service):
    body = save_body("lower")
    cases = [
        head("get", ALL_TOOLS),
        head("delete", f"/gearloft-service/register/{ALPHA}"),
        head("Delete", f"/gearloft-service/register/{ALPHA}"),
        head("post", f"/gearloft-service/state/{ALPHA}", ("Content-Length", str(len(body))))
        + body,
        head("put", "/gearloft-service/register", ("Content-Length", "2")) + b"{}",
        head("options", ALL_TOOLS, ("Origin", ALLOWED_ORIGIN),
             ("Access-Control-Request-Method", "DELETE")),
    ]
    for request in cases:
        status, _, reply = exchange(service.port, request)
        assert (status, reply) in ((405, ""), (501, "")), request[:60]
    assert history(sandbox, ALPHA) == ["first"]
    assert [e["requestingToolFeatureID"] for e in registrations(sandbox)] == [ALPHA]
    still_serves(sandbox, service)


def test_absolute_form_targets_reach_no_handler(sandbox, service):
    port = service.port
    body = save_body("absolute")
    cases = [
        head("DELETE", f"http://127.0.0.1:{port}/gearloft-service/register/{ALPHA}"),
        head("DELETE", f"http://evil.example/gearloft-service/register/{ALPHA}"),
        head("DELETE", f"http://evil.example:{port}/gearloft-service/register/{ALPHA}",
             ("Host", "evil.example")),
        head("POST", f"http://127.0.0.1:{port}/gearloft-service/state/{ALPHA}",
             ("Content-Length", str(len(body)))) + body,
        head("GET", f"HTTP://LOCALHOST:{port}{ALL_TOOLS}"),
        head("GET", f"//evil.example{ALL_TOOLS}"),
        head("GET", "*"),
        head("CONNECT", f"127.0.0.1:{port}"),
    ]
    for request in cases:
        reply = outcome(port, request)
        assert status_of(reply) in (301, 400, 403, 404, 405), (request[:80], reply[:200])
    assert history(sandbox, ALPHA) == ["first"]
    assert [e["requestingToolFeatureID"] for e in registrations(sandbox)] == [ALPHA]
    still_serves(sandbox, service)


def test_host_headers_dressed_up_as_loopback_are_refused(sandbox, service):
    port = service.port
    allowed = [f"LocalHost:{port}", "LOCALHOST", f"[::1]:{port}", "[::1]", f"127.0.0.1:{port}"]
    refused = [
        "localhost.", f"localhost.:{port}", "127.0.0.1.", f"127.0.0.1.:{port}",
        "[0:0:0:0:0:0:0:1]", f"[0::1]:{port}", "[::ffff:127.0.0.1]", "::1", f"::1:{port}",
        "[::1", "127.1", "2130706433", "0x7f.0.0.1", "127.0.0.2", "0.0.0.0",
        f"user@127.0.0.1:{port}", "127.0.0.1@evil.example", f"127.0.0.1:{port}@evil.example",
        f"evil.example#@127.0.0.1:{port}", f"127.0.0.1:{port}/", f"127.0.0.1:0{port}",
        "127.0.0.1:", f"127.0.0.1:{port}:{port}", "localhost.evil.example",
        "127.0.0.1.nip.io", "xn--localhost", "127.0.0.1 evil.example",
    ]
    for host in allowed:
        got = exchange(port, head("GET", ALL_TOOLS, ("Host", host)))
        assert got[0] == 200, host
    for host in refused:
        got = exchange(port, head("DELETE", f"/gearloft-service/register/{ALPHA}",
                                  ("Host", host)))
        assert (got[0], got[2]) == (403, HOST_REFUSED), host
    # The header's name in any letter case is the same header, counted once with the other.
    assert exchange(port, head("GET", ALL_TOOLS, ("hOST", "evil.example")))[0] == 403
    assert exchange(port, head("GET", ALL_TOOLS, ("Host", "127.0.0.1"),
                               ("HOST", "evil.example")))[0] == 400
    assert [e["requestingToolFeatureID"] for e in registrations(sandbox)] == [ALPHA]


def test_origin_headers_dressed_up_as_the_allowed_one_are_refused(sandbox, service):
    refused = [
        "HTTP://127.0.0.1:5500", "http://127.0.0.1:5500/", "http://127.0.0.1:5500.",
        "http://127.0.0.1.:5500", "http://localhost:5500", "http://[::1]:5500",
        "http://user@127.0.0.1:5500", "http://127.0.0.1:5500@evil.example",
        "http://127.0.0.1:5500.evil.example", "http://127.0.0.1:55000", "https://127.0.0.1:5500",
        "null", "*", ALLOWED_ORIGIN + "\t" + ALLOWED_ORIGIN,
    ]
    for origin in refused:
        got = exchange(service.port, save_request(ALPHA, "foreign", ("Origin", origin)))
        assert (got[0], got[2]) == (403, ORIGIN_REFUSED), origin
    for name in ("oRIGIN", "ORIGIN"):
        got = exchange(service.port, save_request(ALPHA, "foreign", (name, "http://evil.example")))
        assert (got[0], got[2]) == (403, ORIGIN_REFUSED), name
    got = exchange(service.port, save_request(ALPHA, "foreign", ("Origin", ALLOWED_ORIGIN),
                                              ("origin", "http://evil.example")))
    assert (got[0], got[2]) == (403, ORIGIN_REFUSED)
    assert history(sandbox, ALPHA) == ["first"]
    got = exchange(service.port, save_request(ALPHA, "allowed", ("Origin", ALLOWED_ORIGIN)))
    assert got[0] == 200 and got[1]["access-control-allow-origin"] == ALLOWED_ORIGIN
    assert history(sandbox, ALPHA) == ["first", "allowed"]
