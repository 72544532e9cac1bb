#!/usr/bin/python3
"""Fails when the Windows program imports a file function of the C runtime, and names each one.

The program reaches files through Win32 alone. Every path it hands on is in the long form
"\\\\?\\C:\\...", and msvcrt.dll on Windows takes a path holding '?' or '*' for a wildcard pattern:
its stat functions answer "no such file" for every such path, so a program that asks the C runtime
whether its settings, registrations or state files exist finds none of them on Windows, while
Wine's msvcrt finds them all. libstdc++ brings these functions in as soon as the program uses a
part of the library that calls them: std::filesystem's status queries, file operations and folder
listing, and the file streams. An import here therefore means such a part is linked in.

The import table is read with objdump -p. The forbidden functions are the C runtime's functions
that take a path; functions on descriptors and streams (_fstat64, _read, _close, fwrite, ...)
reach only what something else opened. freopen is left alone: the program uses it to point its
standard streams at the console (CONOUT$, a device).

Usage: scripts/check-windows-imports.py launcher-service.exe [--objdump PROGRAM]
"""

from __future__ import annotations

import argparse
import re
import subprocess
import sys
from pathlib import Path

# The C runtimes a mingw-w64 program may import from.
C_RUNTIME = re.compile(r"msvcrt\.dll|msvcr\d+\.dll|ucrtbase\.dll|api-ms-win-crt-.*\.dll",
                       re.IGNORECASE)

# Name pattern (matched whole) -> what an import of it means.
FORBIDDEN = [
    (r"_?w?stat(32|64|i64|32i64|64i32)?",
     "status query by path: on Windows every \\\\?\\ path is missing to it"),
    (r"_?w?open|_?w?sopen(_s)?|_?w?fsopen|_?w?fopen(64)?(_s)?", "opens a file by path"),
    (r"_?w?findfirst(32|64|i64|32i64|64i32)?", "lists a folder by path"),
    (r"_?w?chmod|_?w?access(_s)?", "reads or changes a file's access by path"),
    (r"_?w?rename|_?w?remove|_?w?unlink", "renames or removes a file by path"),
    (r"_?w?mkdir|_?w?rmdir", "makes or removes a folder by path"),
    (r"_?w?utime(32|64)?", "sets a file's times by path"),
]

# Forbidden imports that the program is known never to reach: name -> why. Each entry says which
# part of the C++ library brings the function in and why no call of the program leads to it.
ALLOWED: dict[str, str] = {}

DLL_LINE = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$")
FUNCTION_LINE = re.compile(r"^\s+[0-9a-fA-F]+\s+\d+\s+(\S+)\s*$")


def imports(objdump_text: str) -> dict[str, list[str]]:
    """DLL name (lower case) -> names of the functions imported from it, from objdump -p."""
    found: dict[str, list[str]] = {}
    dll = None
    for line in objdump_text.splitlines():
        match = DLL_LINE.match(line)
        if match:
            dll = match.group(1).lower()
            found.setdefault(dll, [])
            continue
        if not line.strip():
            continue
        match = FUNCTION_LINE.match(line)
        if dll is not None and match:
            found[dll].append(match.group(1))
    return found


def reason_for(name: str) -> str | None:
    for pattern, reason in FORBIDDEN:
        if re.fullmatch(pattern, name):
            return reason
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe", type=Path)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    args = parser.parse_args()
    try:
        text = subprocess.run([args.objdump, "-p", str(args.exe)], check=True,
                              capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as failure:
        print(f"{args.exe}: cannot read the import table: {failure}", file=sys.stderr)
        return 2
    table = imports(text)
    if not table.get("kernel32.dll"):
        print(f"{args.exe}: no imports from kernel32.dll found in the output of {args.objdump} "
              "-p; is it a Windows program?", file=sys.stderr)
        return 2

    forbidden, allowed = [], []
    for dll, names in sorted(table.items()):
        if not C_RUNTIME.fullmatch(dll):
            continue
        for name in sorted(set(names)):
            reason = reason_for(name)
            if reason is None:
                continue
            if name in ALLOWED:
                allowed.append(f"  {dll} {name}: {ALLOWED[name]}")
            else:
                forbidden.append(f"  {dll} {name}: {reason}")
    if allowed:
        print(f"{args.exe.name} imports C-runtime file functions it never reaches:")
        print("\n".join(allowed))
    if forbidden:
        print(f"{args.exe.name} imports C-runtime file functions; the program must reach files "
              "through Win32 only (msvcrt on Windows refuses the \\\\?\\ paths the program uses). "
              "Forbidden imports:", file=sys.stderr)
        print("\n".join(forbidden), file=sys.stderr)
        print("Find the code that brings each one in with -Wl,--trace-symbol=__imp_<name> (or "
              "<name>) on the program's link.", file=sys.stderr)
        return 1
    print(f"{args.exe.name}: no C-runtime file function imported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
