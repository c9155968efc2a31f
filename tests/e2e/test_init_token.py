"""The MQTT password made by the token program: a stand-in program shows what
passes between dravink-init and it; our own tokmint is checked against tokens
computed here with Python's hmac, hashlib, base64 and urllib."""

import base64
import hashlib
import hmac
import re
import subprocess
import time
import urllib.parse

import pytest

from dravink_harness import bin_path, runner
from init_e2e import INI, b64, init_ns, run_init, tmp_bytes  # noqa: F401

CSV = "t/a,v,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,no\n"
KEY = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="


def settings(**more):
    pairs = {"DRAVINK_ENABLE": 1, "DRAVINK_MQTT_ADDR": "hub.example.net", "DRAVINK_MQTT_PORT": 1,
             "DRAVINK_CLIENT_ID": "dev 1", "DRAVINK_MQTT_SASGEN": 1, "DRAVINK_MQTT_PWD": KEY,
             "DRAVINK_CSV": b64(CSV)}
    pairs.update(more)
    return list(pairs.items())


def password_lines(run):
    """The INI text from the password line up to the TLS line."""
    ini = tmp_bytes(run, INI).decode()
    start = ini.index("mqtt_password=")
    return ini[start:ini.index("mqtt_ssltls=")]


def expected_token(resource, key_b64, expiry):
    sr = urllib.parse.quote(resource, safe="")
    mac = hmac.new(base64.b64decode(key_b64), f"{sr}\n{expiry}".encode(), hashlib.sha256)
    sig = urllib.parse.quote(base64.b64encode(mac.digest()).decode(), safe="")
    return f"SharedAccessSignature sr={sr}&sig={sig}&se={expiry}"


STAND_IN = """#!/bin/sh
echo "$@" > /tmp/dravink/tokmint-args
echo "noise on stderr" >&2
echo "tok:$1:$2"
echo "second line"
"""


def test_first_line_of_the_program_is_the_password(init_ns):
    init_ns.write_opt("bin/tokmint", STAND_IN).chmod(0o755)
    status, _, err = run_init(init_ns, settings())
    assert status == 0
    # Its line feed is kept: an empty line follows.
    assert password_lines(init_ns) == f"mqtt_password=tok:hub.example.net/devices/dev 1:{KEY}\n\n"
    assert tmp_bytes(init_ns, "dravink/tokmint-args") == \
        f"hub.example.net/devices/dev 1 {KEY}\n".encode()
    assert "noise" not in err


@pytest.mark.parametrize("name,more,program", [
    ("no program", {}, None),
    ("program prints nothing", {}, "#!/bin/sh\nexit 0\n"),
])
def test_no_token_gives_an_empty_password(init_ns, name, more, program):
    init_ns.host_opt("bin/tokmint").unlink()
    if program:
        init_ns.write_opt("bin/tokmint", program).chmod(0o755)
    status, _, _ = run_init(init_ns, settings(**more))
    assert status == 0
    assert password_lines(init_ns) == "mqtt_password=\n"


def test_empty_key_is_a_plain_password_and_runs_nothing(init_ns):
    init_ns.write_opt("bin/tokmint", STAND_IN).chmod(0o755)
    status, _, _ = run_init(init_ns, settings(DRAVINK_MQTT_PWD=""))
    assert status == 0
    assert password_lines(init_ns) == "mqtt_password=\n"
    assert not init_ns.host_tmp("dravink/tokmint-args").exists()
    # Without SASGEN the key is the password itself.


def test_without_sasgen_the_password_is_written(init_ns):
    init_ns.write_opt("bin/tokmint", STAND_IN).chmod(0o755)
    status, _, _ = run_init(init_ns, settings(DRAVINK_MQTT_SASGEN=0))
    assert status == 0
    assert password_lines(init_ns) == f"mqtt_password={KEY}\n"
    assert not init_ns.host_tmp("dravink/tokmint-args").exists()


def test_our_tokmint_makes_the_password(init_ns):
    before = int(time.time())
    status, _, _ = run_init(init_ns, settings())
    after = int(time.time())
    assert status == 0
    m = re.fullmatch(r"mqtt_password=(SharedAccessSignature \S+&se=(\d+))\n\n", password_lines(init_ns))
    assert m, password_lines(init_ns)
    expiry = int(m.group(2))
    assert before + 3600 <= expiry <= after + 3600
    assert m.group(1) == expected_token("hub.example.net/devices/dev 1", KEY, expiry)


def tokmint(*args):
    p = subprocess.run([*runner(), str(bin_path("tokmint")), *args], capture_output=True, timeout=20)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


@pytest.mark.parametrize("resource,key,lifetime", [
    ("hub.example.net/devices/dev1", KEY, "60"),
    ("a/devices/b c+d=é~_.-", base64.b64encode(bytes(range(256))).decode(), "4294967295"),
    ("x", "QQ==", None),
])
def test_tokmint_tokens_match_python(resource, key, lifetime):
    before = int(time.time())
    status, out, err = tokmint(resource, key, *([lifetime] if lifetime else []))
    after = int(time.time())
    assert status == 0, err
    assert out.endswith("\n") and out.count("\n") == 1
    expiry = int(re.search(r"&se=(\d+)$", out.strip()).group(1))
    life = int(lifetime or 3600)
    assert before + life <= expiry <= after + life
    assert out == expected_token(resource, key, expiry) + "\n"


@pytest.mark.parametrize("args", [
    ("r", "not base64!"), ("r", "QQ"), ("r", "QR=="), ("r", "QU JD"), ("r", ""),
    ("r", KEY, "0"), ("r", KEY, "-5"), ("r", KEY, "1h"), ("r", KEY, "4294967296"),
    ("", KEY), ("r",), ("r", KEY, "60", "extra"),
])
def test_tokmint_rejects_bad_arguments(args):
    status, out, err = tokmint(*args)
    assert status == 2
    assert out == ""
    assert err.startswith("tokmint: ")
