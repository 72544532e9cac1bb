"""Registering ports, looking them up, the two lists, the route table's edges and the host and
origin checks, as installed tools see them over HTTP."""

import json
import socket
import threading

import pytest

from api_client import call, compact, error, raw_request, register
from threads import run_in_threads

ALPHA, BETA, GAMMA = "com.vtn.alpha", "com.vtn.beta", "com.vtn.gamma"
OK_REGISTER = compact({"response": "registerToolPort", "message": "SUCCESSFUL"})
OK_UNREGISTER = compact({"response": "unregisterToolPort", "message": "SUCCESSFUL"})


def entry(feature_id, port):
    return {"request": "registerToolPort", "requestingToolFeatureID": feature_id, "port": port}


def all_tools(sandbox):
    status, headers, body = call(sandbox, "GET", "/gearloft-service/register/allTools")
    assert status == 200 and headers["content-type"] == "application/json"
    return json.loads(body)


@pytest.fixture
def service(sandbox):
    for feature_id in (ALPHA, BETA, GAMMA):
        sandbox.install_tool(feature_id, "1.0")
    with sandbox.start_service() as running:
        yield running


def test_register_replies(sandbox, service):
    message = lambda text: error("registerToolPort", text)  # noqa: E731
    invalid = error("Error", "FAILED: Invalid Request sent")
    cases = [
        # body, status, reply
        ({"request": "registerToolPort", "requestingToolFeatureID": ALPHA, "port": "5001"}, 200,
         OK_REGISTER),
        ('{"REQUEST":"registerToolPort","requestingtoolfeatureid":"com.vtn.beta","Port":5002,'
         '"extra":[1]} trailing text', 200, OK_REGISTER),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": 5.5}, 422,
         invalid),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": True}, 422,
         invalid),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA,
          "port": 9223372036854775808}, 422, invalid),
        ({"request": 7, "requestingToolFeatureID": GAMMA, "port": "1"}, 422, invalid),
        ('{"request":"registerToolPort"', 422, invalid),
        ("", 422, invalid),
        ("[]", 422, invalid),
        ({"request": "somethingElse", "requestingToolFeatureID": GAMMA, "port": "1"}, 200, ""),
        ({"requestingToolFeatureID": GAMMA, "port": "1"}, 200, ""),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": ""}, 422,
         message("FAILED: JSON data missing.")),
        ({"request": "registerToolPort", "port": "1"}, 422, message("FAILED: JSON data missing.")),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": "80a"}, 422,
         message("FAILED: Invalid Port number.")),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": "-5"}, 422,
         message("FAILED: Invalid Port number.")),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": " 5"}, 422,
         message("FAILED: Invalid Port number.")),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA,
          "port": "9223372036854775808"}, 422, message("FAILED: Invalid Port number.")),
        ({"request": "registerToolPort", "requestingToolFeatureID": "com.vtn.none", "port": "1"},
         428, message("Error: Requesting tool Feature ID is not installed in Launcher")),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA, "port": "5001"}, 412,
         message("FAILED: Port is already registered with another tool or application")),
        ({"request": "registerToolPort", "requestingToolFeatureID": GAMMA,
          "port": str(service.port)}, 412,
         message("FAILED: Port is already registered with another tool or application")),
    ]
    for body, status, reply in cases:
        got = call(sandbox, "PUT", "/gearloft-service/register", body)
        assert (got[0], got[2]) == (status, reply), body
        if reply:
            assert got[1]["content-type"] == "application/json"
    # Only the two successful registrations reached the table and the file.
    expected = [entry(ALPHA, "5001"), entry(BETA, "5002")]
    assert all_tools(sandbox) == expected
    assert sandbox.registered_tool_info.read_text() == json.dumps(expected, separators=(",", ":"))


def test_accepted_port_texts_are_stored_as_sent(sandbox, service):
    for port in ["0", "-0", "+80", "0080", "70000", "9223372036854775807"]:
        assert register(sandbox, ALPHA, port)[2] == OK_REGISTER
        assert all_tools(sandbox) == [entry(ALPHA, port)]
        assert call(sandbox, "GET", f"/gearloft-service/port/{ALPHA}")[2] == compact({
            "response": "requestPortForTool", "requestedForToolFeatureId": ALPHA,
            "portForToolFeatureId": port})


