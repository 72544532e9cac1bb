"""The end of each pytest run names every test that did not simply pass: skipped tests with their
reason (pytest -rs), and, under Wine, where a failed test is run once more (pytest --reruns 1),
each test that passed only on that retry, as flaky. When LAUNCHER_TEST_SUMMARY names a file, the
same lines are added to it, so that `make test` and scripts/wine-test.sh can name them all at the
end of their runs, whichever test file they came from (CTest shows a passing file's output only
when asked)."""

from __future__ import annotations

import os


def flaky_tests(stats: dict) -> list[str]:
    """The tests that failed once and then passed."""
    retried = {report.nodeid for report in stats.get("rerun", [])}
    passed = {report.nodeid for report in stats.get("passed", []) if report.when == "call"}
    return sorted(retried & passed)


def skipped_tests(stats: dict) -> list[str]:
    """Each skipped test with its reason."""
    lines = []
    for report in stats.get("skipped", []):
        longrepr = report.longrepr
        reason = longrepr[2] if isinstance(longrepr, tuple) else str(longrepr)
        lines.append(f"{report.nodeid}: {reason.removeprefix('Skipped: ')}")
    return sorted(lines)


def pytest_terminal_summary(terminalreporter) -> None:
    flaky = flaky_tests(terminalreporter.stats)
    if flaky:
        terminalreporter.section("flaky: passed only on their one retry")
        for nodeid in flaky:
            terminalreporter.line(f"FLAKY {nodeid}")
    lines = [f"FLAKY {nodeid}" for nodeid in flaky]
    lines += [f"SKIPPED {line}" for line in skipped_tests(terminalreporter.stats)]
    summary = os.environ.get("LAUNCHER_TEST_SUMMARY")
    if summary and lines:
        with open(summary, "a", encoding="utf-8") as out:
            out.write("".join(f"{line}\n" for line in lines))
