"""Workspace folders and saved states over HTTP: the replies of each endpoint, the state file on
disk, concurrent saves and a restart."""

import json
import re

import pytest

from api_client import call, compact, error, escape_html_characters, register
from threads import run_in_threads

ALPHA, BETA, LONER = "com.vtn.alpha", "com.vtn.beta", "com.vtn.loner"
TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)")


@pytest.fixture
def service(sandbox):
    sandbox.install_tool(ALPHA, "1.5")
    sandbox.install_tool(BETA, "2.0")
    sandbox.install_tool(LONER, "3.0")  # installed, never registered
    with sandbox.start_service() as running:
        register(sandbox, ALPHA, "5001")
        register(sandbox, BETA, "5002")
        yield running


def save(sandbox, feature_id, state="running", payload="p", request="saveState"):
    return call(sandbox, "POST", f"/gearloft-service/state/{feature_id}",
                {"request": request, "currentState": {"state": state, "payload": payload}})


def state_file(sandbox, feature_id):
    return sandbox.tool_workspace / feature_id / "state.json"


def test_workspace_post_replies(sandbox, service):
    folder = sandbox.native(sandbox.tool_workspace / ALPHA)
    invalid = lambda response: error(response, "FAILED : JSON data invalid.")  # noqa: E731
    cases = [
        ({"request": "myFolder", "requestingToolFeatureId": ALPHA}, 200,
         compact({"response": "myFolder", "exchangeFolderLocation": folder})),
        ({"request": "again", "requestingToolFeatureID": ALPHA}, 200,
         compact({"response": "again", "exchangeFolderLocation": folder})),
        ({"request": "r", "requestingToolFeatureId": 5}, 422, invalid("r")),
        ('{"request":', 422, invalid("")),
        ("", 422, invalid("")),
        ({"request": "r"}, 422, error("r", "FAILED : JSON data missing.")),
        ({"request": "", "requestingToolFeatureId": BETA}, 200, ""),
        ({"request": "r", "requestingToolFeatureId": "com.vtn.none"}, 428,
         error("r", "Error: Requesting tool Feature ID is not installed in Launcher")),
        ({"request": "r", "requestingToolFeatureId": LONER}, 428,
         error("r", "FAILED : Given feature ID is not yet registered.")),
    ]
    for body, status, reply in cases:
        got = call(sandbox, "POST", "/gearloft-service/workspace", body)
        assert (got[0], got[2]) == (status, reply), body
    assert sorted(p.name for p in sandbox.tool_workspace.iterdir()) == [ALPHA]


def test_workspace_feature_ids_that_are_not_folder_names(sandbox, service):
    for number, feature_id in enumerate(["..", "a/b", "..\\x", "."]):
        sandbox.install_tool("placeholder", "1", file_name="evil.json",
                             extra={"featureId": feature_id})
        assert register(sandbox, feature_id, str(6000 + number))[0] == 200, feature_id
        got = call(sandbox, "POST", "/gearloft-service/workspace",
                   {"request": "r", "requestingToolFeatureId": feature_id})
        assert got[::2] == (424, error("r", "Failed to create central workspace for this tool"))
    resources = sorted(p.name for p in sandbox.resources.iterdir())
    assert "a" not in resources and "x" not in resources
    assert not (sandbox.tool_workspace / "a").exists()


def test_workspace_get_replies(sandbox, service):
    response = "requestExchangeFolder"
    folder = sandbox.native(sandbox.tool_workspace / ALPHA)
    assert call(sandbox, "GET", f"/gearloft-service/workspace/{ALPHA}")[::2] == (
        404, error(response, "Failed: Tool's workspace folder not found."))
    assert not (sandbox.tool_workspace / ALPHA).exists()  # the GET never creates it
    save(sandbox, ALPHA)
    found = compact({"response": response, "exchangeFolderLocation": folder})
    cases = [
        (ALPHA, 200, found),
        (LONER, 428, error(response, "FAILED : Given feature ID is not yet registered.")),
        ("com.vtn.none", 428,
         error(response, "Error: Requested for Feature ID is not installed in Launcher")),
    ]
    for feature_id, status, reply in cases:
        assert call(sandbox, "GET", f"/gearloft-service/workspace/{feature_id}")[::2] == (
            status, reply), feature_id
    (sandbox.tool_workspace / ALPHA / "shared.txt").write_text("x")
    call(sandbox, "DELETE", f"/gearloft-service/register/{ALPHA}")
    register(sandbox, ALPHA, "5001")
    assert call(sandbox, "GET", f"/gearloft-service/workspace/{ALPHA}")[::2] == (200, found)
    assert [p.name for p in (sandbox.tool_workspace / ALPHA).iterdir()] == ["state.json"]