def test_reregistering_moves_to_the_end_and_frees_the_old_port(sandbox, service):
    assert register(sandbox, ALPHA, "6001")[2] == OK_REGISTER
    assert register(sandbox, BETA, "6002")[2] == OK_REGISTER
    assert register(sandbox, BETA, "6001")[0] == 412
    assert register(sandbox, ALPHA, "6001")[2] == OK_REGISTER  # same tool, same port
    assert all_tools(sandbox) == [entry(BETA, "6002"), entry(ALPHA, "6001")]
    assert register(sandbox, ALPHA, "6003")[2] == OK_REGISTER
    assert register(sandbox, GAMMA, "6001")[2] == OK_REGISTER
    assert all_tools(sandbox) == [entry(BETA, "6002"), entry(ALPHA, "6003"), entry(GAMMA, "6001")]
    assert json.loads(sandbox.registered_tool_info.read_text()) == all_tools(sandbox)


def test_unregister_and_port_lookup(sandbox, service):
    for feature_id, port in [(ALPHA, "7001"), (BETA, "7002"), (GAMMA, "7003")]:
        register(sandbox, feature_id, port)
    unregister = lambda text: error("unregisterToolPort", text)  # noqa: E731
    lookup = lambda text: error("requestPortForTool", text)  # noqa: E731
    cases = [
        ("DELETE", f"/gearloft-service/register/{BETA}", 200, OK_UNREGISTER),
        ("DELETE", f"/gearloft-service/register/{BETA}", 428,
         unregister("FAILED: Given Feature ID not yet registered")),
        ("DELETE", "/gearloft-service/register/allTools", 428,
         unregister("FAILED: Given Feature ID not yet registered")),
        ("GET", f"/gearloft-service/port/{BETA}", 428,
         lookup("FAILED : Tool with given feature ID is not found.")),
        ("GET", "/gearloft-service/port/com.vtn.gl.launcher.feature", 428,
         lookup("FAILED : Tool with given feature ID is not found.")),
        ("GET", f"/gearloft-service/port/{GAMMA}", 200,
         compact({"response": "requestPortForTool", "requestedForToolFeatureId": GAMMA,
                  "portForToolFeatureId": "7003"})),
    ]
    for method, path, status, reply in cases:
        got = call(sandbox, method, path)
        assert (got[0], got[2]) == (status, reply), (method, path)
    assert all_tools(sandbox) == [entry(ALPHA, "7001"), entry(GAMMA, "7003")]
    assert json.loads(sandbox.registered_tool_info.read_text()) == all_tools(sandbox)

    # A registered tool that was uninstalled since: found, but no longer installed.
    (sandbox.gearloft_user_folder / f"{GAMMA}.json").unlink()
    assert call(sandbox, "GET", f"/gearloft-service/port/{GAMMA}")[:3:2] == (
        428, lookup("Error: Requesting tool Feature ID is not installed in Launcher"))


def test_unregister_clears_the_workspace_but_keeps_the_state_file(sandbox, service):
    folder = sandbox.tool_workspace / BETA
    (folder / "sub").mkdir(parents=True)
    (folder / "state.json").write_text("kept")
    (folder / "State.json").write_text("x")
    (folder / "sub" / "file.txt").write_text("x")
    outside = sandbox.root / "outside"
    outside.mkdir()
    (outside / "precious.txt").write_text("x")
    (folder / "link").symlink_to(outside, target_is_directory=True)
    status = call(sandbox, "DELETE", f"/gearloft-service/register/{BETA}")[0]
    remaining = sorted(p.name for p in folder.iterdir())
    if sandbox.wine:
        # Wine cannot remove a POSIX link to a folder through Windows calls (it finds the
        # folder not empty), which the service reports; everything else is still cleared.
        assert (status, remaining) == (424, ["link", "state.json"])
    else:
        # Never registered: the folder is cleared all the same, then 428.
        assert (status, remaining) == (428, ["state.json"])
    assert (folder / "state.json").read_text() == "kept"
    assert (outside / "precious.txt").exists()


