"""Feature IDs chosen by a hostile local client (or by any web page when every origin is allowed):
none of them may reach a file or folder outside that one tool's own workspace folder. Every test
compares a listing of the sandbox (names, sizes, contents) before and after."""

import hashlib
import json
import os
import time

import pytest

from api_client import call, error, register

ALPHA, BETA = "com.vtn.alpha", "com.vtn.beta"

# Feature IDs as they appear in the request path (percent-encoded where needed).
HOSTILE_PATH_IDS = [
    "%00", ".%00", "..%00", "%00..", "a%00b", f"{ALPHA}%00", f"{ALPHA}%00..", "..%00%00",
    "%0A", "a%09b", "%7F", "%C2%85", "%2E", "%2E%2E", "a%2Fb", "a%5Cb", "..%5C..",
    "..%5C..%5Clogs", "CON", "nul", "COM1", "lpt1.txt", "a:b", "trailing.", "blank%20",
    "installed_tool_lists.json", "x" * 5000,
]
CONTROL_IDS = [i for i in HOSTILE_PATH_IDS if any(c in i for c in ("%00", "%0A", "%09", "%7F", "%C2%85"))]

PATH_ENDPOINTS = [
    # method, path pattern, body, name of the reply, message of a bad ID
    ("DELETE", "/gearloft-service/register/{}", None, "unregisterToolPort",
     "FAILED : Invalid Request URL."),
    ("GET", "/gearloft-service/port/{}", None, "requestPortForTool",
     "FAILED : Invalid Request URL."),
    ("GET", "/gearloft-service/workspace/{}", None, "requestExchangeFolder",
     "FAILED : Invalid Request URL."),
    ("POST", "/gearloft-service/state/{}",
     {"request": "s", "currentState": {"state": "a", "payload": "p"}}, "s",
     "FAILED : Invalid request URL."),
    ("GET", "/gearloft-service/state/{}/current", None, "queryCurrentToolState",
     "FAILED : Invalid Request URL."),
    ("GET", "/gearloft-service/state/{}/history", None, "queryToolStateHistory",
     "FAILED : Invalid Request URL."),
]


