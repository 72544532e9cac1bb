"""The Windows-only tests share the system tests' Wine helpers (tests/system/wine_prefix.py)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))
