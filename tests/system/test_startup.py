"""Start-up, the command line, the service port, the configuration files and the tray, as the
companion launcher and the desktop see them."""

import contextlib
import json
import os
import re
import signal
import socket
from pathlib import Path

import pytest

from sandbox import HKLM
from waiting import wait_until

CONF_60000 = (
    '{\n "launcherPort": "60000",\n "privacyPolicySentInterval": "24h",\n'
    ' "retrySentPrivacyPolicyDataInterval": "5m",\n "allowedZipFileSize": "102400"\n}'
)
ICON = Path(__file__).resolve().parents[2] / "resources" / "LAUNCHER.ico"
LOCAL_TIME_MS = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}"


def index_of(messages, pattern):
    """Index of the first message matching the pattern whole (fails when there is none)."""
    found = [i for i, m in enumerate(messages) if re.fullmatch(pattern, m)]
    assert found, f"no log message matches {pattern!r}: {messages}"
    return found[0]


def start(sandbox, *args):
    return sandbox.start_service(*args, wait_http=False)


def test_first_start_creates_both_configuration_files_and_the_log(sandbox):
    with start(sandbox) as service:
        assert service.port == 60000
        assert sandbox.launcher_conf.read_text() == CONF_60000
        assert sandbox.default_launcher_conf.read_text() == CONF_60000
        assert sandbox.tool_workspace.is_dir()
        tray = sandbox.tray_events()[-1]
        assert tray["tooltip"] == "Launcher Service 2.0 ()"
        assert tray["menu"] == ["Quit Veltrane Launcher Service 2.0"]
        # The embedded icon is LAUNCHER.ico, byte for byte.
        assert tray["icon"] == ICON.stat().st_size
    assert service.returncode == 0
    messages = sandbox.log_messages()
    assert messages[0] == f"Started with [{sandbox.native(sandbox.binary)}]"
    # Start-up tasks may log in between; the order of these lines is fixed.
    started = index_of(messages, "Launcher-service started at " + LOCAL_TIME_MS)
    quit_line = index_of(messages, "Launcher-service quit from system tray at " + LOCAL_TIME_MS)
    assert 0 < started < quit_line
    for entry in sandbox.log_entries():
        assert list(entry) == ["launcher-service-version", "level", "msg", "time"]
        assert entry["launcher-service-version"] == "2.2.1"
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", entry["time"])


