"""The command runner as the companion launcher drives it: `-gearloft.service "<command text>"`
opens installed tools and their help documents, checks the command text and the update-site URL,
reports on standard output and by toast, and ends the process without waiting for what it
started."""

import json
import re
from pathlib import Path

import pytest

import peers
from sandbox import posix_path
from waiting import wait_until

APP_ID = "Veltrane.Gearloft.Launcher.Service"
CONF_60000 = (
    '{\n "launcherPort": "60000",\n "privacyPolicySentInterval": "24h",\n'
    ' "retrySentPrivacyPolicyDataInterval": "5m",\n "allowedZipFileSize": "102400"\n}'
)



def toast(title, message):
    return {"event": "toast", "appId": APP_ID, "title": title, "message": message, "actions": []}


def error_toast(message):
    return toast("Error", message)


def make_tool(sandbox, name, executable=True):
    """A fake tool program in the sandbox's tools folder (see Sandbox.program_file); answers its
    path as the service sees it."""
    return sandbox.program_file(sandbox.root / "tools" / name, runnable=executable)


def calls_of(tool):
    try:
        lines = Path(posix_path(tool) + ".calls").read_text(encoding="utf-8").splitlines()
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in lines]


def wait_for_calls(tool, count=1, timeout=30.0):
    """The argument lists of a tool started without waiting; it may start after the service ended."""
    wait_until(lambda: len(calls_of(tool)) >= count, f"{tool} to be started {count} time(s)",
               timeout)
    return [call["args"] for call in calls_of(tool)]


def wait_for_url_handler(sandbox, count, timeout=30.0):
    """The URL handler's argument lists; it is started without waiting, so it may run late."""
    wait_until(lambda: len(sandbox.url_handler_calls()) >= count,
               f"the URL handler to be started {count} time(s)", timeout)
    return sandbox.url_handler_calls()


def executed(sandbox):
    """The "Executing ..." log lines: one per file the service tried to start."""
    return [m for m in sandbox.log_messages("info") if m.startswith("Executing ")]


def run_command(sandbox, text, *before):
    return sandbox.run(*before, "-gearloft.service", text)


def install(sandbox, index, version, number, **fields):
    fields.setdefault("title", "Alpha")
    return sandbox.install_tool("com.vtn.alpha", version, version_numeric=number,
                                file_name=f"{index:02d}-alpha.json", **fields)


# ----- opening tools --------------------------------------------------------------------------


def test_exact_version_is_started_with_the_callers_arguments(sandbox):
    old = make_tool(sandbox, "alpha-1.exe")
    wanted = make_tool(sandbox, "alpha-3.1.exe")
    install(sandbox, 1, "1.0", 900, exe_path=old)
    install(sandbox, 2, "3.1", 310, exe_path=wanted)

    result = run_command(sandbox, "doStartTool com.vtn.alpha.feature.feature.jar:3.1 -file data.txt")

    assert result.returncode == 0
    assert result.stdout == f"Opening tool: Alpha :: from location: {wanted}\n"
    assert sandbox.toasts() == [toast("Veltrane Maker Hub", "Opening tool: Alpha")]
    assert executed(sandbox) == [f"Executing {wanted} [-file data.txt]"]
    assert wait_for_calls(wanted) == [["-file", "data.txt"]]
    assert calls_of(old) == []


@pytest.mark.parametrize(
    "catalogue, operand, opened",
    [
        # no version asked: the highest versionNumeric, whatever the catalogue order
        ([("1.0", 100), ("3.0", 300), ("2.0", 200)], "com.vtn.alpha", [1]),
        # equal numbers: the first in catalogue order
        ([("1.0", 300), ("2.0", 300)], "com.vtn.alpha", [0]),
        # every exact match is opened, in catalogue order
        ([("2.0", 20), ("1.0", 10), ("2.0", 20)], "com.vtn.alpha:2.0", [0, 2]),
        # text after a second colon is dropped
        ([("1.0", 10), ("2.0", 20)], "com.vtn.alpha:1.0:extra", [0]),
        # an entry without a version is both an exact match and the only candidate: opened once
        ([("", 5)], "com.vtn.alpha", [0]),
    ],
)
def test_version_choice(sandbox, catalogue, operand, opened):
    tools = []
    for index, (version, number) in enumerate(catalogue):
        tools.append(make_tool(sandbox, f"alpha-{index}.exe"))
        install(sandbox, index, version, number, exe_path=tools[-1])

    result = run_command(sandbox, f"doStartTool {operand} --go")

    assert result.returncode == 0
    assert executed(sandbox) == [f"Executing {tools[i]} [--go]" for i in opened]
    assert result.stdout == "".join(
        f"Opening tool: Alpha :: from location: {tools[i]}\n" for i in opened)
    for i in opened:
        assert wait_for_calls(tools[i]) == [["--go"]]


