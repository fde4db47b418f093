import os
import tempfile

import pytest

import router


@pytest.fixture(scope="module")
def tree():
    """The assembled root file system, a private copy for each test file."""
    with tempfile.TemporaryDirectory(prefix="boardint-") as d:
        router.assemble(os.path.join(d, "tree"))
        yield os.path.join(d, "tree")
