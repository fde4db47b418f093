"""The benchmark itself: a run that fails stops every process it started."""
import glob
import os

import pytest

import bench_gateway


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