@pytest.mark.parametrize(
    "operand",
    [
        "com.vtn.alpha:2.0",  # no fallback to another version
        "com.vtn.alph",
        "COM.VTN.ALPHA",
    ],
)
def test_unknown_tool_or_version_is_reported(sandbox, operand):
    tool = make_tool(sandbox, "alpha.exe")
    install(sandbox, 1, "1.0", 10, exe_path=tool)
    install(sandbox, 2, "3.0", 30, exe_path=tool)

    result = run_command(sandbox, f"doStartTool {operand}")

    assert result.returncode == 0
    assert result.stdout == "FeatureId or Version not found or invalid tool label\n"
    assert sandbox.toasts() == [
        error_toast("Feature ID or Version or Label not found to open the tool")]
    assert executed(sandbox) == []


@pytest.mark.parametrize(
    "rest, opened_names",
    [
        # the first catalogue entry of the tool, whatever the version asked; names ignore case;
        # every matching entry point in list order; no arguments passed on
        ("label='Data Viewer' -x", ["data viewer", "DATA VIEWER"]),
        ("xlabel=editor", ["Editor"]),
        ("label='Editor", ["Editor"]),
        # entry points of later catalogue entries are not looked at
        ("label=Plotter", []),
    ],
)
def test_labelled_entry_points(sandbox, rest, opened_names):
    viewer = make_tool(sandbox, "viewer.exe")
    viewer_again = make_tool(sandbox, "viewer-again.exe")
    editor = make_tool(sandbox, "editor.exe")
    plotter = make_tool(sandbox, "plotter.exe")
    main_tool = make_tool(sandbox, "alpha.exe")
    paths = {"data viewer": viewer, "DATA VIEWER": viewer_again, "Editor": editor}
    install(sandbox, 1, "1.0", 10, exe_path=main_tool, additional_paths=[
        {"name": "data viewer", "path": viewer},
        {"name": "Editor", "path": editor},
        {"name": "DATA VIEWER", "path": viewer_again},
    ])
    install(sandbox, 2, "2.0", 20, exe_path=main_tool,
            additional_paths=[{"name": "Plotter", "path": plotter}])

    result = run_command(sandbox, f"doStartTool com.vtn.alpha:2.0 {rest}")

    assert result.returncode == 0
    assert executed(sandbox) == [f"Executing {paths[name]} []" for name in opened_names]
    if opened_names:
        assert result.stdout == "".join(
            f"Opening tool: {name} :: from location: {paths[name]}\n" for name in opened_names)
        assert sandbox.toasts() == [
            toast("Veltrane Maker Hub", f"Opening tool: {name}") for name in opened_names]
        for name in opened_names:
            assert wait_for_calls(paths[name]) == [[]]
    else:
        assert result.stdout == "FeatureId or Version not found or invalid tool label\n"
        assert sandbox.toasts() == [
            error_toast("Feature ID or Version or Label not found to open the tool")]


@pytest.mark.parametrize("rest", ["label= Viewer", "label=", "label=''"])
def test_empty_label_opens_and_reports_nothing(sandbox, rest):
    tool = make_tool(sandbox, "alpha.exe")
    install(sandbox, 1, "1.0", 10, exe_path=tool,
            additional_paths=[{"name": "Viewer", "path": tool}])

    result = run_command(sandbox, f"doStartTool com.vtn.alpha {rest}")

    assert (result.returncode, result.stdout, sandbox.toasts()) == (0, "", [])
    assert executed(sandbox) == []


