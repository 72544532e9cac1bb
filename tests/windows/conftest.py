"""The Windows-only tests share the system tests' Wine helpers (tests/system/wine_prefix.py) and
their summary of skipped and flaky tests (tests/system/run_summary.py)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from run_summary import pytest_terminal_summary  # noqa: E402,F401 (skipped and flaky tests)
