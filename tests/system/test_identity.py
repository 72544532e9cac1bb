"""The installation identifier and the usage-data consent record, as a user's starts leave them:
the user variable (the setx stand-in's environment.d file), the local .env file, the consent
record, standard output and the log."""

import json
import re
from pathlib import Path

import pytest

UUID_V3 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-3[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
UTC_MS = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}")
APPROVED_PAYLOAD = "Usage data collection flag is true for the gearloft version: 2.2.1"
DECLINED_PAYLOAD = "Usage data collection flag is false for the gearloft version: 2.2.1"
OLD_ID = "0a0b0c0d-1111-3222-8333-444455556666"


def start_and_stop(sandbox, *args):
    """One start that becomes the service, ended like a log-off once the tray is shown; main
    waits for the identifier task before the process ends."""
    with sandbox.start_service(*args, wait_http=False) as service:
        pass
    assert service.returncode == 0, service.stderr
    return service


def env_file_value(sandbox):
    text = sandbox.env_file.read_text()
    match = re.fullmatch(r'VTN_GEARLOFT_UUID="([^"]*)"\n', text)
    assert match, text
    return match.group(1)


def user_variable(sandbox):
    """The value the setx stand-in stored for the user, or None when it never ran."""
    if not sandbox.environment_d_file.exists():
        return None
    text = sandbox.environment_d_file.read_text()
    match = re.fullmatch(r"VTN_GEARLOFT_UUID=(.*)\n", text)
    assert match, text
    return match.group(1)


def consent(sandbox):
    return json.loads(sandbox.privacy_policy_file.read_text())


def compact(entries):
    return json.dumps(entries, separators=(",", ":"))


def identified(sandbox):
    """Brings the sandbox to the identified state with a first start; answers the identifier."""
    start_and_stop(sandbox)
    return env_file_value(sandbox)


def withdrawn(sandbox):
    start_and_stop(sandbox)
    start_and_stop(sandbox, "-cleanuuid")
    return ""


def test_first_start_makes_an_identifier_and_the_consent_record(sandbox):
    service = start_and_stop(sandbox)
    identifier = env_file_value(sandbox)
    assert UUID_V3.fullmatch(identifier)
    assert user_variable(sandbox) == identifier
    text = sandbox.privacy_policy_file.read_text()
    assert text.startswith('[\n {\n  "status": "Approved",\n') and not text.endswith("\n")
    [entry] = json.loads(text)
    assert list(entry) == ["status", "installerIdentifierId", "payload", "date"]
    # The identifier check runs beside main's consent step (the log folder inside the resources
    # folder already exists), so the record holds the identifier only if it came first.
    assert entry["installerIdentifierId"] in (identifier, "")
    assert entry["payload"] == APPROVED_PAYLOAD
    assert UTC_MS.fullmatch(entry["date"])
    assert sandbox.privacy_policy_file.stat().st_mode & 0o777 == 0o644
    messages = sandbox.log_messages("info")
    steps = ["UUID not found in system environment variable.",
             "Generate new UUID and set to system env successfully.",
             "Write to local .env file with new UUID completed."]
    assert [m for m in messages if m in steps] == steps
    assert "UUID value set: " not in service.stdout


def test_a_first_start_serves_without_loading_the_network_module(sandbox):
    """The identifier's digest is computed in the program: a first start that makes one, and the
    service it becomes, leave libcurl and OpenSSL unloaded until a network command needs them."""
    if sandbox.wine:
        pytest.skip("the network module is the Linux program's")
    with sandbox.start_service() as service:
        maps = Path(f"/proc/{service.pid}/maps").read_text()
    assert UUID_V3.fullmatch(env_file_value(sandbox))
    assert "launcher-service-net" not in maps
    assert not re.search(r"lib(curl|ssl|crypto)\.so", maps)


