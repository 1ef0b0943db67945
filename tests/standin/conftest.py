import os
import sys

_STANDIN = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "standin")
if _STANDIN not in sys.path:
    sys.path.insert(0, _STANDIN)

import pytest  # noqa: E402

from orbit_standin import StandIn  # noqa: E402


@pytest.fixture(scope="session")
def standin_server():
    with StandIn() as srv:
        yield srv


@pytest.fixture
def srv(standin_server):
    def reset():
        standin_server.clear_faults()
        standin_server.clear_records()
        standin_server.clear_requests()
        standin_server.today = None

    reset()
    yield standin_server
    reset()
