"""Merged reads that the device refuses. Five one-register entries within the
merge gap of each other are one request; the slave refuses it, because a
register in a gap between them is not there (exception 2) or because it is
larger than the slave takes (exception 3). The block is cut where the widest
gap lies, once, with one line, both halves are read at once, and from then on
every entry is published with its own value at its rate; an entry whose own
register is refused keeps its own exception line and is never published."""

import pytest

from dravink_harness import Subscriber, wait_until
from dravink_daemon import (broker_settings, log_lines, log_time, mapping_line, start_daemon,
                            values)
from fault_slave import TcpFaultSlave
from pymodbus_engine_slave import EngineSlave

# topic -> (wire address, value). Unused registers between them: 1, 3, 0, 2.
ENTRIES = {"m/a": (0, 101), "m/b": (2, 102), "m/c": (6, 103), "m/d": (7, 104),
           "m/e": (10, 105)}
GAP = 4  # between b and c: the widest gap, where the first cut goes
KEY_SETS = [pytest.param({"mb_merge_gap": 8}, id="merged"),
            pytest.param({"mb_merge_gap": 8, "mb_parallel": 1}, id="merged-parallel")]
PREFIX = r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, "


def split_line(address, entries, qty, code):
    return (rf"{PREFIX}address={address}, merged read of {entries} entries, qty={qty}, "
            rf"refused with exception {code}: read in two from now on$")


def exception_line(topic, code):
    address = ENTRIES[topic][0] + 1
    return rf"\[modbus\] 127\.0\.0\.1: id=1, exception {code}, fc=3, address={address}$"


def csv(port):
    return [mapping_line(topic, topic[2:], port, 3, wire + 1, poll=200)
            for topic, (wire, _) in ENTRIES.items()]


def published_values(sub, topic):
    return [m["value"] for m in values(sub, topic)]


def wait_published(sub, topics, count, timeout=15):
    assert wait_until(lambda: all(len(values(sub, t)) >= count for t in topics), timeout), \
        {t: len(values(sub, t)) for t in topics}


@pytest.mark.parametrize("keys", KEY_SETS)
def test_merged_read_refused_over_a_gap_is_split_for_good(ns, broker, keys):
    with EngineSlave() as slave:
        for wire, value in ENTRIES.values():
            slave.set("hr", wire, value)
        slave.fail("hr", GAP)
        slave.fail("hr", ENTRIES["m/e"][0])
        sub = Subscriber(broker.port, topics=("m/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, **keys),
                         csv(slave.port))
            readable = ["m/a", "m/b", "m/c", "m/d"]
            # The five in one request, refused: cut after b. c, d and e
            # together are refused again (e's own register): cut before e,
            # which is then refused alone, as its own read would be.
            whole = split_line(1, 5, 11, 2)
            rest = split_line(7, 3, 5, 2)
            ns.wait_for_log(whole)
            ns.wait_for_log(rest)
            ns.wait_for_log(exception_line("m/e", 2))
            wait_published(sub, readable, 1)
            first = {t: published_values(sub, t)[0] for t in readable}
            assert first == {t: ENTRIES[t][1] for t in readable}
            # Every entry is read at its rate from now on; nothing is merged
            # or split again, and no entry but e has an exception line.
            wait_published(sub, readable, 20)
            slave.set("hr", ENTRIES["m/c"][0], 203)
            assert wait_until(lambda: published_values(sub, "m/c")[-1] == 203, 10)
            assert all(set(published_values(sub, t)) == {ENTRIES[t][1]}
                       for t in ("m/a", "m/b", "m/d"))
            assert ns.occurrences(whole) == 1 and ns.occurrences(rest) == 1
            assert len(log_lines(ns, r"merged read of")) == 2, log_lines(ns, r"merged read of")
            assert ns.occurrences(exception_line("m/e", 2)) == 1
            own = log_lines(ns, r"id=1, exception \d")
            assert len(own) == 1, own
            assert not values(sub, "m/e")
            assert not log_lines(ns, r"re-connecting")
        finally:
            sub.close()


def test_merged_read_larger_than_the_device_takes_is_split_until_it_fits(ns, broker):
    with TcpFaultSlave() as slave:
        for wire, value in ENTRIES.values():
            slave.set(wire, value)
        slave.max_read = 3
        sub = Subscriber(broker.port, topics=("m/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_merge_gap=8),
                         csv(slave.port))
            wait_published(sub, ENTRIES, 5)
            assert {t: set(published_values(sub, t)) for t in ENTRIES} == \
                {t: {v} for t, (_, v) in ENTRIES.items()}
            # 11 registers, then c to e (5): cut twice, then no request larger
            # than the device takes.
            assert ns.occurrences(split_line(1, 5, 11, 3)) == 1
            assert ns.occurrences(split_line(7, 3, 5, 3)) == 1
            reads = slave.reads()
            last = max(i for i, r in enumerate(reads) if r[2] > 3)
            assert last < 3 and all(r[2] <= 3 for r in reads[last + 1:]), reads[:8]
            assert {(a, n) for _, a, n in reads[last + 1:]} == {(0, 3), (6, 2), (10, 1)}
            assert not log_lines(ns, r"id=1, exception \d")
        finally:
            sub.close()


def read_time(message):
    return log_time(message["time"])


def test_block_of_several_intervals_reads_the_due_entries_at_their_own_rates(ns, broker):
    # x and z every 200 ms, y between them every second: one block.
    rates = {"i/x": (0, 200), "i/z": (3, 200), "i/y": (6, 1000)}
    with TcpFaultSlave() as slave:
        slave.set(0, 1, 0, 0, 3, 0, 0, 2)
        csv = [mapping_line(t, t[2:], slave.port, 3, wire + 1, poll=poll)
               for t, (wire, poll) in rates.items()]
        sub = Subscriber(broker.port, topics=("i/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_merge_gap=8), csv)
            assert wait_until(lambda: len(values(sub, "i/y")) >= 6, 20)
            # Each entry at its own interval: never more often, and not
            # much later (a loose bound, against an entry left behind).
            for topic, (_, poll) in rates.items():
                times = [read_time(m) for m in values(sub, topic)]
                spacing = [b - a for a, b in zip(times, times[1:])]
                assert min(spacing) >= poll / 1000 - 0.03, (topic, spacing)
                assert max(spacing) <= poll / 1000 + 0.5, (topic, spacing)
            # The request covers the due entries only: x to z, x to y when y
            # is due as well, y alone when only y is.
            reads = {(a, n) for _, a, n in slave.reads()}
            assert (0, 4) in reads and reads <= {(0, 4), (0, 7), (6, 1)}, reads
            with_y = sum(1 for _, a, n in slave.reads() if a + n == 7)
            assert abs(with_y - len(values(sub, "i/y"))) <= 1
        finally:
            sub.close()