@pytest.mark.parametrize(
    "name, direct",
    [("alpha.EXE", True), ("alpha.exe", True), ("alpha.jar", False), ("alpha", False),
     ("alpha.exe.lnk", False)],
)
def test_exe_is_started_directly_anything_else_through_the_url_handler(sandbox, name, direct):
    tool = make_tool(sandbox, name)
    install(sandbox, 1, "1.0", 10, exe_path=tool)

    result = run_command(sandbox, "doStartTool com.vtn.alpha -file data.txt")

    assert result.returncode == 0
    assert result.stdout == f"Opening tool: Alpha :: from location: {tool}\n"
    if direct:
        assert wait_for_calls(tool) == [["-file", "data.txt"]]
        assert sandbox.url_handler_calls() == []
    else:
        assert wait_for_url_handler(sandbox, 1) == [[tool]]
        assert calls_of(tool) == []


@pytest.mark.parametrize("exe_path", ["", "   "])
def test_path_is_used_when_the_executable_path_is_blank(sandbox, exe_path):
    tool = make_tool(sandbox, "alpha.exe")
    install(sandbox, 1, "1.0", 10, exe_path=exe_path, path=tool)

    result = run_command(sandbox, "doStartTool com.vtn.alpha")

    assert result.stdout == f"Opening tool: Alpha :: from location: {tool}\n"
    assert wait_for_calls(tool) == [[]]


def test_entry_without_any_path_is_reported(sandbox):
    install(sandbox, 1, "1.0", 10, exe_path=" ", path="  ")

    result = run_command(sandbox, "doStartTool com.vtn.alpha:1.0")

    assert result.returncode == 0
    assert result.stdout == "Tool open failed due to not specify file path.\n"
    assert sandbox.toasts() == [error_toast("Failed to open tool: Alpha. Tool path is not specified")]


def test_missing_and_unstartable_files_are_reported_and_the_others_still_tried(sandbox):
    missing = sandbox.native(sandbox.root / "tools" / "gone.exe")
    unstartable = make_tool(sandbox, "no-exec-bit.exe", executable=False)
    good = make_tool(sandbox, "alpha.exe")
    install(sandbox, 1, "1.0", 10, title="Gone", exe_path=missing)
    install(sandbox, 2, "1.0", 10, title="Locked", exe_path=unstartable)
    install(sandbox, 3, "1.0", 10, title="Good", exe_path=good)

    result = run_command(sandbox, "doStartTool com.vtn.alpha:1.0")

    assert result.returncode == 0
    # the missing-file text has no line end of its own
    assert result.stdout == (
        "Failed to open tool Gone. File not found in the desired location."
        f"Unable to start Locked from the file location: {unstartable}\n"
        f"Opening tool: Good :: from location: {good}\n")
    assert sandbox.toasts() == [
        error_toast("Starting Gone failed.\nFile not found in the desired location to start."),
        error_toast("Failed to open the tool: Locked"),
        toast("Veltrane Maker Hub", "Opening tool: Good"),
    ]
    errors = sandbox.log_messages("error")
    assert errors[0] == f'Starting "Gone" failed. File not found in the "{missing}".'
    assert re.fullmatch(
        re.escape(f'Unable to start "Locked" from the file location: "{unstartable}", Reason: "')
        + r'[^"]+' + re.escape('" in "windows"'), errors[1])
    assert len(errors) == 2
    assert wait_for_calls(good) == [[]]
    assert calls_of(unstartable) == []


def test_process_ends_without_waiting_for_the_started_tool(sandbox):
    tool = make_tool(sandbox, "alpha.exe")
    hold = Path(posix_path(tool) + ".hold")
    ended = Path(posix_path(tool) + ".ended")
    hold.touch()
    install(sandbox, 1, "1.0", 10, exe_path=tool)
    try:
        result = run_command(sandbox, "doStartTool com.vtn.alpha")
        assert result.returncode == 0
        wait_for_calls(tool)
        assert not ended.exists()
    finally:
        hold.unlink()
    # The tool outlived the process that started it: it ends on its own once let go.
    wait_until(ended.exists, "the started tool to end after the service (did it survive it?)", 30,
               every=0.05)


def test_unreadable_catalogue_is_printed_and_the_command_still_runs(sandbox):
    tool = make_tool(sandbox, "alpha.exe")
    install(sandbox, 2, "1.0", 10, exe_path=tool)
    # a folder whose name looks like a record cannot be read: the whole catalogue fails
    (sandbox.gearloft_user_folder / "01-broken.json").mkdir()

    result = run_command(sandbox, "doStartTool com.vtn.alpha")

    assert result.returncode == 0
    load_error, not_found = result.stdout_lines
    assert load_error != ""
    assert not_found == "FeatureId or Version not found or invalid tool label"
    assert executed(sandbox) == []


