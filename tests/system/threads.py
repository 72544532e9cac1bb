"""Threads of a test whose failures reach the test: ``run_in_threads`` starts one thread per call,
joins them all, and raises in the test's own thread the first exception any of them raised (an
assert in a thread otherwise only prints a warning, and the test passes)."""

from __future__ import annotations

import threading
import time
from typing import Any, Callable, Iterable

# A thread still running after this is a hang of the program under test; a bound, not a measure.
JOIN_TIMEOUT = 300.0


def run_in_threads(target: Callable[..., Any], argument_lists: Iterable[tuple],
                   timeout: float = JOIN_TIMEOUT) -> None:
    """Calls target(*arguments) for each tuple of arguments, each on a thread of its own, all at
    once; returns when every call has returned, and raises the first failure of any of them."""
    failures: list[BaseException] = []
    lock = threading.Lock()

    def call(arguments: tuple) -> None:
        try:
            target(*arguments)
        except BaseException as failure:  # noqa: BLE001 (handed to the test's thread)
            with lock:
                failures.append(failure)

    threads = [threading.Thread(target=call, args=(arguments,), daemon=True)
               for arguments in argument_lists]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + timeout
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    hung = sum(thread.is_alive() for thread in threads)
    if failures:
        raise failures[0]
    if hung:
        raise AssertionError(f"{hung} of {len(threads)} threads still running after {timeout}s")
