"""The campaigns take the end-to-end cases' fixtures (ns: a private namespace
whose daemon is stopped afterwards; broker: a broker of the case's own)."""

import importlib.util
from pathlib import Path

_spec = importlib.util.spec_from_file_location(
    "e2e_conftest", Path(__file__).resolve().parents[1] / "e2e" / "conftest.py")
_e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_e2e)

ns = _e2e.ns
broker = _e2e.broker