# ----- opening help documents -----------------------------------------------------------------


@pytest.mark.parametrize(
    "reference",
    ["https://docs.veltrane.example/alpha?page=1#top", "/opt/docs/alpha guide.pdf", "   "],
)
def test_help_reference_is_handed_to_the_url_handler_as_stored(sandbox, reference):
    install(sandbox, 1, "1.0", 10, help=reference)

    result = run_command(sandbox, "openHelp com.vtn.alpha")

    assert (result.returncode, result.stdout, sandbox.toasts()) == (0, "", [])
    assert wait_for_url_handler(sandbox, 1) == [[reference]]


def test_help_of_the_highest_version_only(sandbox):
    install(sandbox, 1, "1.0", 10, title="Alpha old", help="https://docs/old")
    install(sandbox, 2, "2.0", 20, title="Alpha new", help="")

    result = run_command(sandbox, "openHelp com.vtn.alpha")

    assert result.stdout == "FeatureId or Version does not have any help documentation\n"
    assert sandbox.toasts() == [error_toast("Help document not found of this tool: Alpha new")]
    assert sandbox.url_handler_calls() == []


def test_help_of_every_exact_match(sandbox):
    install(sandbox, 1, "2.0", 20, help="https://docs/one")
    install(sandbox, 2, "1.0", 10, help="https://docs/other")
    install(sandbox, 3, "2.0", 20, help="https://docs/two")

    result = run_command(sandbox, "openHelp com.vtn.alpha.feature.feature.jar:2.0")

    assert (result.returncode, result.stdout) == (0, "")
    # two handlers run side by side, so their records may come in either order
    assert sorted(wait_for_url_handler(sandbox, 2)) == [["https://docs/one"], ["https://docs/two"]]


@pytest.mark.parametrize("operand", ["com.vtn.alpha:3.0", "com.vtn.beta"])
def test_help_of_an_unknown_tool_or_version(sandbox, operand):
    install(sandbox, 1, "1.0", 10, help="https://docs/one")

    result = run_command(sandbox, f"openHelp {operand}")

    assert result.stdout == "FeatureId or Version not found\n"
    assert sandbox.toasts() == [error_toast("Feature ID or Version not found to open Help document")]
    assert sandbox.url_handler_calls() == []


def test_url_handler_that_cannot_start_is_reported(sandbox):
    install(sandbox, 1, "1.0", 10, help="https://docs/one")
    sandbox.break_url_handler()

    result = run_command(sandbox, "openHelp com.vtn.alpha")

    assert result.returncode == 0
    assert result.stdout.startswith("Error while trying to open default browser :  ")
    assert result.stdout.endswith("\n") and len(result.stdout_lines) == 1
    assert len(result.stdout) > len("Error while trying to open default browser :  \n")
    assert sandbox.toasts() == [error_toast("Not able to open in Windows default browser.")]


# ----- the command text and its failures ------------------------------------------------------

MISSING_OPEN_HELP = "Mandatory parameters are missing for open tool's help document"
MISSING_OPEN_TOOL = "Mandatory parameters are missing for open tool"
MISSING_DOWNLOAD = "Mandatory parameters are missing for download tool"
INVALID_COMMAND = "Invalid command-line argument passed."
UNTRUSTED_DOWNLOAD = "Untrusted updatesite URL is passed"


