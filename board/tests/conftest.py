import os
import tempfile

import pytest

from fwtest.router import assemble


@pytest.fixture(scope="module")
def tree():
    """The assembled root file system, a private copy for each test file."""
    with tempfile.TemporaryDirectory(prefix="boardint-") as d:
        yield assemble(os.path.join(d, "tree"))