def test_installed_tools_list(sandbox):
    sandbox.install_tool("com.vtn.user", "2.0")
    sandbox.install_tool("com.vtn.user", "1.0", common=True)
    sandbox.write_installed_tool_list([
        {"featureId": "com.vtn.listed", "version": "3.0", "isLatestVersion": "true",
         "description": "<d&>", "title": "Listed"},
        {"featureId": "com.vtn.bare", "version": "4.0", "title": ""},
    ])
    with sandbox.start_service():
        status, headers, body = call(sandbox, "GET", "/gearloft-service/installedTools")
        assert status == 200 and headers["content-type"] == "application/json"
        assert body == (
            '[{"featureId":"com.vtn.listed","version":"3.0","isLatestVersion":"true",'
            '"description":"\\u003cd\\u0026\\u003e","title":"Listed"},'
            '{"featureId":"com.vtn.bare","version":"4.0"},'
            '{"featureId":"com.vtn.user","version":"2.0"},'
            '{"featureId":"com.vtn.user","version":"1.0"}]\n')

        list_file = sandbox.tool_workspace / "installed_tool_lists.json"
        list_file.write_text("{broken")
        assert call(sandbox, "GET", "/gearloft-service/installedTools")[:3:2] == (
            404, error("requestInstalledTools", "Error : Failed to get tools' details from Launcher."))
        # The catalogue is read anew: nothing installed at all is an empty list.
        list_file.unlink()
        for record in sandbox.gearloft_user_folder.iterdir():
            record.unlink()
        for record in sandbox.gearloft_common_folder.iterdir():
            record.unlink()
        assert call(sandbox, "GET", "/gearloft-service/installedTools")[:3:2] == (200, "[]\n")
        assert register(sandbox, ALPHA, "1")[:3:2] == (
            428, error("registerToolPort", "Getting data from Launcher is failed"))


def test_route_table_edges(sandbox, service):
    not_found = (404, "404 page not found")
    cases = [
        ("GET", "/gearloft-service/register/allTools", (200, "[]\n")),
        ("PUT", "/gearloft-service/register/allTools", (405, "")),
        ("GET", "/gearloft-service/register/allTools/", not_found),
        ("GET", "/gearloft-service/port/", not_found),
        ("GET", "/gearloft-service/port/a%2Fb", not_found),
        ("PUT", "/gearloft-service/port/x", (405, "")),
        ("POST", "/gearloft-service/installedTools", (405, "")),
        ("GET", "/gearloft-service", not_found),
        ("GET", "/gearloft-service/state/x", (405, "")),
        ("GET", "/gearloft-service/state/x/future", not_found),
    ]
    for method, path, expected in cases:
        got = call(sandbox, method, path)
        assert (got[0], got[2]) == expected, (method, path)
    for path, location in [("/gearloft-service//port/x", "/gearloft-service/port/x"),
                           ("/gearloft-service/./register/allTools?a=1",
                            "/gearloft-service/register/allTools?a=1"),
                           ("/gearloft-service/port/..", "/gearloft-service"),
                           ("/gearloft-service/port/%2e%2e", "/gearloft-service")]:
        status, headers, _ = call(sandbox, "GET", path)
        assert (status, headers.get("location")) == (301, location), path