def test_save_state_replies(sandbox, service):
    invalid = lambda response: error(response, "FAILED : JSON data invalid.")  # noqa: E731
    missing = error("s", "FAILED : JSON data missing.")
    path = f"/gearloft-service/state/{ALPHA}"
    cases = [
        (path, {"request": "s", "currentState": {"state": "a", "payload": {"x": 1}}}, 422,
         invalid("s")),
        (path, {"currentState": {"state": "a", "payload": 5}, "request": "s"}, 422, invalid("s")),
        (path, {"request": "s", "currentState": "text"}, 422, invalid("s")),
        (path, "{broken", 422, invalid("")),
        (path, "", 422, invalid("")),
        (path, {"request": "s"}, 422, missing),
        (path, {"request": "s", "currentState": None}, 422, missing),
        (path, {"request": "s", "currentState": {"state": "", "payload": "p"}}, 422, missing),
        (path, {"request": "s", "currentState": {"state": "a"}}, 422, missing),
        (path, {"currentState": {"state": "a", "payload": "p"}}, 200, ""),
        (path, {"request": "", "currentState": {"state": "a", "payload": "p"}}, 200, ""),
        (f"/gearloft-service/state/{LONER}",
         {"request": "s", "currentState": {"state": "a", "payload": "p"}}, 428,
         error("s", "FAILED : Given feature ID is not yet registered.")),
        ("/gearloft-service/state/com.vtn.none",
         {"request": "s", "currentState": {"state": "a", "payload": "p"}}, 428,
         error("s", "Error: Requesting tool Feature ID is not installed in Launcher")),
    ]
    for target, body, status, reply in cases:
        got = call(sandbox, "POST", target, body)
        assert (got[0], got[2]) == (status, reply), body
    assert not (sandbox.tool_workspace / ALPHA).exists()
    assert not (sandbox.tool_workspace / LONER).exists()


def test_saves_and_queries(sandbox, service):
    current_path = f"/gearloft-service/state/{ALPHA}/current"
    history_path = f"/gearloft-service/state/{ALPHA}/history"
    assert call(sandbox, "GET", current_path)[::2] == (
        404, error("queryCurrentToolState", "FAILED : Current state of this requested tool not found."))
    assert call(sandbox, "GET", history_path)[::2] == (200, compact({
        "response": "queryToolStateHistory", "requestedForToolFeatureId": ALPHA,
        "versionOfRequestedToolFeatureId": "1.5"}))

    status, headers, body = save(sandbox, ALPHA, "first", "<one & two>")
    assert status == 200 and headers["content-type"] == "application/json"
    first = json.loads(body)
    assert list(first) == ["response", "sentState"] and first["response"] == "saveState"
    assert list(first["sentState"]) == ["state", "Timestamp", "payload"]
    assert TIMESTAMP.fullmatch(first["sentState"]["Timestamp"])
    assert "\\u003cone \\u0026 two\\u003e" in body
    second = json.loads(save(sandbox, ALPHA, "second", "2")[2])

    assert call(sandbox, "GET", current_path)[::2] == (200, compact({
        "response": "queryCurrentToolState", "requestedForToolFeatureId": ALPHA,
        "versionOfRequestedToolFeatureId": "1.5", "currentState": second["sentState"]}))
    assert call(sandbox, "GET", history_path)[::2] == (200, compact({
        "response": "queryToolStateHistory", "requestedForToolFeatureId": ALPHA,
        "versionOfRequestedToolFeatureId": "1.5",
        "history": [first["sentState"], second["sentState"]]}))
    # The file holds exactly what the replies showed, in the indented layout.
    assert state_file(sandbox, ALPHA).read_text() == escape_html_characters(json.dumps(
        {"featureID": ALPHA, "history": [first["sentState"], second["sentState"]]},
        indent=1, ensure_ascii=False))

    for query, response in [("current", "queryCurrentToolState"),
                            ("history", "queryToolStateHistory")]:
        for feature_id, message in [
                (LONER, "FAILED : Given requested for tool feature ID is not yet registered."),
                ("com.vtn.none", "Error: Requested for Feature ID is not installed in Launcher")]:
            got = call(sandbox, "GET", f"/gearloft-service/state/{feature_id}/{query}")
            assert got[::2] == (428, error(response, message)), (query, feature_id)


