"""The configuration file as the real daemon reads it, seen in its dump."""

import pytest

from dravink_daemon import start_daemon
from dravink_harness import REPO, wait_cfg_dump


def dump_of(ns, config_bytes, path="dravink/config"):
    start_daemon(ns, config=config_bytes, config_path=f"/tmp/{path}")
    dump = wait_cfg_dump(ns)
    assert ns.running(), "the daemon must keep running after its dump"
    return dump


def section(*lines):
    return "[CFG_INFO]\n" + "\n".join(lines) + "\n"


# (file, lines the dump must hold)
CASES = {
    "key-capitals-blanks-lower-header": ("[cfg_info]\n  MQTT_PORT = 1884\n",
                                         ["mqtt port       \t: 1884"]),
    "colon-separator": (section("mqtt_port: 1884"), ["mqtt port       \t: 1884"]),
    "quoted-topic-keeps-semicolon": (section('cust_msg_topic1="a;b"'),
                                     ["msg topic1    \t: a;b"]),
    "unquoted-topic-stops-at-semicolon": (section("cust_msg_topic1=a;b"),
                                          ["msg topic1    \t: a"]),
    "qos-3-keeps-0": (section("mqtt_qos=3"), ["mqtt qos        \t: 0"]),
    "port-0-keeps-1883": (section("mqtt_port=0"), ["mqtt port       \t: 1883"]),
    "timeout-0-keeps-1000": (section("mb_timeout=0"), ["mb poll timeout \t: 1000"]),
    "timeout-hex": (section("mb_timeout=0x10"), ["mb poll timeout \t: 16"]),
    "anonymous-0-off": (section("mqtt_anonymous=0"), ["mqtt anonymous  \t: false"]),
    "anonymous-true-off": (section("mqtt_anonymous=true"), ["mqtt anonymous  \t: false"]),
    "anonymous-minus-1-on": (section("mqtt_anonymous=-1"), ["mqtt anonymous  \t: ture"]),
    "interval-range": (section("cust_msg_pub_intvl1=9", "cust_msg_pub_intvl2=8640001",
                               "cust_msg_pub_intvl3=10", "cust_msg_pub_intvl4=8640000"),
                       ["msg interval1 \t: 1000", "msg interval2 \t: 1000",
                        "msg interval3 \t: 10", "msg interval4 \t: 8640000"]),
    "parity-first-letter": (section("ser_port2_parity=Even"), [" port2 parity   : E"]),
    "second-section-never-read": ("[CFG_INFO]\nmqtt_qos=1\n[OTHER]\n[CFG_INFO]\nmqtt_port=7\n",
                                  ["mqtt qos        \t: 1", "mqtt port       \t: 1883"]),
    "repeated-key-first-counts": (section("mqtt_host=first", "mqtt_host=second"),
                                  ["mqtt host       \t: first"]),
    "error-reads-as-missing": (section("mqtt_clientid=ERROR"), ["mqtt client id  \t: (null)"]),
    "base64-with-blanks-and-padding": (section('cust_msg_content1="YW Jj=="',
                                               "direct_method_resp_ok1=YWJj"),
                                       ["msg content1  \t: abc", "  ok payload1   \t: abc"]),
}


@pytest.mark.parametrize("name", list(CASES))
def test_dump_shows_what_the_rules_give(ns, name):
    text, expected = CASES[name]
    lines = dump_of(ns, text).splitlines()
    for line in expected:
        assert line in lines


def test_password_is_masked_whatever_its_length(ns):
    dump = dump_of(ns, section("mqtt_password=correct horse battery staple"))
    assert "horse" not in dump
    assert "mqtt password   \t: ********" in dump.splitlines()


def test_example_file_loads(ns):
    example = (REPO / "examples" / "dravink.ini").read_bytes()
    lines = dump_of(ns, example, "example.ini").splitlines()
    for line in ["csv             \t: /tmp/dravink/etc/config.csv",
                 "log             \t: 1",
                 "mqtt host       \t: 127.0.0.1",
                 "mqtt qos        \t: 1",
                 "mqtt password   \t: (null)",
                 "json msg id     \t: (1)slave_id",
                 "json msg datelen\t: (0)len",
                 "json msg custom1 \t: (1)location",
                 "json msg custom3 \t: (0)(null)",
                 "mb startup delay\t: 2",
                 'msg content1  \t: {"time":"%ryx_time%"}',
                 " port2 baudrate : 19200",
                 '  fail payload1 \t: {"result":"fail"}']:
        assert line in lines
