"""Merged reads publish what reads of their own publish: the messages
comparison (bench/messages/compare_messages.py) runs this build twice over its
table of every data type, word order, nibble swap, scaling, array, text, group
and change rule, once with the line keys off and once with merged reads (and a
worker per device), and finds the same messages on every topic, byte for byte
with the time members aside."""

import os
import re
import subprocess
import sys

import pytest

from dravink_harness import REPO, build_dir, scaled

TOOL = REPO / "bench" / "messages" / "compare_messages.py"


@pytest.mark.parametrize("after", [
    pytest.param("mb_merge_gap=8 mb_parallel=1", id="merged-parallel"),
    # Entries one register apart, at most 7 registers a request: blocks cut
    # inside runs of entries, coils in requests of up to 112 bits.
    pytest.param("mb_merge_gap=1 mb_merge_max=7", id="merged-small"),
])
def test_merged_runs_publish_the_messages_of_unmerged_ones(after):
    # Keys a whole suite runs on (DRAVINK_E2E_INI) would go to both runs:
    # the first one is to read every entry alone.
    env = {k: v for k, v in os.environ.items() if k != "DRAVINK_E2E_INI"}
    done = subprocess.run([sys.executable, str(TOOL), str(build_dir()), "--before-ini", "",
                           "--after-ini", after, "--seconds", "15"],
                          capture_output=True, text=True, timeout=scaled(240), env=env)
    report = done.stdout + done.stderr
    assert done.returncode == 0 and "\nverdict: identical\n" in done.stdout, report[-6000:]
    # Every step of every entry came through: each topic changed several times.
    topics = re.search(r"^topics: (\d+) in both, 0 only in before, 0 only in after$",
                       done.stdout, re.M)
    compared = re.search(r"^distinct payloads compared: (\d+) ", done.stdout, re.M)
    assert topics and compared and int(compared.group(1)) > 3 * int(topics.group(1)), report