def listing(root):
    """Every file and folder below root: kind, size and a digest of the content. A link is
    listed as a link, never entered."""
    seen = {}
    for folder, folders, files in os.walk(root):
        if folder == str(root) and "wine" in folders:
            folders.remove("wine")  # the Wine prefix and the runs' own files
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                seen[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                seen[relative] = ("folder",)
            else:
                with open(path, "rb") as f:
                    data = f.read()
                seen[relative] = ("file", len(data), hashlib.sha256(data).hexdigest())
    return seen


def changes(before, after, *, allowed=()):
    """Names that appeared, disappeared or changed, less the log (it grows with every request)
    and the names in allowed."""
    def kept(name):
        return "logs" not in name.split(os.sep) and not any(
            name == a or name.startswith(a + os.sep) for a in allowed)
    names = {n for n in before.keys() | after.keys() if kept(n)}
    return sorted(n for n in names if before.get(n) != after.get(n))


@pytest.fixture
def service(sandbox):
    """A service with two registered tools, a saved state, a shared file in BETA's workspace, a
    folder outside the data folder, and the companion launcher's list file."""
    sandbox.install_tool(ALPHA, "1.0")
    sandbox.install_tool(BETA, "2.0")
    sandbox.write_installed_tool_list([{"featureId": "com.vtn.listed", "version": "1"}])
    outside = sandbox.root / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_text("not the service's")
    with sandbox.start_service() as running:
        # The identifier task of the start writes .env beside the requests; let it end first.
        sandbox.wait_for_log(
            lambda e: e["msg"] == "Write to local .env file with new UUID completed.")
        assert register(sandbox, ALPHA, "5001")[0] == 200
        assert register(sandbox, BETA, "5002")[0] == 200
        assert call(sandbox, "POST", f"/gearloft-service/state/{ALPHA}",
                    {"request": "s", "currentState": {"state": "a", "payload": "p"}})[0] == 200
        call(sandbox, "POST", "/gearloft-service/workspace",
             {"request": "w", "requestingToolFeatureId": BETA})
        (sandbox.tool_workspace / BETA / "shared.txt").write_text("shared")
        yield running


def test_hostile_ids_in_the_path_change_nothing(sandbox, service):
    before = listing(sandbox.root)
    for method, pattern, body, name, bad_id in PATH_ENDPOINTS:
        for feature_id in HOSTILE_PATH_IDS:
            status, _, reply = call(sandbox, method, pattern.format(feature_id), body)
            if feature_id in CONTROL_IDS:
                assert (status, reply) == (400, error(name, bad_id)), (method, feature_id)
            assert status != 200, (method, pattern, feature_id, reply)
            assert changes(before, listing(sandbox.root)) == [], (method, feature_id)
    assert service.running()
    # The service still answers from the files it had.
    assert call(sandbox, "GET", f"/gearloft-service/state/{ALPHA}/current")[0] == 200
    assert call(sandbox, "GET", f"/gearloft-service/port/{BETA}")[0] == 200


@pytest.mark.parametrize("feature_id", [
    "\u0000", "..\u0000", ".\u0000", f"{ALPHA}\u0000", "a\nb", "..", ".", "a/b", "a\\b",
    "CON", "nul.txt", "installed_tool_lists.json", "x" * 5000,
])
def test_hostile_ids_in_the_body_create_nothing(sandbox, service, feature_id):
    """The tool is even listed as installed, so only the feature ID itself stops it. Device
    names are ordinary names on Linux: there the tool may get its own folder of that name."""
    sandbox.install_tool("placeholder", "1", file_name="hostile.json",
                         extra={"featureId": feature_id})
    ordinary_here = feature_id in ("CON", "nul.txt") and not sandbox.wine
    before = listing(sandbox.root)
    status, _, reply = register(sandbox, feature_id, "6001")
    if "\u0000" in feature_id or "\n" in feature_id:
        assert (status, reply) == (422, error("Error", "FAILED: Invalid Request sent"))
    status, _, reply = call(sandbox, "POST", "/gearloft-service/workspace",
                            {"request": "w", "requestingToolFeatureId": feature_id})
    assert ordinary_here or status in (422, 424, 428), reply
    status, _, _ = call(sandbox, "POST", "/gearloft-service/state/" + feature_id.replace(
        "\u0000", "%00").replace("\n", "%0A").replace("/", "%2F").replace("\\", "%5C"),
        {"request": "s", "currentState": {"state": "a", "payload": "p"}})
    assert ordinary_here or status != 200
    allowed = {os.path.relpath(sandbox.registered_tool_info, sandbox.root)}
    if ordinary_here:
        allowed.add(os.path.relpath(sandbox.tool_workspace / feature_id, sandbox.root))
    assert changes(before, listing(sandbox.root), allowed=allowed) == []
    # Every other tool's checks still read the catalogue.
    assert call(sandbox, "GET", f"/gearloft-service/port/{ALPHA}")[0] == 200


def test_a_workspace_that_is_a_link_is_not_followed(sandbox, service):
    target = sandbox.root / "elsewhere"
    target.mkdir()
    (target / "state.json").write_text("{}")
    (target / "precious.txt").write_text("precious")
    (target / "sub").mkdir()
    (target / "sub" / "deep.txt").write_text("deep")
    link = sandbox.tool_workspace / BETA
    for entry in link.iterdir():
        entry.unlink()
    link.rmdir()
    link.symlink_to(target, target_is_directory=True)
    before = listing(target)

    status, _, reply = call(sandbox, "POST", f"/gearloft-service/state/{BETA}",
                            {"request": "s", "currentState": {"state": "a", "payload": "p"}})
    assert (status, reply) == (424, error("s", "Failed to save tool state in new file."))
    status, _, reply = call(sandbox, "GET", f"/gearloft-service/workspace/{BETA}")
    assert (status, reply) == (
        404, error("requestExchangeFolder", "Failed: Tool's workspace folder not found."))
    status, _, reply = call(sandbox, "POST", "/gearloft-service/workspace",
                            {"request": "w", "requestingToolFeatureId": BETA})
    assert (status, reply) == (424, error("w", "Failed to create central workspace for this tool"))
    status, _, _ = call(sandbox, "DELETE", f"/gearloft-service/register/{BETA}")
    assert listing(target) == before
    if not sandbox.wine:
        # The link itself is what clearing removes. (Wine cannot remove a POSIX link through
        # Windows calls: there the reply is the clearing failure, and the target is intact all
        # the same.)
        assert status == 200
        assert not os.path.lexists(link)


def test_leftover_temporary_files_are_removed_at_start(sandbox):
    sandbox.install_tool(ALPHA, "1.0")
    with sandbox.start_service() as running:
        register(sandbox, ALPHA, "5001")
        call(sandbox, "POST", f"/gearloft-service/state/{ALPHA}",
             {"request": "s", "currentState": {"state": "a", "payload": "p"}})
    assert running.returncode == 0
    dead = 4194303  # no process has this identifier, on Linux or Windows
    workspace = sandbox.tool_workspace / ALPHA
    leftovers = [
        workspace / f"state.json.tmp-{dead}-123456",
        sandbox.resources / f"registeredToolInfo.json.tmp-{dead}-1",
        sandbox.resources / f".env.tmp-{dead}-77",
        sandbox.privacy_policy_folder / f"PrivacyPolicy.json.tmp-{dead}-9",
    ]
    kept = [
        workspace / "state.json.tmp-notmine",  # not the program's pattern
        workspace / f"notes.txt.tmp-{dead}-1",  # not a file the program writes there
        workspace / "tool-output.tmp",
    ]
    if not sandbox.wine:
        kept.append(workspace / f"state.json.tmp-{os.getpid()}-5")  # its writer still runs
    an_hour_ago = time.time() - 3600
    for path in leftovers + kept:
        path.write_text("half a copy")
        os.utime(path, (an_hour_ago, an_hour_ago))
    fresh = workspace / f"state.json.tmp-{dead}-999"
    with sandbox.start_service():
        fresh.write_text("written after the start")
        assert call(sandbox, "GET", f"/gearloft-service/state/{ALPHA}/history")[0] == 200
    assert [p for p in leftovers if p.exists()] == []
    assert [p for p in kept + [fresh] if not p.exists()] == []
    assert json.loads((workspace / "state.json").read_text())["featureID"] == ALPHA


@pytest.mark.parametrize("escape, stored", [
    ("\\ud800", "\ufffd"),  # a lone high surrogate, as JSON.stringify writes a broken pair
    ("\\udfff", "\ufffd"),
    ("a\\ud800\\ud800b", "a\ufffd\ufffdb"),
    ("\\ud83d\\ude00", "\U0001F600"),  # a real pair stays what it is
    ("\\\\ud800", "\\ud800"),  # an escaped backslash, then plain letters
])
def test_broken_surrogate_escapes_are_stored_as_replacement_characters(sandbox, escape, stored):
    sandbox.install_tool(ALPHA, "1.0")
    with sandbox.start_service():
        register(sandbox, ALPHA, "5001")
        body = '{"request":"s","currentState":{"state":"a","payload":"' + escape + '"}}'
        status, _, reply = call(sandbox, "POST", f"/gearloft-service/state/{ALPHA}", body)
        assert status == 200, reply
        assert json.loads(reply)["sentState"]["payload"] == stored
        history = json.loads((sandbox.tool_workspace / ALPHA / "state.json").read_text())
        assert history["history"][-1]["payload"] == stored
