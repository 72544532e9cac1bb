"""The tool notification check of "-notification" against a local notification host, reached
through the test proxy and trusted through the test CA, as the companion launcher starts it."""

import re
import socket

import pytest

import peers

HOST = "notifications.veltrane.example"
IDENTIFIER = "5df41881-3aed-3515-88a7-2f4a814cf09e"
ALPHA_PATH = "/notification/com.vtn.alpha.feature.feature.jar/notification.json"
ALPHA_ARGS = ("-notification", "-featureid", "com.vtn.alpha:1.4.0", "-gearloftversion", "2.3.0")


@pytest.fixture
def web(sandbox, tmp_path):
    site = peers.ProxiedSite(sandbox, tmp_path / "ca")
    # A known identifier, already in the environment when the check reads it.
    sandbox.env["VTN_GEARLOFT_UUID"] = IDENTIFIER
    site.web.proxy = site.proxy
    yield site.web
    site.close()


def check(sandbox, *args):
    """One start with the arguments; it becomes the service, and main waits for the check before
    the process ends."""
    with sandbox.start_service(*args, wait_http=False) as service:
        pass
    assert service.returncode == 0, service.stderr
    return service


def notification_toasts(sandbox):
    return [(t["title"], t["message"]) for t in sandbox.toasts()]


@pytest.mark.parametrize("reply, toasts", [
    (peers.Reply.json({"available": True, "message": "Release 1.5 is out"}),
     [("Veltrane Maker Hub", "Tool Notification: Release 1.5 is out")]),
    (peers.Reply.json({"Available": True}), [("Veltrane Maker Hub", "Tool Notification: ")]),
    (peers.Reply.json({"available": False, "message": "not yet"}), []),
    (peers.Reply.json({"available": True, "message": "still shown"}, status=500),
     [("Veltrane Maker Hub", "Tool Notification: still shown")]),
], ids=["available", "without-message", "not-available", "status-500"])
def test_document_decides_the_toast(sandbox, web, reply, toasts):
    web.route(HOST, ALPHA_PATH, reply)
    check(sandbox, *ALPHA_ARGS)

    [request] = web.requests_to(HOST)
    assert (request.method, request.path) == ("GET", ALPHA_PATH)
    agent = f"Veltrane Gearloft Launcher/2.3.0/{IDENTIFIER}/64 Bit/windows/com.vtn.alpha/1.4.0"
    assert request.headers["user-agent"] == agent
    assert web.proxy.requested_hosts() == [HOST]
    assert notification_toasts(sandbox) == toasts
    assert f"The headers passed to notification: {agent}" in sandbox.log_messages("error")
    assert "VMH Launcher Version set as: 2.3.0 for tool notification" in sandbox.log_messages("info")
    connected = "Connection success for tool notification.json" in sandbox.log_messages("info")
    assert connected == (reply.status == 200)


def test_a_missing_document_shows_nothing(sandbox, web):
    # No route: the host answers 404 with a body that is not JSON.
    check(sandbox, *ALPHA_ARGS)
    assert len(web.requests_to(HOST, ALPHA_PATH)) == 1
    assert notification_toasts(sandbox) == []
    assert "Reading failed the notification.json file of tool from URL." in \
        sandbox.log_messages("error")


def test_an_unreachable_host_shows_nothing(sandbox, web):
    # The proxy's address with nobody listening: every connection is refused.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    sandbox.env.update({"HTTPS_PROXY": f"http://127.0.0.1:{port}",
                        "https_proxy": f"http://127.0.0.1:{port}"})
    check(sandbox, *ALPHA_ARGS)
    assert notification_toasts(sandbox) == []
    assert "Request to get notification.json file for tool failed." in \
        sandbox.log_messages("error")


def test_without_launcher_version_or_identifier_the_parts_are_left_out(sandbox, web):
    # Withdrawn: no identifier anywhere; no feature version and no launcher version either.
    del sandbox.env["VTN_GEARLOFT_UUID"]
    sandbox.env_file.parent.mkdir(parents=True)
    sandbox.env_file.write_text('VTN_GEARLOFT_UUID=""\n')
    web.route(HOST, "/notification/com.vtn.beta.feature.feature.jar/notification.json",
              peers.Reply.json({"available": False}))
    check(sandbox, "-notification", "-featureid", "com.vtn.beta:")
    [request] = web.requests_to(HOST)
    assert request.headers["user-agent"] == \
        "Veltrane Gearloft Launcher/2.2.1/64 Bit/windows/com.vtn.beta"


@pytest.mark.parametrize("feature, path", [
    ("../../admin:1.0", "/notification/..%2F..%2Fadmin.feature.feature.jar/notification.json"),
    ("a?b#c:1.0:extra", "/notification/a%3Fb%23c.feature.feature.jar/notification.json"),
])
def test_feature_arguments_cannot_change_the_document_asked_for(sandbox, web, feature, path):
    check(sandbox, "-notification", "-featureid", feature)
    [request] = web.requests_to(HOST)
    assert request.target == path


@pytest.mark.parametrize("args, message", [
    # The parser stops at "later"; the raw walk still finds "-featureid" without its value.
    (("-notification", "later", "-featureid"),
     "Insufficient command line argument parameter passed for tool feature ID."),
    (("-notification", "-featureid", "com.vtn.alpha", "-gearloftversion"),
     "Gearloft version not passed in command line argument"),
    (("-featureid", "com.vtn.alpha"), "Tool notification parameter not found"),
])
def test_incomplete_arguments_end_the_check_without_a_request(sandbox, web, args, message):
    check(sandbox, *args)
    assert web.requests_to(HOST) == []
    assert message in sandbox.log_messages()


def test_a_toast_that_cannot_be_shown_stops_the_process(sandbox, web):
    web.route(HOST, ALPHA_PATH, peers.Reply.json({"available": True, "message": "m"}))
    journal = sandbox.root / "journal-is-a-folder"
    journal.mkdir()
    sandbox.env["LAUNCHER_SERVICE_DESKTOP_LOG"] = str(journal)
    result = sandbox.run(*ALPHA_ARGS)
    assert result.returncode == 1
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n", result.stderr), result.stderr


def test_the_companion_launchers_version_stands_in_for_a_missing_one(sandbox, web):
    sandbox.record_launcher(str(sandbox.root / "Launcher"), version="2.4.0")
    check(sandbox, "-notification", "-featureid", "com.vtn.alpha:1.4.0")
    [request] = web.requests_to(HOST)
    assert request.headers["user-agent"] == \
        f"Veltrane Gearloft Launcher/2.4.0/{IDENTIFIER}/64 Bit/windows/com.vtn.alpha/1.4.0"
    assert "VMH Launcher Version set as: 2.4.0 for tool notification" in \
        sandbox.log_messages("info")