@pytest.mark.parametrize(
    "args, stdout, toasts",
    [
        (["openHelp"], MISSING_OPEN_HELP + "\n", [error_toast(MISSING_OPEN_HELP)]),
        (["  doStartTool  "], MISSING_OPEN_TOOL + "\n", [error_toast(MISSING_OPEN_TOOL)]),
        (["downloadTool"], MISSING_DOWNLOAD + "\n", [error_toast(MISSING_DOWNLOAD)]),
        (["downloadTool\t"], "Feature ID is missing in command-line argument.\n",
         [toast("Invalid arguments", "Tool's feature ID is missing in command line argument")]),
        # an operand that is only a separator: nothing is started and nothing is said
        (["doStartTool\t"], "", []),
        (["openHelp\n"], "", []),
        (["checkupdate com.vtn.alpha"], INVALID_COMMAND + "\n", [error_toast(INVALID_COMMAND)]),
        (["DoStartTool com.vtn.alpha"], INVALID_COMMAND + "\n", [error_toast(INVALID_COMMAND)]),
        (["launch com.vtn.alpha"], INVALID_COMMAND + "\n", [error_toast(INVALID_COMMAND)]),
        (["   "], INVALID_COMMAND + "\n", [error_toast(INVALID_COMMAND)]),
        # only spaces are trimmed: a leading tab leaves an empty command word
        (["\tdoStartTool com.vtn.alpha"], INVALID_COMMAND + "\n", [error_toast(INVALID_COMMAND)]),
        # "-verbose" is the option's value and nothing follows it
        (["-verbose"], INVALID_COMMAND + "\n", [error_toast(INVALID_COMMAND)]),
        (["downloadTool com.vtn.alpha https://updates.veltrane.example:44x/"],
         "Invalid URL:https://updates.veltrane.example:44x/\n",
         [error_toast("Invalid URL https://updates.veltrane.example:44x/ is passed")]),
        (["downloadTool com.vtn.alpha https://evil.example\\@updates.veltrane.example/"],
         "Invalid URL:https://evil.example\\@updates.veltrane.example/\n",
         [error_toast("Invalid URL https://evil.example\\@updates.veltrane.example/ is passed")]),
    ],
)
def test_command_text_failures(sandbox, args, stdout, toasts):
    tool = make_tool(sandbox, "alpha.exe")
    install(sandbox, 1, "1.0", 10, exe_path=tool, help="https://docs/alpha")

    result = sandbox.run("-gearloft.service", *args)

    assert (result.returncode, result.stdout, sandbox.toasts()) == (0, stdout, toasts)
    assert executed(sandbox) == []
    assert sandbox.url_handler_calls() == []


@pytest.mark.parametrize(
    "url",
    [
        "https://updates.veltrane.example:443/api/v1/tools/",  # any explicit port
        "https://evilveltrane.example/",  # the suffix's letters without a dot before them
        "https://veltrane.example.evil.example/",
        "https://updates.veltrane.example@evil.example/",  # a user name that looks trusted
        "http://updates.veltrane.example/",
        "HTTPS://updates.veltrane.example/",
        "https://Updates.Veltrane.Example/",
    ],
)
def test_download_from_an_untrusted_update_site_is_refused(sandbox, url):
    result = run_command(sandbox, f"downloadTool com.vtn.alpha:2.0 {url}")

    assert result.returncode == 0
    assert result.stdout == f"Untrusted updatesite URL: {url} is passed.\n"
    assert sandbox.toasts() == [error_toast(UNTRUSTED_DOWNLOAD)]


@pytest.mark.parametrize(
    "text",
    [
        "downloadTool com.vtn.alpha:2.0",  # the default update site
        "downloadTool com.vtn.alpha https://tools.veltrane.example/api/v1/tools/",
        "downloadTool com.vtn.alpha https://user@veltrane.example/x",
    ],
)
def test_download_from_a_trusted_update_site_passes_the_check(sandbox, text):
    result = run_command(sandbox, text)

    assert result.returncode == 0
    for refused in ("Untrusted updatesite URL", "Invalid URL", "Mandatory parameters"):
        assert refused not in result.stdout
    assert error_toast(UNTRUSTED_DOWNLOAD) not in sandbox.toasts()


# ----- update checks --------------------------------------------------------------------------

UNTRUSTED_UPDATE_SITE = "Untrusted updatesite URL"
INVALID_FEATURE = "Invalid feature ID passed for check tool's update"


