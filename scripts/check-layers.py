#!/usr/bin/python3
"""Lists the include edges of src/ that run against the layers, and fails when there is one.

The layers, lowest first: base, platform (with resources/), storage, the subsystems (api,
commands, notify, identity: none includes another), app. A file may include its own folder's
headers and those of lower layers only. The build enforces the same through each layer's include
folders; this check also names each edge and catches a relative include ("../").

Usage: scripts/check-layers.py [checkout]
"""

import re
import sys
from pathlib import Path

RANK = {"base": 0, "platform": 1, "resources": 1, "storage": 2,
        "api": 3, "commands": 3, "notify": 3, "identity": 3, "app": 4}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(path: Path, root: Path) -> str:
    relative = path.relative_to(root)
    return relative.parts[1] if relative.parts[0] == "src" else relative.parts[0]


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1])
    files = [p for p in (root / "src").rglob("*") if p.suffix in (".cpp", ".h", ".in")]
    files += [p for p in (root / "resources").glob("*") if p.suffix in (".cpp", ".h")]
    wrong = []
    for path in sorted(files):
        here = folder_of(path, root)
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target.startswith(".") or "/../" in target:
                wrong.append(f"{path.relative_to(root)} -> {target} (relative include)")
                continue
            there = target.split("/")[0]
            if there not in RANK or there == here:
                continue  # generated headers, same folder
            if RANK[there] > RANK[here] or (RANK[there] == RANK[here] == 3):
                wrong.append(f"{path.relative_to(root)} ({here}) -> {target} ({there})")
    for line in wrong:
        print(line)
    print(f"include edges against the layers: {len(wrong)}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
