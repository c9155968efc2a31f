"""dravink-init on bad settings: random bytes, a 50 MB line, zero bytes, a
directory where the file should be, invalid base64. It never crashes, says
what the missing file is, and touches nothing outside /tmp/dravink."""

import base64
import random

import pytest

from init_e2e import b64, init_ns, run_init, tmp_bytes, tree  # noqa: F401

NO_CSV = "Can't find CSV config file in Morvane\n"
CSV = "t/a,v,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,no\n"


def run_checked(run, settings, timeout=60):
    """Runs dravink-init and checks what every bad input must leave: no
    crash, nothing running, nothing changed under /opt, nothing new in /tmp
    but /tmp/dravink."""
    if settings is not None:
        run.write_opt("etc/settings", settings)
    opt_before = tree(run.opt)
    status, out, err = run_init(run, None, timeout=timeout)
    assert status in (0, 1, 255), err
    assert "Sanitizer" not in err and "runtime error" not in err, err
    assert tree(run.opt) == opt_before
    assert sorted(p.name for p in run.tmp.iterdir()) == ["dravink"]
    return status


def test_random_bytes(init_ns):
    rng = random.Random(13)
    data = bytes(rng.getrandbits(8) for _ in range(1 << 20))
    assert run_checked(init_ns, data) == 255
    assert init_ns.log_text() == NO_CSV
    assert init_ns.processes() == []


def test_missing_settings_file(init_ns):
    assert run_checked(init_ns, None) == 255
    assert init_ns.log_text() == NO_CSV


def test_settings_path_is_a_directory(init_ns):
    init_ns.host_opt("etc/settings").mkdir(parents=True)
    assert run_checked(init_ns, None) == 255
    assert init_ns.log_text() == NO_CSV


def test_fifty_megabyte_line(init_ns):
    # One line of 50 MB: the CSV value, read whole by the long reader.
    csv = (CSV * (37_500_000 // len(CSV) + 1)).encode()[:37_500_000]
    line = b"DRAVINK_CSV=" + base64.b64encode(csv) + b"\n"
    assert len(line) > 50_000_000
    assert run_checked(init_ns, b"DRAVINK_ENABLE=0\n" + line, timeout=300) == 1
    assert tmp_bytes(init_ns, "dravink/etc/config.csv") == csv
    assert init_ns.log_text() == "dravink is disabled.\n"


def test_zero_bytes(init_ns):
    settings = (b"DRAVINK_ENABLE=0\0=1\n"
                b"\0DRAVINK_CSV=" + b64("never").encode() + b"\n"
                b"DRAVINK_CSV=" + b64("a,b").encode() + b"\0" + b64("cut").encode() + b"\n"
                b"DRAVINK_CA=" + base64.b64encode(b"ca\0hidden") + b"\n")
    assert run_checked(init_ns, settings) == 1
    assert tmp_bytes(init_ns, "dravink/etc/config.csv") == b"a,b"
    # The decoded text ends at its first zero byte too.
    assert tmp_bytes(init_ns, "dravink/etc/ca.crt") == b"ca"


@pytest.mark.parametrize("name,pairs,status,message,files", [
    ("csv of no base64 at all", [("DRAVINK_CSV", "!!!*** ")], 255, NO_CSV, {}),
    ("csv with stray characters", [("DRAVINK_CSV", "YS*x i!")], 1, "dravink is disabled.\n",
     {"config.csv": b"a,b"}),
    ("ca of no base64, tls 1", [("DRAVINK_ENABLE", 1), ("DRAVINK_CSV", b64(CSV)),
                                ("DRAVINK_MQTT_TLS", 1), ("DRAVINK_CA", "&&&&")], 255,
     "Can't find CA Certificate file in Morvane\n", {"config.csv": CSV.encode()}),
    ("lone final character", [("DRAVINK_CSV", "YWJjZ")], 1, "dravink is disabled.\n",
     {"config.csv": b"abc"}),
])
def test_invalid_base64(init_ns, name, pairs, status, message, files):
    settings = b"DRAVINK_ENABLE=0\n" if all(k != "DRAVINK_ENABLE" for k, _ in pairs) else b""
    settings += b"".join(f"{k}={v}\n".encode() for k, v in pairs)
    assert run_checked(init_ns, settings) == status
    assert init_ns.log_text() == message
    etc = init_ns.host_tmp("dravink/etc")
    assert {p.name: p.read_bytes() for p in etc.iterdir()} == files
    assert init_ns.processes() == []


def test_ini_file_that_cannot_be_written_starts_nothing(init_ns):
    # A directory where the INI file goes: "rm -f" leaves it, writing fails.
    init_ns.host_tmp("dravink/config/keep").mkdir(parents=True)
    init_ns.write_tmp("dravink/dravink_map.txt", "listing")
    settings = f"DRAVINK_ENABLE=1\nDRAVINK_CSV={b64(CSV)}\n".encode()
    assert run_checked(init_ns, settings) == 255
    assert init_ns.log_text() == "Can't write /tmp/dravink/config: Is a directory\n"
    assert not init_ns.host_tmp("dravink/dravink_map.txt").exists()
    assert init_ns.processes() == []
