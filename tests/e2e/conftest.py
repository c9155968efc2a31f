import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from dravink_harness import Broker, DaemonRun  # noqa: E402


@pytest.fixture
def ns(tmp_path):
    """A private namespace for one case; the daemon in it is stopped afterwards."""
    run = DaemonRun(tmp_path / "case")
    yield run
    run.stop()


@pytest.fixture
def broker(tmp_path):
    with Broker(tmp_path / "broker") as b:
        yield b