def test_empty_and_damaged_state_files(sandbox, service):
    state_file(sandbox, BETA).parent.mkdir(parents=True)
    state_file(sandbox, BETA).write_text("")
    assert call(sandbox, "GET", f"/gearloft-service/state/{BETA}/current")[::2] == (
        404, error("queryCurrentToolState",
                   f"Error: No state found for this requested tool featureID: {BETA}"))
    assert call(sandbox, "GET", f"/gearloft-service/state/{BETA}/history")[::2] == (
        404, error("queryToolStateHistory", "Error: Read Json file for tool state history"))
    assert save(sandbox, BETA)[0] == 200
    assert len(json.loads(state_file(sandbox, BETA).read_text())["history"]) == 1

    damaged = '{"featureID":"com.vtn.beta","history":[{"state":"s","Timestamp":"soon"}]}'
    state_file(sandbox, BETA).write_text(damaged)
    for _ in range(2):
        assert save(sandbox, BETA)[::2] == (424, error("saveState", "Failed to save tool state in new file."))
    assert state_file(sandbox, BETA).read_text() == damaged


@pytest.mark.parametrize("change", ["same size", "larger"])
def test_a_state_file_changed_since_the_last_save_is_decoded_again(sandbox, service, change):
    """The service appends to the bytes it wrote last without decoding them again; a file
    changed by someone else since, even one that still ends like a history, is decoded first,
    and one that no longer decodes is refused and left as it is."""
    for number in range(2):
        assert save(sandbox, ALPHA, f"s{number}")[0] == 200
    text = state_file(sandbox, ALPHA).read_bytes()
    changed = b"[" + text[1:] if change == "same size" else b"x" + text
    assert changed.endswith(b"\n ]\n}")
    state_file(sandbox, ALPHA).write_bytes(changed)
    assert save(sandbox, ALPHA)[::2] == (424, error("saveState", "Failed to save tool state in new file."))
    assert state_file(sandbox, ALPHA).read_bytes() == changed


def test_concurrent_saves_lose_nothing(sandbox, service):
    def client(number):
        for index in range(25):
            assert save(sandbox, ALPHA, f"client{number}", str(index))[0] == 200

    run_in_threads(client, [(n,) for n in range(8)])
    history = json.loads(state_file(sandbox, ALPHA).read_text())["history"]
    assert len(history) == 200
    for number in range(8):
        mine = [e["payload"] for e in history if e["state"] == f"client{number}"]
        assert mine == [str(i) for i in range(25)]


def test_states_and_registrations_survive_a_restart(sandbox):
    sandbox.install_tool(ALPHA, "1.5")
    with sandbox.start_service():
        register(sandbox, ALPHA, "5001")
        saved = json.loads(save(sandbox, ALPHA, "before", "restart")[2])["sentState"]
    with sandbox.start_service():
        status, _, body = call(sandbox, "GET", f"/gearloft-service/state/{ALPHA}/current")
        assert status == 200 and json.loads(body)["currentState"] == saved
        save(sandbox, ALPHA, "after", "restart")
        history = json.loads(call(sandbox, "GET", f"/gearloft-service/state/{ALPHA}/history")[2])
        assert [e["state"] for e in history["history"]] == ["before", "after"]