@pytest.mark.parametrize(
    "order", [("-verbose", "-gearloft.service", "{text}"), ("-gearloft.service", "-verbose", "{text}")],
)
@pytest.mark.parametrize(
    "text, stdout, toasts",
    [
        ("checkUpdate com.vtn.alpha https://evil.example/ https://updates.veltrane.example/",
         "Untrusted URL:https://evil.example/\n" + UNTRUSTED_UPDATE_SITE + "\n",
         [error_toast("Update unsuccessful. Untrusted updatesite URL")]),
        ("checkUpdate com.vtn.alpha https://updates.veltrane.example:x/",
         "Invalid URL:https://updates.veltrane.example:x/\n" + UNTRUSTED_UPDATE_SITE + "\n",
         [error_toast("Update unsuccessful. Untrusted updatesite URL")]),
        # only the two feature-ID prefixes count for an update check
        ("checkUpdate com.other.tool", INVALID_FEATURE + "\n", [error_toast(INVALID_FEATURE)]),
    ],
)
def test_verbose_update_check_failures_end_the_process(sandbox, order, text, stdout, toasts):
    args = [arg.format(text=text) for arg in order]

    result = sandbox.run(*args)

    assert (result.returncode, result.stdout, sandbox.toasts()) == (0, stdout, toasts)


@pytest.fixture
def update_sites(sandbox, tmp_path):
    """Two trusted update sites serving an empty catalogue, behind the test proxy."""
    site = peers.ProxiedSite(sandbox, tmp_path / "ca")
    site.web.route("updates.veltrane.example", "/api/v1/tools/", peers.Reply.json([]))
    site.web.route("tools.veltrane.example", "/x/", peers.Reply.json([]))
    yield site.web
    site.close()


@pytest.mark.parametrize(
    "text, host, path",
    [
        # the first https operand is the site; the feature operands lose suffix and version
        ("checkUpdate com.vtn.alpha.feature.feature.jar:3.0 com.other.tool "
         "https://tools.veltrane.example/x/ com.veltrane.beta:1.2.0 https://updates.veltrane.example/",
         "tools.veltrane.example", "/x/"),
        # a plain-http operand is ignored: the default site is asked
        ("checkUpdate com.vtn.alpha http://tools.veltrane.example/x/ com.veltrane.beta:1.2.0",
         "updates.veltrane.example", "/api/v1/tools/"),
    ],
)
def test_verbose_update_check_asks_the_chosen_site_for_each_feature_id(
        sandbox, update_sites, text, host, path):
    result = run_command(sandbox, text, "-verbose")

    assert result.returncode == 0, result.stderr
    assert result.stdout == ("Tool's feature ID: com.vtn.alpha not found for update."
                             "Tool's feature ID: com.veltrane.beta not found for update.")
    assert [r.target for r in update_sites.requests_to(host)] == [path, path]
    assert len(update_sites.requests) == 2


def test_update_check_toast_that_cannot_be_shown_is_a_fatal_stop(sandbox):
    # Another instance holds the stored port, so this process is only a command runner.
    for conf in (sandbox.launcher_conf, sandbox.default_launcher_conf):
        conf.parent.mkdir(parents=True, exist_ok=True)
        conf.write_text(CONF_60000)
    sandbox.env["LAUNCHER_SERVICE_DESKTOP_LOG"] = str(sandbox.root / "no-such-folder" / "d.jsonl")
    with sandbox.hold_ports([60000]):
        result = run_command(sandbox, "checkUpdate com.vtn.alpha https://evil.example/", "-verbose")

    assert result.returncode == 1
    assert result.stdout == "Untrusted URL:https://evil.example/\n" + UNTRUSTED_UPDATE_SITE + "\n"
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n", result.stderr)


@pytest.mark.parametrize(
    "text, lines",
    [
        # outside verbose mode a refused update site gives both lines and no toast
        ("checkUpdate com.vtn.alpha https://evil.example/",
         ["Untrusted URL:https://evil.example/", UNTRUSTED_UPDATE_SITE, INVALID_FEATURE]),
        ("checkUpdate com.other.tool", [INVALID_FEATURE]),
        # an empty command text runs no command
        ("", []),
    ],
)
def test_quiet_update_check_lets_the_service_start(sandbox, text, lines):
    output = sandbox.root / "stdout.txt"
    with sandbox.start("-gearloft.service", text, stdout_path=output) as service:
        sandbox.wait_for_journal(lambda event: event.get("event") == "tray" and event.get("menu"))
        wait_until(lambda: output.read_text(encoding="utf-8").splitlines() == lines,
                   f"the output {lines}", 30, detail=lambda: output.read_text(encoding="utf-8"))
        assert service.running()  # it became the service
    assert service.returncode == 0
    assert [t for t in sandbox.toasts() if t["title"] == "Error"] == []