def test_later_starts_keep_the_identifier_and_rewrite_the_file_from_it(sandbox):
    identifier = identified(sandbox)
    sandbox.environment_d_file.unlink()
    sandbox.privacy_policy_file.unlink()

    # Only the file holds it: loaded, found, kept; a consent record made again takes it too.
    start_and_stop(sandbox)
    assert env_file_value(sandbox) == identifier
    assert f"UUID found from system env: {identifier}" in sandbox.log_messages("info")
    [entry] = consent(sandbox)
    assert entry["installerIdentifierId"] == identifier
    record = sandbox.privacy_policy_file.read_text()

    # The user variable holds another one: it wins and the file follows it.
    sandbox.env["VTN_GEARLOFT_UUID"] = OLD_ID
    start_and_stop(sandbox)
    assert env_file_value(sandbox) == OLD_ID
    # The user variable is written only when an identifier is made or cleared.
    assert user_variable(sandbox) is None
    assert sandbox.privacy_policy_file.read_text() == record


@pytest.mark.parametrize("state", ["fresh", "identified", "withdrawn"])
@pytest.mark.parametrize("options", [["-createuuid"], ["-cleanuuid", "-createuuid"],
                                     ["-createuuid", "-cleanuuid"]])
def test_createuuid_replaces_the_identifier_and_records_an_approval(sandbox, state, options):
    before = {"fresh": lambda: None, "identified": identified, "withdrawn": withdrawn}[state]
    old = before(sandbox) if state != "fresh" else None
    entries_before = len(consent(sandbox)) if state != "fresh" else 0

    start_and_stop(sandbox, *options)

    identifier = env_file_value(sandbox)
    assert UUID_V3.fullmatch(identifier) and identifier != old
    assert user_variable(sandbox) == identifier
    entries = consent(sandbox)
    # A fresh installation gets its record (made at start) before the approval.
    assert len(entries) == entries_before + (2 if state == "fresh" else 1)
    assert entries[-1]["status"] == "Approved"
    assert entries[-1]["installerIdentifierId"] == identifier
    assert entries[-1]["payload"] == APPROVED_PAYLOAD
    assert UTC_MS.fullmatch(entries[-1]["date"])
    assert sandbox.privacy_policy_file.read_text() == compact(entries)
    assert "Create new UUID and set to system env successfully." in sandbox.log_messages("info")
    assert "Update Privacy Policy JSON file failed." not in sandbox.log_messages()


@pytest.mark.parametrize("state", ["fresh", "identified", "withdrawn"])
def test_cleanuuid_withdraws_the_identifier_and_records_a_refusal(sandbox, state):
    if state == "identified":
        identified(sandbox)
    elif state == "withdrawn":
        withdrawn(sandbox)
    entries_before = len(consent(sandbox)) if state != "fresh" else 0

    start_and_stop(sandbox, "-cleanuuid")

    assert sandbox.env_file.read_text() == 'VTN_GEARLOFT_UUID=""\n'
    assert user_variable(sandbox) == ""
    entries = consent(sandbox)
    assert len(entries) == entries_before + (2 if state == "fresh" else 1)
    assert entries[-1] == {"status": "Declined", "installerIdentifierId": "",
                           "payload": DECLINED_PAYLOAD, "date": entries[-1]["date"]}
    assert sandbox.privacy_policy_file.read_text() == compact(entries)
    assert "Clear UUID from system env completed." in sandbox.log_messages("info")


def test_a_plain_start_after_cleanuuid_stays_without_identifier(sandbox):
    withdrawn(sandbox)
    record = sandbox.privacy_policy_file.read_text()
    service = start_and_stop(sandbox)
    assert "UUID value set: \n" in service.stdout
    assert sandbox.env_file.read_text() == 'VTN_GEARLOFT_UUID=""\n'
    assert user_variable(sandbox) == ""
    assert sandbox.privacy_policy_file.read_text() == record
    assert "Generate new UUID and set to system env successfully." not in \
        sandbox.log_messages()[-10:]


