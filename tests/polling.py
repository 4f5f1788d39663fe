"""Waiting for a condition in the tests that drive real programs: the one
loop both harnesses (tests/gui, tests/windows) use, each with the timeout
that suits what it waits for."""

import time


def wait_until(predicate, timeout, interval, what="condition",
               error=AssertionError):
    """predicate's first true value; error when timeout seconds pass
    first. Asked once more after the time is up, so that a slow last step
    still counts."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise error(f"timed out waiting for {what}")
        time.sleep(interval)
