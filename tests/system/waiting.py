"""Waiting in the tests for something the program does in its own time: one polling loop, bounded
by a timeout, whose failure names what was awaited."""

from __future__ import annotations

import time
from typing import Callable, TypeVar

T = TypeVar("T")


def wait_until(condition: Callable[[], T], what: str, timeout: float, *, every: float = 0.02,
               alive: Callable[[], bool] | None = None,
               detail: Callable[[], object] | None = None) -> T:
    """Asks `condition` every `every` seconds until it gives a true value, and returns that value.
    Fails once `timeout` seconds have passed without it, or as soon as `alive` (when given) says
    that what would bring it about has gone, say the process waited on ended. The failure names
    what was awaited (`what`), followed by `detail()` when given (read only when failing, so it
    may be costly)."""
    __tracebackhide__ = True  # pytest shows the test's line that waited
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if alive is not None and not alive():
            _fail(f"gone while waiting for {what}", detail)
        if time.monotonic() > deadline:
            _fail(f"timed out after {timeout:g} s waiting for {what}", detail)
        time.sleep(every)
    return value


def _fail(message: str, detail: Callable[[], object] | None) -> None:
    __tracebackhide__ = True
    if detail is not None:
        message += f"\n{detail()}"
    raise AssertionError(message)
