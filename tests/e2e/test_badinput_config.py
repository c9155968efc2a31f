"""Bad configuration input: the daemon falls back to defaults (or what the
reading rules give) and keeps running. Also run on the sanitizer build, where
any memory error or undefined behaviour shows on stderr."""

import random

import pytest

from dravink_daemon import start_daemon
from dravink_harness import wait_cfg_dump, wait_until

MIB = 1024 * 1024
PIECE = MIB - 1  # longest piece of a line read at once
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehavior")


def default_dump(**changed):
    """The dump of a record with every default; changed replaces whole lines by their label."""
    sep = "-" * 47
    lines = [sep, "csv             \t: (null)", "map             \t: (null)",
             "ex_map          \t: (null)", "log             \t: 0", sep,
             "mqtt host       \t: (null)", "mqtt port       \t: 1883", "mqtt keepalive  \t: 60",
             "mqtt qos        \t: 0", "mqtt retain     \t: false", "mqtt client id  \t: (null)",
             "mqtt anonymous  \t: ture", "mqtt username   \t: (null)",
             "mqtt password   \t: (null)", "mqtt SSL/TLS    \t: false",
             "mqtt cafile     \t: (null)", sep,
             "json msg topic  \t: (1)(null)", "json msg name   \t: (null)",
             "json msg value  \t: (null)"]
    for label in ["time   ", "ip     ", "port   ", "id     ", "fc     ", "addr   ", "datelen"]:
        lines.append(f"json msg {label}\t: (1)(null)")
    lines += [f"json msg custom{n} \t: (1)(null)" for n in range(1, 11)]
    lines += [sep, "mb poll timeout \t: 1000", "mb startup delay\t: 5", sep,
              "Customize Message \t: (0)"]
    for n in range(1, 11):
        lines += [f"msg name{n}     \t: (null)", f"msg rule{n}     \t: 0",
                  f"msg interval{n} \t: 1000", f"msg topic{n}    \t: (null)",
                  f"msg content{n}  \t: (null)"]
    lines += [sep, "Serial Port \t:"]
    for n in range(1, 4):
        lines += [f" port{n} baudrate : 9600", f" port{n} databits : 8",
                  f" port{n} parity   : N", f" port{n} stopbits : 1"]
    lines += [sep, "Direct Methods \t: (0)"]
    for n in range(1, 11):
        lines += [f"  topic{n}        \t: (null)", f"  ok payload{n}   \t: (null)",
                  f"  fail payload{n} \t: (null)"]
    lines.append(sep)
    for label, line in changed.items():
        index = [i for i, l in enumerate(lines) if l.startswith(label)]
        assert len(index) == 1, label
        lines[index[0]] = line
    return "\n".join(lines) + "\n"


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def run_on(ns, config_path, content=None):
    start_daemon(ns, config=content, config_path=config_path)
    dump = wait_cfg_dump(ns, timeout=120)
    assert ns.running(), ns.stderr_text()[-3000:]
    err = ns.stderr_text()
    assert not any(mark in err for mark in SANITIZER_MARKS), err[-3000:]
    return dump


# A path that is missing or no regular file stops the daemon instead
# (test_config_problems.py).
@pytest.mark.parametrize("config_path,content", [
    ("/tmp/dravink/config", b"mqtt_port=1884\nmqtt_qos=2\n[OTHER]\nmqtt_qos=1\n"),
    ("/tmp/dravink/config", b""),
    ("/tmp/dravink/config", b"\0" * (3 * MIB)),
    ("/tmp/dravink/config", random_bytes(3 * MIB, 1)),
    ("/tmp/dravink/config", bytes(random.Random(2).choices(range(33, 127), k=3 * MIB))),
], ids=["no-section", "empty", "3MiB-zeros", "3MiB-random",
        "3MiB-one-printable-line"])
def test_unusable_file_gives_defaults(ns, config_path, content):
    assert run_on(ns, config_path, content) == default_dump()


def test_random_bytes_after_the_first_key_leave_it_alone(ns):
    content = b"[CFG_INFO]\nmqtt_port=1884\n" + random_bytes(3 * MIB, 3)
    assert run_on(ns, "/tmp/dravink/config", content) == default_dump(
        **{"mqtt port": "mqtt port       \t: 1884"})


def test_line_longer_than_1MiB_is_dropped_whole(ns):
    host = b"h" * (2 * MIB)
    # The client id line is one byte too long: its tail must not become a
    # line of its own, nor its beginning a client id.
    clientid = b"mqtt_clientid=" + b"c" * (PIECE - len(b"mqtt_clientid=") + 1)
    fits = b"mqtt_username=" + b"u" * (PIECE - len(b"mqtt_username="))
    content = (b"[CFG_INFO]\nmqtt_host=" + host + b"\nmqtt_port=1884\n"
               + clientid + b"mqtt_qos=2\n" + fits + b"\n")
    dump = run_on(ns, "/tmp/dravink/config", content)
    assert dump == default_dump(**{
        "mqtt port": "mqtt port       \t: 1884",
        "mqtt username": "mqtt username   \t: " + "u" * (PIECE - len("mqtt_username=")),
    })
    # Said on standard error right after the dump.
    said = [f"[cfg] line {line} of /tmp/dravink/config is longer than 1048575 bytes: it is "
            "dropped\n" for line in (2, 4)]
    assert wait_until(lambda: all(text in ns.stderr_text() for text in said), 30), \
        ns.stderr_text()[-2000:]
