"""The Windows-only tests share the system tests' Wine helpers (tests/system/wine_prefix.py) and
their summary of skipped and flaky tests (tests/system/run_summary.py)."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from run_summary import pytest_terminal_summary  # noqa: E402,F401 (skipped and flaky tests)
from sandbox import Sandbox  # noqa: E402


@pytest.fixture
def sandbox(tmp_path):
    """A sandbox whose program is the exe under test (LAUNCHER_WINE_EXE), closed after the test."""
    box = Sandbox(tmp_path / "sandbox", binary=os.environ.get("LAUNCHER_WINE_EXE", ""))
    try:
        yield box
    finally:
        box.close()
