#!/usr/bin/python3
"""Lists what in src/ runs against the layers, and fails when there is anything.

The layers, lowest first: base, platform (with resources/), storage, the subsystems (api,
commands, notify, identity: none reaches another), app. A file may include its own folder's
headers and those of lower layers only, in quotes or in angle brackets, and never by a relative
path ("../"). The build enforces most of this through each layer's include folders; this check
also names each edge and catches what the compiler lets through (a relative include).

Given the layers' libraries (--libraries), it also reads their symbols with nm: a symbol one
library uses must not be defined by a library of a higher layer or of another subsystem. That
catches a call that runs back up without any include (a declaration written by hand).

Usage: scripts/check-layers.py [checkout] [--nm NM --libraries LIB...]
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

RANK = {"base": 0, "platform": 1, "resources": 1, "storage": 2,
        "api": 3, "commands": 3, "notify": 3, "identity": 3, "app": 4}
SUBSYSTEM = 3
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
LIBRARY = re.compile(r"(?:lib)?launcher_(\w+)\.(?:a|lib)$")
# nm's letters for a symbol a library defines for others; weak and common symbols (inline
# functions, templates) stand in many libraries and say nothing of who owns them.
STRONG = set("TDBRGS")


def against(here: str, there: str) -> bool:
    """Whether a file of folder `here` may not reach folder `there`."""
    if there == here:
        return False
    return RANK[there] > RANK[here] or RANK[there] == RANK[here] == SUBSYSTEM


def folder_of(path: Path, root: Path) -> str:
    relative = path.relative_to(root)
    return relative.parts[1] if relative.parts[0] == "src" else relative.parts[0]


def include_edges(root: Path) -> list[str]:
    files = [p for p in (root / "src").rglob("*") if p.suffix in (".cpp", ".h", ".in")]
    files += [p for p in (root / "resources").glob("*") if p.suffix in (".cpp", ".h")]
    wrong = []
    for path in sorted(files):
        here = folder_of(path, root)
        for quoted, angled in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = quoted or angled
            if target.startswith(".") or "/../" in target:
                wrong.append(f"{path.relative_to(root)} -> {target} (relative include)")
                continue
            there = target.split("/")[0]
            if there in RANK and "/" in target and against(here, there):
                wrong.append(f"{path.relative_to(root)} ({here}) -> {target} ({there})")
    return wrong


def symbols(nm: str, library: str) -> tuple[set[str], set[str]]:
    """The symbols a library defines strongly, and those it uses without defining."""
    listing = subprocess.run([nm, "--format=posix", library], check=True,
                             capture_output=True, text=True).stdout
    defined, used = set(), set()
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue  # a member's name line
        name, kind = fields[0], fields[1]
        if kind == "U":
            used.add(name)
        elif kind in STRONG:
            defined.add(name)
    return defined, used - defined


def symbol_edges(nm: str, libraries: list[str]) -> list[str]:
    layers = {}
    for library in libraries:
        match = LIBRARY.search(Path(library).name)
        if not match or match.group(1) not in RANK:
            raise SystemExit(f"not a layer's library: {library}")
        layers[match.group(1)] = symbols(nm, library)
    # A symbol several libraries define (on Windows an inline function's copy reads as defined
    # in each) belongs to the lowest of them: using it from there runs against nothing.
    owner = {}
    for layer, (defined, _) in sorted(layers.items(), key=lambda item: -RANK[item[0]]):
        for name in defined:
            owner[name] = layer
    wrong = []
    for layer, (_, used) in sorted(layers.items()):
        for name in sorted(used):
            there = owner.get(name)
            if there is not None and against(layer, there):
                wrong.append(f"liblauncher_{layer} ({layer}) uses {name} ({there})")
    return wrong


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("checkout", nargs="?",
                        default=str(Path(__file__).resolve().parents[1]))
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--libraries", nargs="*", default=[])
    arguments = parser.parse_args()
    wrong = include_edges(Path(arguments.checkout))
    for line in wrong:
        print(line)
    print(f"include edges against the layers: {len(wrong)}")
    if arguments.libraries:
        calls = symbol_edges(arguments.nm, arguments.libraries)
        for line in calls:
            print(line)
        print(f"symbols used against the layers: {len(calls)} "
              f"(in {len(arguments.libraries)} libraries)")
        wrong += calls
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
