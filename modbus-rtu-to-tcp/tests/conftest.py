import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pytest  # noqa: E402

from gwtest import SimLine  # noqa: E402


@pytest.fixture
def line115(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    yield line
    line.stop()
