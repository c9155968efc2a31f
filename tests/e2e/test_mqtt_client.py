"""The MQTT client against Debian's broker: start-up lines, the subscription list
on the wire, received messages and the connection-state file."""

import re
import time

from dravink_harness import publish
from dravink_daemon import broker_settings, client_lines, start_daemon, state, mapping_line


def subscribed_topics(broker):
    """(topic, QoS) in the order the broker received the subscriptions."""
    return [(m.group(1), int(m.group(2)))
            for m in re.finditer(r"^\d+: \t(.*) \(QoS (\d)\)$", broker.log_text(), re.M)]


def test_listed_topics_are_subscribed_once_and_messages_reach_the_callback(ns, broker):
    csv = [
        "topic,name,device,port,slave,fc,address,length,type,order,swap,mqtt,mul,off",
        mapping_line("w/b", "speed", fc=6),
        mapping_line("r/a", "speed", fc=3),
        mapping_line("w/a", "speed", fc=5),
        mapping_line("w/b", "other", fc=16),
        mapping_line("plant/#", "speed", fc=6),
        mapping_line("W/A", "speed", fc=15),
        mapping_line("r/b", "speed", fc=4),
    ]
    start_daemon(ns, broker_settings(broker, mqtt_clientid="dravink-e2e", mqtt_qos=1,
                                     mqtt_username="ghost", mqtt_password="ghostpw"), csv)
    ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:\d+, qos_count:1$", count=4)
    port = broker.port

    assert subscribed_topics(broker) == [("w/b", 1), ("w/a", 1), ("plant/#", 1), ("W/A", 1)]
    # Anonymous is the default: the configured user name is not sent.
    assert len(client_lines(broker)) == 1
    assert client_lines(broker)[0].endswith("as dravink-e2e (p2, c1, k60).")

    log = ns.log_text()
    assert f"[cfg] mqtt broker host=127.0.0.1, port={port}, security=true, tls=false" in log
    assert f"[mqtt] try to connecting. 127.0.0.1:{port}" in log
    assert "[mqtt] connected. (1) [0][Success][Connection Accepted.][No error.]" in log
    assert "Unable to connect" not in log and "[mqtt] loop," not in log
    assert re.search(r"\[mqtt\] subscribe_cb\(\), connect:1, msgs:0, disconnected:0, "
                     r"subscribed:4$", log, re.M)
    # The library's debug lines are counted; nothing else of its output is logged.
    debug = re.findall(r"\[mqtt\] connect:\d+, published:\d+, loged:(\d+), level:(\d+), str:(.*)",
                       log)
    assert debug and all(level == "16" for _, level, _ in debug)
    assert [int(n) for n, _, _ in debug] == list(range(1, len(debug) + 1))
    assert any(text == "Client dravink-e2e sending CONNECT" for _, _, text in debug)

    code, when, text = state(ns)
    assert (code, text) == (0, "No error.")
    assert abs(when - time.time()) < 60

    publish(port, "w/b", '{"name":"speed","value":12}')
    ns.wait_for_log(r"\[mqtt\] got message '\{\"name\":\"speed\",\"value\":12\}' for topic 'w/b'$")
    publish(port, "plant/line 2", "hi")  # through the wildcard: not a listed topic itself
    ns.wait_for_log(r"\[mqtt\] \(Other\) got message 'hi' for topic 'plant/line 2'$")
    publish(port, "W/A", "")
    ns.wait_for_log(r"\[mqtt\] got message '' for topic 'W/A'$")
    publish(port, "r/a", "not subscribed")
    publish(port, "w/a", "last")
    ns.wait_for_log(r"\[mqtt\] got message 'last' for topic 'w/a'$")
    assert "not subscribed" not in ns.log_text()
    assert ns.running()


def test_custom_message_mode_lists_inbound_templates_and_direct_methods(ns, broker):
    settings = broker_settings(
        broker, cust_msg_enable=1, direct_method_enable=1,
        cust_msg_rule1=3, cust_msg_topic1="in/1", cust_msg_rule2=1, cust_msg_topic2="out/2",
        cust_msg_rule3=3, cust_msg_topic3="in/3", cust_msg_rule4=3, cust_msg_topic4="in/1",
        direct_method_topic1="dm/1", direct_method_topic2="in/3", direct_method_topic3="dm/3")
    start_daemon(ns, settings, [mapping_line("w/b", "speed", fc=6)])
    ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), .*subscribed:4$")
    assert [t for t, _ in subscribed_topics(broker)] == ["in/1", "in/3", "dm/1", "dm/3"]
    assert ns.running()


def test_without_a_host_nothing_connects_and_the_loop_keeps_running(ns):
    start_daemon(ns, {"mqtt_port": 1})
    line = ns.wait_for_log(r"\[mqtt\] loop, ")[0]
    assert line.endswith("[mqtt] loop, The client is not currently connected.")
    log = ns.log_text()
    assert "[cfg] mqtt broker host=(null), port=1, security=true, tls=false" in log
    assert "try to connecting" not in log and "Unable to connect" not in log
    # "Not connected" is the code the state starts from: nothing to record.
    assert state(ns) is None
    assert ns.running()