def test_setx_failure_is_reported_and_the_file_still_gets_the_identifier(sandbox):
    old = identified(sandbox)
    sandbox.environment_d_file.unlink()
    # A file where the folder of the user variables belongs: the setx stand-in cannot write.
    sandbox.environment_d_file.parent.rmdir()
    sandbox.environment_d_file.parent.write_text("not a folder")

    service = start_and_stop(sandbox, "-createuuid")
    assert "Set environment variable failed.\n" in service.stdout
    identifier = env_file_value(sandbox)
    assert UUID_V3.fullmatch(identifier) and identifier != old
    assert consent(sandbox)[-1]["installerIdentifierId"] == identifier
    assert "Create new UUID and set to system env successfully." in sandbox.log_messages("info")

    service = start_and_stop(sandbox, "-cleanuuid")
    assert "Set environment variable failed.\n" in service.stdout
    assert sandbox.env_file.read_text() == 'VTN_GEARLOFT_UUID=""\n'
    assert consent(sandbox)[-1]["status"] == "Declined"


@pytest.mark.parametrize("content", ["[{\"status\":\"Approved\"", "{}", "folder"])
@pytest.mark.parametrize("option", ["-createuuid", "-cleanuuid"])
def test_an_unusable_consent_record_is_left_alone(sandbox, content, option):
    old = identified(sandbox)
    sandbox.privacy_policy_file.unlink()
    if content == "folder":
        sandbox.privacy_policy_file.mkdir()
    else:
        sandbox.privacy_policy_file.write_text(content)

    start_and_stop(sandbox, option)

    if content == "folder":
        assert sandbox.privacy_policy_file.is_dir()
        read_error = "Error: Read Privacy Policy JSON file."
    else:
        assert sandbox.privacy_policy_file.read_text() == content
        read_error = "Error: Read Privacy Policy JSON file to json object."
    errors = sandbox.log_messages("error")
    assert errors[-2:] == [read_error, "Update Privacy Policy JSON file failed."]
    # The identifier change still takes effect.
    identifier = env_file_value(sandbox)
    assert identifier != old
    assert identifier == "" if option == "-cleanuuid" else UUID_V3.fullmatch(identifier)


def test_a_missing_consent_record_is_created_again_at_start(sandbox):
    identifier = identified(sandbox)
    start_and_stop(sandbox, "-cleanuuid")
    sandbox.privacy_policy_file.unlink()
    sandbox.env["VTN_GEARLOFT_UUID"] = identifier
    start_and_stop(sandbox)
    [entry] = consent(sandbox)
    assert (entry["status"], entry["installerIdentifierId"]) == ("Approved", identifier)


def test_an_unreadable_env_file_gets_a_new_identifier(sandbox):
    identified(sandbox)
    sandbox.env_file.write_text("this line has no separator\n")
    start_and_stop(sandbox)
    assert UUID_V3.fullmatch(env_file_value(sandbox))
    assert "Generate new UUID and set to system env successfully." in sandbox.log_messages("info")


@pytest.mark.parametrize("content, kept", [
    (f'VTN_GEARLOFT_UUID="{OLD_ID}', False),  # cut off before the closing quote
    (f'VTN_GEARLOFT_UUID="{OLD_ID[:12]}\n', False),
    (f'\ufeffVTN_GEARLOFT_UUID="{OLD_ID}"\n', True),  # saved by an editor with a byte-order mark
])
def test_a_damaged_env_file_gives_no_identifier(sandbox, content, kept):
    identified(sandbox)
    sandbox.env_file.write_text(content, encoding="utf-8")
    start_and_stop(sandbox)
    if kept:
        assert env_file_value(sandbox) == OLD_ID
    else:
        assert UUID_V3.fullmatch(env_file_value(sandbox))
        assert "Generate new UUID and set to system env successfully." in sandbox.log_messages()


def test_entries_name_the_companion_launchers_version(sandbox):
    sandbox.record_launcher(str(sandbox.root / "Launcher"), version="2.4.0")
    start_and_stop(sandbox, "-createuuid")
    start_and_stop(sandbox, "-cleanuuid")
    assert [e["payload"] for e in consent(sandbox)] == [
        "Usage data collection flag is true for the gearloft version: 2.4.0",
        "Usage data collection flag is true for the gearloft version: 2.4.0",
        "Usage data collection flag is false for the gearloft version: 2.4.0",
    ]