def test_host_and_origin_checks(sandbox, service):
    port = service.port
    host_refused = error("Error", "FAILED: Request host is not allowed.")
    origin_refused = error("Error", "FAILED: Request origin is not allowed.")
    all_tools_path = "/gearloft-service/register/allTools"
    for host, allowed in [(f"127.0.0.1:{port}", True), (f"LOCALHOST:{port}", True),
                          (f"[::1]:{port}", True), ("localhost", True),
                          (f"127.0.0.1:{port + 1}", False), (f"rebind.example:{port}", False),
                          ("", False)]:
        status, _, body = raw_request(port, "GET", all_tools_path, headers={"Host": host},
                                      skip_host=True)
        assert (status, body) == ((200, "[]\n") if allowed else (403, host_refused)), host
    # HTTP/1.0 callers may send no Host at all.
    assert raw_request(port, "GET", all_tools_path, skip_host=True)[0] == 200

    body = json.dumps(entry(ALPHA, "8001"))
    assert raw_request(port, "PUT", "/gearloft-service/register", body,
                       {"Origin": "http://evil.example"})[::2] == (403, origin_refused)
    assert raw_request(port, "PUT", "/gearloft-service/register", body,
                       {"Content-Type": "text/plain", "Origin": "null"})[::2] == (403, origin_refused)
    assert all_tools(sandbox) == []
    assert raw_request(port, "PUT", "/gearloft-service/register", body)[::2] == (200, OK_REGISTER)


def test_concurrent_registrations_of_one_port_have_one_winner(sandbox, service):
    tools = [f"com.vtn.racer{i}" for i in range(8)]
    for feature_id in tools:
        sandbox.install_tool(feature_id, "1.0")
    for round_number in range(3):
        port = str(9000 + round_number)
        results = {}
        barrier = threading.Barrier(len(tools))

        def race(feature_id):
            barrier.wait()
            results[feature_id] = register(sandbox, feature_id, port)[0]

        run_in_threads(race, [(f,) for f in tools])
        assert sorted(results.values()) == [200] + [412] * (len(tools) - 1)
        holders = [e for e in all_tools(sandbox) if e["port"] == port]
        assert len(holders) == 1 and results[holders[0]["requestingToolFeatureID"]] == 200


def test_bad_input_never_stalls_or_crashes_the_server(sandbox, service):
    port = service.port
    huge = json.dumps({"request": "registerToolPort", "requestingToolFeatureID": ALPHA,
                       "port": "8100", "padding": "x" * (6 * 1024 * 1024)})
    assert raw_request(port, "PUT", "/gearloft-service/register", huge)[::2] == (200, OK_REGISTER)
    deep = "[" * 100000 + "]" * 100000
    assert call(sandbox, "PUT", "/gearloft-service/register", deep)[0] == 422
    # A client that sends half a request and goes away, and one that stays silent.
    half = socket.create_connection(("127.0.0.1", port))
    half.sendall(b"PUT /gearloft-service/register HTTP/1.1\r\nContent-Length: 100\r\n\r\n{")
    half.close()
    silent = socket.create_connection(("127.0.0.1", port))
    garbage = socket.create_connection(("127.0.0.1", port))
    garbage.sendall(b"\x00\xff not http at all\r\n\r\n")
    assert garbage.recv(100).startswith(b"HTTP/1.1 400")
    assert all_tools(sandbox) == [entry(ALPHA, "8100")]
    silent.close()
    garbage.close()
    assert service.running()


def test_registrations_survive_a_restart(sandbox):
    for feature_id in (ALPHA, BETA):
        sandbox.install_tool(feature_id, "1.0")
    with sandbox.start_service():
        register(sandbox, ALPHA, "0080")
        register(sandbox, BETA, "81")
    with sandbox.start_service():
        assert all_tools(sandbox) == [entry(ALPHA, "0080"), entry(BETA, "81")]
        assert register(sandbox, BETA, "0080")[0] == 412
        assert "Updated all tools registered information in launcher-service successfully." in (
            sandbox.log_messages())


def test_damaged_registration_file_is_replaced_by_the_next_registration(sandbox):
    sandbox.install_tool(ALPHA, "1.0")
    sandbox.registered_tool_info.parent.mkdir(parents=True, exist_ok=True)
    sandbox.registered_tool_info.write_text("[{not json")
    with sandbox.start_service():
        assert all_tools(sandbox) == []
        assert "Error to get information of registered tools" in sandbox.log_messages("error")
        register(sandbox, ALPHA, "5")
    assert json.loads(sandbox.registered_tool_info.read_text()) == [entry(ALPHA, "5")]
