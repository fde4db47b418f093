"""The benchmark itself: a run that fails stops every process it started."""
import glob
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_gateway  # noqa: E402


def children():
    pids = []
    for path in glob.glob(f"/proc/{os.getpid()}/task/*/children"):
        with open(path) as f:
            pids += f.read().split()
    return pids


def test_a_failed_run_leaves_no_process_behind():
    assert children() == []
    # the gateway refuses the speed and ends at once, after the line and the
    # device are up
    with pytest.raises(Exception):
        bench_gateway.single_client(115200, 1, "-s", "12345", direct=False)
    assert children() == []
