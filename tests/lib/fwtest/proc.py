"""Waiting for a condition, and ending the processes a test started."""
import os
import signal
import subprocess
import time


def wait_until(limit, fn, step=0.2):
    """Calls fn until it returns a true value or LIMIT seconds have passed;
    returns its last value."""
    end = time.monotonic() + limit
    while True:
        v = fn()
        if v or time.monotonic() >= end:
            return v
        time.sleep(step)


def _signal(proc, sig, group):
    try:
        if group:
            os.killpg(proc.pid, sig)
        else:
            proc.send_signal(sig)
    except ProcessLookupError:
        pass


def stop(proc, timeout=10.0, group=False, kill_group=None, sig=signal.SIGTERM):
    """Ends a process this test started (a Popen), by its pid: SIG, then
    SIGKILL once TIMEOUT seconds have passed, and reaps it. group: both
    signals go to the process group it leads (start_new_session=True);
    kill_group: where SIGKILL goes, if not there too. Returns the exit
    status. A process that has ended already is only reaped (its pid may
    be another's by now)."""
    if proc is None:
        return None
    if kill_group is None:
        kill_group = group
    if proc.poll() is None:
        _signal(proc, sig, group)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            _signal(proc, signal.SIGKILL, kill_group)
            proc.wait()
    return proc.returncode
