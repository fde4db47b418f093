import pytest

from fwtest.gwtest import Gateway
from simline import SimLine


@pytest.fixture
def line115(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    yield line
    line.stop()


@pytest.fixture
def bus(tmp_path):
    """One device (unit 1) on a 115200 bit/s line and a gateway with one retry
    and a 40 ms pause; the engine tests start their own gateways."""
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1)
    gw = Gateway(line, "-R", "1", "-W", "40")
    yield line, gw
    gw.stop()
    line.stop()
