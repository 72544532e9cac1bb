"""The update check as the companion launcher runs it: `-gearloft.service "checkUpdate <ids>"`
asks the update site (a local TLS server reached through a CONNECT proxy, trusted through a test
CA), compares the newest Windows version with the installed one, and reports on standard output
and by toast."""

import json
import re

import pytest

import peers

APP_ID = "Veltrane.Gearloft.Launcher.Service"
SITE = "updates.veltrane.example"
SITE_PATH = "/api/v1/tools/"


def toast(title, message, actions=()):
    return {"event": "toast", "appId": APP_ID, "title": title, "message": message,
            "actions": list(actions)}


def offer(title, message, url):
    return toast(title, message, [{"label": "Download", "arguments": url},
                                  {"label": "Not Now", "arguments": ""}])


def windows(url, filetype="exe"):
    return {"uuid": "u", "url": url, "os": "windows", "architecture": "x64", "kind": "installer",
            "filetype": filetype}


def entry(feature_id, versions, name=None):
    return {"featureId": feature_id, "name": name or feature_id, "versions": versions}


def version(text, number, downloads):
    return {"tags": "", "version": text, "versionNumeric": number, "downloadUrl": "",
            "DownloadURLs": downloads}


CATALOGUE = [
    entry("com.vtn.alpha", {"2.1": version("2.1", 21, [windows("https://files.veltrane.example/alpha-2.1.exe")])}),
    entry("com.vtn.beta", {"2.1": version("2.1", 21, [windows("https://files.veltrane.example/beta.msi", "msi")]),
                           "1.0": version("1.0", 10, [windows("https://files.veltrane.example/beta-1.exe")])}),
    entry("com.vtn.gamma", {"2.1": version("2.1", 21, [windows("https://files.veltrane.example/gamma.exe")])}),
    entry("com.vtn.delta", {"9.0": version("9.0", 90, [{"os": "linux", "filetype": "exe", "url": "x"}])}),
    entry("com.vtn.epsilon", {"1.0": version("1.0", 10, [{"os": "linux", "filetype": "exe", "url": "x"}])}),
]


@pytest.fixture
def site(sandbox, tmp_path):
    """The update site behind the proxy; the sandbox's environment points the program at it."""
    site = peers.ProxiedSite(sandbox, tmp_path / "ca")
    site.web.route(SITE, SITE_PATH, peers.Reply.json(CATALOGUE))
    yield site.web
    site.close()


def check(sandbox, *ids, verbose=True):
    args = ["-verbose"] if verbose else []
    return sandbox.run(*args, "-gearloft.service", "checkUpdate " + " ".join(ids), timeout=120)


def test_each_outcome_on_standard_output_and_by_toast(sandbox, site):
    sandbox.install_tool("com.vtn.beta", "2.0", title="Beta Tool", version_numeric=20)
    sandbox.install_tool("com.vtn.gamma", "2.1", title="Gamma Tool", version_numeric=21)
    # Installed twice: the larger number counts, the title of the later record in the list.
    sandbox.install_tool("com.vtn.delta", "1.8", title="Delta Old", version_numeric=18,
                         file_name="a-delta.json")
    sandbox.install_tool("com.vtn.delta", "2.0", title="Delta New", version_numeric=20,
                         file_name="b-delta.json")
    result = check(sandbox, "com.vtn.alpha", "com.vtn.beta", "com.vtn.gamma", "com.vtn.delta",
                   "com.vtn.epsilon", "com.vtn.missing", "com.vtn.ALPHA")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "Tool currently not installed but latest version found: 2.1\n"
        "Please download from this URL: https://files.veltrane.example/alpha-2.1.exe\n"
        "Update is available for feature ID: com.vtn.beta\n"
        "Please download from this URL: https://files.veltrane.example/beta.msi\n"
        "Update is not available for feature ID  com.vtn.gamma\n"
        "Update is not available for feature ID  com.vtn.delta\n"
        "Update is not available for feature ID  com.vtn.epsilon\n"
        "Tool's feature ID: com.vtn.missing not found for update."
        "Tool's feature ID: com.vtn.ALPHA not found for update."
    )
    assert sandbox.toasts() == [
        offer("", "Tool not installed. Available latest version: 2.1. Do you want to download now?",
              "https://files.veltrane.example/alpha-2.1.exe"),
        offer("Beta Tool", "A newer version: 2.1 is available. Do you want to download now?",
              "https://files.veltrane.example/beta.msi"),
        toast("Gamma Tool", "Update is not available for feature ID: com.vtn.gamma"),
        toast("Delta New", "Update is not available for feature ID: com.vtn.delta"),
        toast("", "Update is not available for feature ID: com.vtn.epsilon"),
        toast("", "Feature ID com.vtn.missing not found for update"),
        toast("", "Feature ID com.vtn.ALPHA not found for update"),
    ]
    # The catalogue request goes to the URL as given, with nothing added.
    requests = site.requests_to(SITE)
    assert [r.target for r in requests] == [SITE_PATH] * 7
    assert "authorization" not in requests[0].headers


