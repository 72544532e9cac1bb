#!/usr/bin/env python3
"""Checks the PE header and the import table of launcher-service.exe: the hardening the program
relies on must be there in the file Windows loads, and no file function of the C runtime.

- DllCharacteristics: TERMINAL_SERVER_AWARE, DYNAMIC_BASE, NX_COMPAT and HIGH_ENTROPY_VA;
- kernel32's SetDefaultDllDirectories is imported (the program restricts where it loads libraries
  from before anything else runs);
- no C-runtime function that takes a path is imported. The program reaches files through Win32
  alone. Every path it hands on is in the long form "\\\\?\\C:\\...", and msvcrt.dll on Windows
  takes a path holding '?' or '*' for a wildcard pattern: its stat functions answer "no such file"
  for every such path, so a program that asks the C runtime whether its settings, registrations
  or state files exist finds none of them on Windows, while Wine's msvcrt finds them all.
  libstdc++ brings these functions in as soon as the program uses a part of the library that calls
  them: std::filesystem's status queries, file operations and folder listing, and the file
  streams. Functions on descriptors and streams (_fstat64, _read, _close, fwrite, ...) reach only
  what something else opened; freopen is left alone: the program points its standard streams at
  the console with it (CONOUT$, a device). To find what brings an import in, link the program
  with -Wl,--trace-symbol=__imp_<name>.

Prints every problem and exits with status 1 when there is one.

Usage: scripts/check-windows-exe.py launcher-service.exe
"""

import re
import struct
import sys
from pathlib import Path

# IMAGE_DLLCHARACTERISTICS_*
REQUIRED_FLAGS = {
    "HIGH_ENTROPY_VA": 0x0020,
    "DYNAMIC_BASE": 0x0040,
    "NX_COMPAT": 0x0100,
    "TERMINAL_SERVER_AWARE": 0x8000,
}
REQUIRED_IMPORTS = [("kernel32.dll", "SetDefaultDllDirectories")]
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
# Forbidden imports that the program is known never to reach: name -> why (which part of the C++
# library brings the function in, and why no call of the program leads to it).
ALLOWED: dict[str, str] = {}
PE32_PLUS = 0x20B
IMPORT_DIRECTORY = 1


class PeFile:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no DOS header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = pe_offset + 4
        section_count, = struct.unpack_from("<H", data, coff + 2)
        optional_size, = struct.unpack_from("<H", data, coff + 16)
        optional = coff + 20
        magic, = struct.unpack_from("<H", data, optional)
        if magic != PE32_PLUS:
            raise ValueError(f"not a 64-bit program (optional header magic {magic:#x})")
        self.dll_characteristics, = struct.unpack_from("<H", data, optional + 70)
        directory_count, = struct.unpack_from("<I", data, optional + 108)
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(directory_count)]
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva: int) -> int:
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def text(self, rva: int) -> str:
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self) -> set[tuple[str, str]]:
        """(library in lower case, function) for every function imported by name."""
        found = set()
        if len(self.directories) <= IMPORT_DIRECTORY:
            return found
        rva, _ = self.directories[IMPORT_DIRECTORY]
        if rva == 0:
            return found
        descriptor = self.offset(rva)
        while True:
            lookup, _, _, name, first_thunk = struct.unpack_from("<IIIII", self.data, descriptor)
            if name == 0:
                return found
            library = self.text(name).lower()
            thunk = self.offset(lookup or first_thunk)
            while True:
                (entry,) = struct.unpack_from("<Q", self.data, thunk)
                if entry == 0:
                    break
                if not entry & (1 << 63):  # imported by ordinal otherwise
                    found.add((library, self.text((entry & 0x7FFFFFFF) + 2)))
                thunk += 8
            descriptor += 20


def problems(path: Path) -> list[str]:
    pe = PeFile(path.read_bytes())
    missing = [f"DllCharacteristics lacks {name}" for name, flag in REQUIRED_FLAGS.items()
               if not pe.dll_characteristics & flag]
    imported = pe.imports()
    missing += [f"{function} is not imported from {library}"
                for library, function in REQUIRED_IMPORTS if (library, function) not in imported]
    for library, function in sorted(imported):
        if not C_RUNTIME.fullmatch(library) or function in ALLOWED:
            continue
        for pattern, reason in FORBIDDEN:
            if re.fullmatch(pattern, function):
                missing.append(f"imports {function} from {library}: {reason}; the program must "
                               "reach files through Win32 only")
    return missing


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path = Path(sys.argv[1])
    try:
        found = problems(path)
    except (OSError, ValueError, struct.error) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1
    for problem in found:
        print(f"{path.name}: {problem}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