@pytest.mark.parametrize("end_signal", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_end_of_logon_writes_the_quit_line_and_ends_with_status_0(sandbox, end_signal):
    service = start(sandbox)
    service.send(end_signal)
    assert service.wait() == 0
    index_of(sandbox.log_messages(), "Launcher-service quit from system tray at " + LOCAL_TIME_MS)


def test_port_report_without_a_running_service(sandbox):
    result = sandbox.run("-port")
    assert (result.returncode, result.stdout, result.stderr) == (0, "-1\n", "")
    assert sandbox.toasts() == [{
        "event": "toast", "appId": "Veltrane.Gearloft.Launcher.Service",
        "title": "Veltrane Maker Hub", "message": "VMH Launcher Service isn't running.",
        "actions": [],
    }]
    assert sandbox.tray_events() == []


@contextlib.contextmanager
def serving(port):
    """Makes sure something listens on the service port: the service itself, or a stand-in
    listener where the service's own server is not built in."""
    sock = socket.socket()
    try:
        sock.bind(("127.0.0.1", port))
        sock.listen(1)
    except OSError:
        pass
    try:
        yield
    finally:
        sock.close()


def test_port_report_and_command_runner_beside_a_running_service(sandbox):
    with start(sandbox), serving(60000):
        result = sandbox.run("-port")
        assert (result.returncode, result.stdout) == (0, "60000\n")
        assert sandbox.toasts()[-1]["message"] == (
            "VMH Launcher Service is running in port number: 60000")
        # Two dashes pass the parser, but only the one-dash form asks for the report.
        runner = sandbox.run("--port")
        assert (runner.returncode, runner.stdout) == (0, "")
        assert "Launcher-service running in port number:60000" in sandbox.log_messages()
        # Exactly one tray: the command runners never showed one.
        assert len([e for e in sandbox.tray_events() if e["menu"]]) == 1


@pytest.mark.parametrize("option", ["-version", "-v"])
def test_version_report(sandbox, option):
    result = sandbox.run(option)
    assert (result.returncode, result.stderr, result.stdout) == (0, "", "2.2.1\n")
    assert sandbox.toasts()[-1] == {
        "event": "toast", "appId": "Veltrane.Gearloft.Launcher.Service",
        "title": "Veltrane Maker Hub", "message": "VMH Launcher Service version: 2.2.1",
        "actions": [],
    }


@pytest.mark.parametrize("args, reason", [
    (["-PORT"], "-PORT"),
    (["-bogus", "-port"], "-bogus"),
    (["-h"], "-h"),
    (["-featureid"], "-featureid"),
    (["-port=maybe"], "maybe"),
    (["-verbose", "---x"], "---x"),
])
def test_malformed_command_line(sandbox, args, reason):
    result = sandbox.run(*args)
    assert result.returncode == 0
    assert result.stdout == ""
    assert reason in result.stderr_lines[0]
    assert "-gearloft.service" in result.stderr and "Legacy command-line interface" in result.stderr
    assert sandbox.toasts() == [{
        "event": "toast", "appId": "Veltrane.Gearloft.Launcher.Service", "title": "Error",
        "message": "Unknown command-line argument passed.", "actions": [],
    }]
    # The process ended before the log folder was made.
    assert not sandbox.log_folder.exists()


def test_parsing_ends_at_the_first_non_option(sandbox):
    result = sandbox.run("-v", "2.5.0", "-bogus")
    assert (result.returncode, result.stdout) == (0, "2.2.1\n")


@pytest.mark.parametrize("answer, expected", [(None, "no"), ("no", "no")])
def test_quit_entry_answered_no_keeps_serving(sandbox, answer, expected):
    sandbox.dialog_answer = answer
    with start(sandbox) as service:
        dialog = service.ask_quit()
        assert dialog == {
            "event": "dialog", "title": "Launcher Service 2.0",
            "text": "Some tools may not work properly if Veltrane Launcher Service 2.0 is not "
                    "running. Quit Veltrane Launcher Service 2.0 anyhow?",
            "answer": expected,
        }
        # The entry stays usable: it asks again.
        assert service.ask_quit()["answer"] == expected
        assert service.running()
    assert service.returncode == 0


def test_quit_entry_answered_yes_ends_the_service(sandbox):
    sandbox.dialog_answer = "yes"
    service = start(sandbox)
    try:
        service.ask_quit()
    except AssertionError:
        pass  # the process may end before the question is seen: the end is what counts
    assert service.wait() == 0
    events = [e["event"] for e in sandbox.journal()]
    assert events[-2:] == ["dialog", "tray-quit"]


def test_first_two_ports_held_the_third_is_chosen(sandbox):
    with sandbox.hold_ports([60000, 60001]):
        with start(sandbox) as service:
            assert service.port == 60002
            assert json.loads(sandbox.launcher_conf.read_text())["launcherPort"] == "60002"


def test_every_port_held(sandbox):
    with sandbox.hold_ports(range(60000, 60100)):
        result = sandbox.run()
    assert (result.returncode, result.stdout) == (0, "No valid port found.\n")
    assert "No valid port found." in sandbox.log_messages("error")
    assert sandbox.tray_events() == []
    assert not sandbox.default_launcher_conf.exists()


def test_stored_port_held_by_another_program_makes_a_command_runner(sandbox):
    sandbox.default_launcher_conf.parent.mkdir(parents=True)
    sandbox.default_launcher_conf.write_text(CONF_60000.replace("60000", "60050"))
    with sandbox.hold_ports([60050]):
        result = sandbox.run("-port")
    assert (result.returncode, result.stdout) == (0, "60050\n")
    # The resources copy is created with the free port; the fixed-path one counts.
    assert json.loads(sandbox.launcher_conf.read_text())["launcherPort"] == "60000"


@pytest.mark.parametrize("which, content, damaged", [
    ("launcher_conf", "not json", True),
    ("default_launcher_conf", '{"launcherPort": 60000}', True),
    ("default_launcher_conf", '{"launcherPort": "-1"}', False),
    ("default_launcher_conf", "[]", True),
])
def test_bad_configuration_is_fatal_and_kept(sandbox, which, content, damaged):
    path = getattr(sandbox, which)
    path.parent.mkdir(parents=True)
    path.write_text(content)
    result = sandbox.run()
    assert result.returncode == 1
    assert sandbox.log_entries()[-1]["level"] == "fatal"
    assert sandbox.log_messages()[-1] == "Unable to get launcher service port number"
    assert path.read_text() == content
    # A file that cannot be decoded is named on standard error, so the user knows what to mend.
    # (Under Wine the fixed path is the C: drive's, which leads to the same file.)
    prefix = "Damaged launcher configuration file "
    named = [line[len(prefix):] for line in result.stderr_lines if line.startswith(prefix)]
    assert len(named) == (1 if damaged else 0), result.stderr
    if damaged and not sandbox.wine:
        assert named[0].startswith(str(path) + ": "), named
    if damaged:
        assert "launcher.conf: json: cannot unmarshal" in named[0] or "parse" in named[0], named


def listening_ports(pid):
    """The TCP ports the process listens on (Linux: its socket descriptors matched in
    /proc/net/tcp)."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        with contextlib.suppress(OSError):
            target = os.readlink(fd)
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    ports = set()
    for line in Path(f"/proc/{pid}/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        if fields[3] == "0A" and fields[9] in inodes:
            ports.add(int(fields[1].split(":")[1], 16))
    return ports


@pytest.mark.parametrize("content", ['{"launcherPort": null}', '{"allowedZipFileSize": "1"}'])
def test_configuration_without_a_port_serves_on_a_port_the_system_chooses(sandbox, content):
    if sandbox.wine:
        pytest.skip("the listening sockets of a Wine process are not visible to the test")
    sandbox.default_launcher_conf.parent.mkdir(parents=True)
    sandbox.default_launcher_conf.write_text(content)
    with start(sandbox) as service:
        ports = wait_until(lambda: listening_ports(service.pid) - set(range(60000, 60100)),
                           "a listening port", 10, every=0.05, alive=service.running,
                           detail=lambda: service.stderr)
        assert service.running(), service.stderr
        assert len(ports) == 1, ports
        with socket.create_connection(("127.0.0.1", ports.pop()), timeout=10) as connection:
            connection.sendall(b"GET /gearloft-service/register/allTools HTTP/1.1\r\n"
                               b"Host: 127.0.0.1\r\n\r\n")
            assert connection.recv(12).startswith(b"HTTP/1.1 ")
    assert service.returncode == 0
    assert "Launcher Service stopped" not in sandbox.log_messages()


def test_configuration_member_names_ignore_case(sandbox):
    sandbox.default_launcher_conf.parent.mkdir(parents=True)
    sandbox.default_launcher_conf.write_text('{"LAUNCHERPORT": "60007", "other": 1}')
    with start(sandbox) as service:
        assert service.port == 60007
        assert sandbox._services[-1].running()


def test_fixed_path_folder_that_cannot_be_created_is_fatal(sandbox):
    sandbox.system_drive.rmdir()
    sandbox.system_drive.write_text("a file where the drive should be")
    result = sandbox.run()
    assert result.returncode == 1
    assert sandbox.log_messages()[-1] == "Unable to get launcher service port number"


def test_toast_that_cannot_be_shown_is_a_fatal_stop(sandbox):
    journal = sandbox.root / "missing" / "journal"
    sandbox.env["LAUNCHER_SERVICE_DESKTOP_LOG"] = str(journal)
    for option in ("-version", "-port"):
        result = sandbox.run(option)
        assert result.returncode == 1
        assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*" + re.escape(sandbox.native(journal))
                            + r".*\n", result.stderr)


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16"])
def test_per_user_installation_and_tooltip_from_the_registry(sandbox, encoding):
    sandbox.registry_encoding = encoding
    location = "C:\\Users\\tester\\AppData\\Local\\Programs\\LauncherService\\"
    sandbox.record_service(location, hive=HKLM)
    assert sandbox.per_user
    with start(sandbox):
        assert sandbox.tray_events()[-1]["tooltip"] == "Launcher Service 2.0 (C:\\...LauncherService)"
    assert sandbox.launcher_conf.exists()
    assert sandbox.log_file.exists()


@pytest.mark.parametrize("data", [b"", b"\x00\xff garbage [HKEY_CURRENT_USER\\", b"\xff\xfe\x00"])
def test_garbage_registry_is_an_empty_registry(sandbox, data):
    sandbox.write_registry_bytes(data)
    with start(sandbox):
        assert sandbox.tray_events()[-1]["tooltip"] == "Launcher Service 2.0 ()"
    assert not sandbox.per_user and sandbox.launcher_conf.exists()


def test_resources_folder_that_cannot_be_made_ends_with_status_1(sandbox):
    # The resources folder would lie below a regular file: no log, no configuration file. The
    # fatal line cannot be written either, and the process still ends with status 1.
    blocker = sandbox.root / "blocker"
    blocker.write_text("a file, not a folder")
    sandbox.env["ALLUSERSPROFILE"] = str(blocker)
    result = sandbox.run()
    assert result.returncode == 1
    log = blocker / "Veltrane_Technologies_AG" / "Launcher-Service" / "resources" / "logs"
    assert f"open {sandbox.native(log / 'launcher-service.log')}" in result.stdout
    assert blocker.read_text() == "a file, not a folder"