def test_silent_mode_offers_downloads_only_and_start_up_goes_on(sandbox, site):
    sandbox.install_tool("com.vtn.gamma", "2.1", title="Gamma Tool", version_numeric=21)
    # The gamma check (nothing new: no toast in silent mode) runs first; the alpha toast shows
    # that both have run.
    with sandbox.start("-gearloft.service", "checkUpdate com.vtn.gamma com.vtn.alpha") as service:
        sandbox.wait_for_journal(lambda e: e.get("event") == "toast")
        sandbox.wait_for_journal(lambda e: e.get("event") == "tray")
        assert service.running()
    assert service.stdout.startswith(
        "Update is not available for feature ID  com.vtn.gamma\n"
        "Tool currently not installed but latest version found: 2.1\n")
    assert sandbox.toasts() == [
        offer("", "Tool not installed. Available latest version: 2.1. Do you want to download now?",
              "https://files.veltrane.example/alpha-2.1.exe"),
    ]


@pytest.mark.parametrize("failure", ["untrusted certificate", "no proxy"])
def test_unreachable_site(sandbox, site, tmp_path, failure):
    if failure == "untrusted certificate":
        sandbox.env.update(peers.TestCA(tmp_path / "other", "Other CA").env())
    else:
        for name in ("HTTPS_PROXY", "https_proxy"):
            sandbox.env.pop(name)
    result = check(sandbox, "com.vtn.alpha")
    assert result.stdout == (
        "This updatesite is not reachable: https://updates.veltrane.example/api/v1/tools/\n"
        "Please make sure Root CA is installed properly for this secure updatesite.\n")
    assert sandbox.toasts() == [
        toast("Error", "Update unsuccessful. Update Site URL is invalid or unreachable")]
    assert result.returncode == 0


def test_error_status_counts_as_an_empty_catalogue(sandbox, site):
    site.route(SITE, SITE_PATH, peers.Reply.json({"error": "down"}, 500))
    result = check(sandbox, "com.vtn.alpha")
    assert result.stdout == "Tool's feature ID: com.vtn.alpha not found for update."
    assert sandbox.toasts() == [
        toast("Error", "Update unsuccessful. Update Site URL is invalid or unreachable"),
        toast("", "Feature ID com.vtn.alpha not found for update"),
    ]


@pytest.mark.parametrize("body", [
    b"<html>maintenance</html>",
    json.dumps([entry("com.vtn.alpha", {"2.1": {"version": "2.1", "versionNumeric": "21"}})]).encode(),
], ids=["not json", "wrong type"])
def test_unreadable_catalogue_is_a_fatal_stop(sandbox, site, body):
    site.route(SITE, SITE_PATH, peers.Reply(200, body))
    result = check(sandbox, "com.vtn.alpha", verbose=False)
    assert result.returncode == 1
    assert result.stdout == ""
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S.*\n", result.stderr), result.stderr
    assert sandbox.toasts() == []


def test_toast_that_cannot_be_shown_is_a_fatal_stop(sandbox, site):
    sandbox.env["LAUNCHER_SERVICE_DESKTOP_LOG"] = str(sandbox.root / "missing" / "desktop.jsonl")
    result = check(sandbox, "com.vtn.alpha", verbose=False)
    assert result.returncode == 1
    assert result.stdout.startswith("Tool currently not installed but latest version found: 2.1\n")
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n", result.stderr), result.stderr
