"""Running test bodies on several threads at once: every failure reaches the test, a hang fails."""

from __future__ import annotations

import threading
from typing import Callable

import _veva


def run_threads(targets: list[Callable[[], object]], timeout: float = 100) -> list[BaseException]:
    """Runs every target on a thread of its own; the exceptions they raised."""
    errors: list[BaseException] = []

    def guarded(target):
        try:
            target()
        except BaseException as e:  # noqa: BLE001  every failure must reach the test
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=timeout)
        assert not t.is_alive(), "a thread hung"
    return errors


def racing_set_ctx(targets: list[Callable[[], object]], **context) -> tuple[list[BaseException], list[str]]:
    """Runs the targets while another thread sets `context` again and again; the targets'
    exceptions and the texts of the set_ctx calls that failed."""
    stop = threading.Event()
    set_failures: list[str] = []

    def setter():
        while not stop.is_set():
            try:
                _veva.set_ctx(**context)
            except ValueError as e:
                set_failures.append(str(e))

    setter_thread = threading.Thread(target=setter)
    setter_thread.start()
    try:
        errors = run_threads(targets)
    finally:
        stop.set()
        setter_thread.join(timeout=100)
    return errors, set_failures
