"""Shared set-up of the system tests: the sandbox module is importable from every test file, and
the fixture ``sandbox`` gives each test a fresh Sandbox (see sandbox.py).

A test marked ``linux_only("why")`` exercises a stand-in of the Linux build (the registry export
file, POSIX permission bits, signals); it is skipped with that reason when the tests run against
the Windows program under Wine (see wine_prefix.py)."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import wine_prefix  # noqa: E402
from sandbox import Sandbox  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "linux_only(reason): tests a stand-in of the Linux build; skipped under Wine")


def pytest_collection_modifyitems(config, items):
    if not wine_prefix.enabled():
        return
    for item in items:
        marker = item.get_closest_marker("linux_only")
        if marker is not None:
            reason = marker.args[0] if marker.args else "Linux build only"
            item.add_marker(pytest.mark.skip(reason=reason))


@pytest.fixture
def sandbox(tmp_path):
    box = Sandbox(tmp_path / "sandbox")
    try:
        yield box
    finally:
        box.close()
