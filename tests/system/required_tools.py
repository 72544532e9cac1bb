"""Programs outside the project that some tests need (a browser, an X server, code signing, the
cross compiler). Where they are missing such a test is skipped, and named in the summary; under
LAUNCHER_REQUIRE_TOOLS=1, which `make test`, `.ci/run` and scripts/wine-test.sh set, it fails
instead: there every test must run."""

from __future__ import annotations

import os
import shutil

import pytest

SWITCH = "LAUNCHER_REQUIRE_TOOLS"


def required() -> bool:
    return os.environ.get(SWITCH) == "1"


def require_tool(name: str, hint: str = "scripts/install-deps.sh --windows") -> str:
    """The path of the program `name`; when it is missing, skips the test, or fails it where every
    tool is required."""
    path = shutil.which(name)
    if path is None:
        missing(f"{name} is missing ({hint})")
    return path


def missing(reason: str) -> None:
    """Ends the test for want of a tool: a failure where every tool is required, else a skip."""
    if required():
        pytest.fail(f"{reason}; {SWITCH}=1 requires it", pytrace=False)
    pytest.skip(reason)
