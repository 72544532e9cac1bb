"""Swaps a folder with a symbolic link to another folder, over and over, in a process of its own:
the attacker of the workspace tests (test_file_races.py). Linux only.

    python3 link_swapper.py FOLDER PARKING TARGET SET_ASIDE SECONDS

At the start FOLDER is a real folder and PARKING does not exist. The swapper makes PARKING a
symbolic link to TARGET, prints "ready" and then exchanges the two names atomically
(renameat2 with RENAME_EXCHANGE) as fast as it can, so that FOLDER is now the real folder, now the
link. It ends on SIGTERM or after SECONDS, puts the real folder back at FOLDER, removes the link,
and prints one JSON line of counts.

The program under test may remove the link (clearing a workspace that is a link removes the
link), make a new folder at FOLDER while the link is gone, or even remove the real folder: the
swapper notices each (a failed exchange, and a look every few hundred exchanges), counts it and
puts things right before it goes on. A folder the program made in the real folder's place is
moved into SET_ASIDE, contents and all, so that the test can still read what was written there.
The real folder is known by an open descriptor: a folder removed while it is held keeps its
identity and shows a link count of 0.
"""

from __future__ import annotations

import ctypes
import json
import os
import platform
import signal
import stat
import sys
import time

AT_FDCWD = -100
RENAME_EXCHANGE = 2
SYS_RENAMEAT2 = {"x86_64": 316, "aarch64": 276}
# Exchanges between two looks at both names, when no exchange failed.
LOOK_EVERY = 256


def exchanger():
    """A function exchanging two paths atomically; answers 0 or the errno."""
    libc = ctypes.CDLL(None, use_errno=True)
    arguments = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    try:
        renameat2 = libc.renameat2
        renameat2.argtypes = arguments
        renameat2.restype = ctypes.c_int

        def call(a: bytes, b: bytes) -> int:
            return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)
    except AttributeError:  # a C library older than the call's wrapper
        number = SYS_RENAMEAT2[platform.machine()]
        syscall = libc.syscall
        syscall.restype = ctypes.c_long

        def call(a: bytes, b: bytes) -> int:
            return syscall(ctypes.c_long(number), ctypes.c_int(AT_FDCWD), ctypes.c_char_p(a),
                           ctypes.c_int(AT_FDCWD), ctypes.c_char_p(b),
                           ctypes.c_uint(RENAME_EXCHANGE))

    def exchange(a: bytes, b: bytes) -> int:
        return 0 if call(a, b) == 0 else ctypes.get_errno()

    return exchange


class Swapper:
    def __init__(self, folder: str, parking: str, target: str, set_aside: str):
        self.folder = os.fsencode(folder)
        self.parking = os.fsencode(parking)
        self.target = target
        self.set_aside = set_aside
        self.exchange = exchanger()
        self.real = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        self.counts = {"swaps": 0, "failed_swaps": 0, "links_made": 0, "folders_set_aside": 0,
                       "real_folder_removed": 0}
        os.symlink(target, parking)

    def kind(self, path: bytes) -> str | None:
        """"real", "link", "other" or None (missing)."""
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            return None
        if stat.S_ISLNK(info.st_mode):
            return "link"
        if self.real is not None:
            mine = os.fstat(self.real)
            if (info.st_dev, info.st_ino) == (mine.st_dev, mine.st_ino):
                return "real"
        return "other"

    def settle(self) -> bool:
        """Makes the two names the real folder and the link again; True when they are."""
        try:
            if self.real is not None and os.fstat(self.real).st_nlink == 0:
                self.counts["real_folder_removed"] += 1
                os.close(self.real)
                self.real = None
            kinds = {name: self.kind(name) for name in (self.folder, self.parking)}
            if self.real is None:
                # The real folder is gone: a folder in either place takes its part, else a new one.
                adopted = next((name for name, kind in kinds.items() if kind == "other"
                                and stat.S_ISDIR(os.lstat(name).st_mode)), None)
                if adopted is None:
                    adopted = next((name for name, kind in kinds.items() if kind is None),
                                   self.folder)
                    os.mkdir(adopted)
                self.real = os.open(adopted, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
                kinds[adopted] = "real"
            for name, kind in kinds.items():
                if kind == "other":
                    number = self.counts["folders_set_aside"]
                    os.rename(name, os.path.join(os.fsencode(self.set_aside), b"%d" % number))
                    self.counts["folders_set_aside"] += 1
                    kind = None
                if kind is None:
                    os.symlink(self.target, name)
                    self.counts["links_made"] += 1
            return sorted(self.kind(name) or "" for name in kinds) == ["link", "real"]
        except OSError:
            return False  # the program changed something meanwhile: looked at again soon

    def run(self, seconds: float, stop) -> None:
        deadline = time.monotonic() + seconds
        folder, parking, exchange = self.folder, self.parking, self.exchange
        while not stop() and time.monotonic() < deadline:
            for _ in range(LOOK_EVERY):
                if exchange(folder, parking) != 0:
                    self.counts["failed_swaps"] += 1
                    self.settle()
                    break
                self.counts["swaps"] += 1
            else:
                self.settle()

    def restore(self) -> None:
        """Puts the real folder back at its name and removes the link."""
        for _ in range(100):
            if self.settle():
                break
            time.sleep(0.01)
        else:
            raise RuntimeError("the folder and the link could not be put right")
        if self.kind(self.folder) != "real":
            error = self.exchange(self.folder, self.parking)
            if error:
                raise OSError(error, "exchange back", self.folder)
        os.unlink(self.parking)
        os.close(self.real)


def main(argv: list[str]) -> int:
    folder, parking, target, set_aside, seconds = argv
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    swapper = Swapper(folder, parking, target, set_aside)
    print("ready", flush=True)
    swapper.run(float(seconds), lambda: bool(stopped))
    swapper.restore()
    print(json.dumps(swapper.counts), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
