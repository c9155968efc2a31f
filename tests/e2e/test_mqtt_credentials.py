"""Credentials the configuration gives are sent whole or not at all: a user
name the MQTT library refuses (a tab in it) blocks the client, said once,
instead of a connection without any; dravink-init carries a 1500-character
password whole to a broker that wants it. And the lines that name why
something did not reach its end: a lost broker, a 16 MiB direct-method
request."""

import base64
import json
import re
import time

from dravink_harness import Broker, Subscriber, make_password_file, publish, scaled, wait_until
from dravink_daemon import broker_settings, client_lines, log_lines, start_daemon
from init_e2e import b64, init_ns, run_init  # noqa: F401
from pymodbus_engine_slave import EngineSlave

REFUSED = (r"\[mqtt\] the MQTT library refuses the credentials: the user name is not UTF-8 "
           r"text or holds a control character \(a tab, a line end\); the client never "
           r"connects without them$")


def test_refused_user_name_never_connects_without_credentials(ns, broker):
    # The broker lets anyone in: a connection without credentials would be
    # taken, and its log would show it.
    start_daemon(ns, broker_settings(broker, mqtt_anonymous=0, mqtt_username='"gate\tway"',
                                     mqtt_password="secret"))
    ns.wait_for_log(r"\[mqtt\] set username and password failed\. \(18\)$")
    ns.wait_for_log(REFUSED)
    # Two of the main loop's 10-second turns: nothing is tried.
    ns.wait_for_log(r"\[mqtt\] loop, The client is not currently connected\.$", count=2,
                    timeout=25)
    assert not log_lines(ns, r"\[mqtt\] try to connecting")
    assert not client_lines(broker), client_lines(broker)
    assert "Received CONNECT" not in broker.log_text()
    assert len(log_lines(ns, REFUSED)) == 1


def test_init_carries_a_1500_character_password_whole(tmp_path, init_ns):
    user, password = "gw", "Pw" + "x7" * 749  # 1500 characters
    passwd = make_password_file(tmp_path, user, password)
    with Broker(tmp_path / "broker", password_file=passwd) as broker, EngineSlave() as slave:
        slave.set("hr", 0, 42)
        sub = Subscriber(broker.port, topics=("plant/#",), username=user, password=password)
        try:
            status, _, _ = run_init(init_ns, [
                ("DRAVINK_ENABLE", 1), ("DRAVINK_LOG_EN", 1),
                ("DRAVINK_MQTT_ADDR", "127.0.0.1"), ("DRAVINK_MQTT_PORT", broker.port),
                ("DRAVINK_MQTT_KEEPALIVE", 60), ("DRAVINK_CLIENT_ID", "gw-long"),
                ("DRAVINK_MQTT_ANONY", 0), ("DRAVINK_MQTT_USR", user),
                ("DRAVINK_MQTT_PWD", password), ("DRAVINK_MB_TIMEOUT", 1000),
                ("DRAVINK_CSV", b64(f"plant/t,v,127.0.0.1,{slave.port},1,3,1,1,Integer,None,"
                                    "no,Integer,1,0,200,no\n")),
            ])
            assert status == 0
            ini = init_ns.host_tmp("dravink/config").read_text()
            assert f"mqtt_password={password}\n" in ini
            init_ns.wait_daemon()
            assert wait_until(lambda: any(m[0] == "plant/t" for m in sub.snapshot()), 30), \
                init_ns.log_text()[-3000:]
            assert "as gw-long (p2, c1, k60, u'gw')" in broker.log_text()
        finally:
            sub.close()


def test_lost_broker_is_logged_with_its_real_reason(ns, broker):
    start_daemon(ns, broker_settings(broker))
    ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
    broker.stop()
    line = ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\) \[7\]")[0]
    assert line.endswith("[7][Unknown reason][Connection Accepted.][The connection was lost.]"), line
    assert "unknown reason" not in ns.log_text()


def test_16_mib_direct_method_request_is_refused_for_its_size(ns, broker):
    start_daemon(ns, broker_settings(
        broker, direct_method_enable=1, mqtt_qos=1, direct_method_topic1='"m/POST/#"',
        direct_method_resp_fail1=base64.b64encode(b"no").decode()))
    ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:")
    publish(broker.port, "m/POST/x/?$rid=1", b"a" * (16 * 1024 * 1024))
    ns.wait_for_log(r"\[mqtt\] message of 16777216 bytes on topic 'm/POST/x/\?\$rid=1' refused: "
                    r"larger than the \d+ bytes any inbound feature takes$", timeout=20)
    assert not log_lines(ns, r"queue full")
