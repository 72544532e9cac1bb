"""Shared set-up of the system tests: the sandbox module is importable from every test file, and
the fixture ``sandbox`` gives each test a fresh Sandbox (see sandbox.py), for the Linux binary or
for the Windows program under Wine (see wine_prefix.py). Skipped tests, and tests that passed
only on a retry, are named at the end (see run_summary.py)."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from run_summary import pytest_terminal_summary  # noqa: E402,F401 (skipped and flaky tests)
from sandbox import Sandbox  # noqa: E402


@pytest.fixture
def sandbox(tmp_path):
    box = Sandbox(tmp_path / "sandbox")
    try:
        yield box
    finally:
        box.close()
