"""Credentials the configuration gives are sent or nothing is: a user name
the MQTT library refuses (a tab in it) blocks the client, said once, instead
of a connection without any (dravink-init's long password:
test_init_daemon.py). And the lines that name why something did not reach its
end: a lost broker, a 16 MiB direct-method request."""

import base64

from dravink_harness import publish
from dravink_daemon import broker_settings, client_lines, log_lines, start_daemon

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
