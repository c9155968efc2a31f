"""A mapping file saved with ';' between its columns (spreadsheets set to many
locales do so): the daemon says so once and drops its lines, instead of
reading each as one long topic and then connecting to an empty device name
every second."""

import re

from dravink_harness import wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon

SEPARATOR = ("the mapping file separates columns with ';'; dravink reads ','")


def semicolon_csv(port):
    heading = "topic;name;device;port;slave id;function code;address;length#count;modbus type"
    return [heading] + [mapping_line(f"t/{n}", "v", port, 3, n + 1).replace(",", ";")
                        for n in range(2)]


def test_daemon_drops_semicolon_lines_and_says_why_once(ns, broker):
    start_daemon(ns, broker_settings(broker, mb_startup_delay=0), semicolon_csv(502))
    ns.wait_for_log(r"\[csv\] /tmp/dravink/etc/config\.csv: " + re.escape(SEPARATOR)
                    + r": 3 lines dropped, the first line 1$")
    ns.wait_for_log(r"\[csv\] line=3, active=0$")
    ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
    # Two of the poll thread's reconnection turns, unless the fault shows first.
    assert not wait_until(lambda: "The device string is empty" in ns.stdout_text(), 2)
    assert "[modbus]" not in ns.log_text()
    assert ns.occurrences("separates columns with") == 1
