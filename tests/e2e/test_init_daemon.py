"""dravink-init starts the real daemon: values from a pymodbus slave reach a
broker that wants a password holding "#" and ";", or one of 1500 characters
(longer than the INI line buffer that cuts other values)."""

import json

import pytest

from dravink_harness import Broker, Subscriber, make_password_file, wait_until
from init_e2e import b64, init_ns, run_init  # noqa: F401
from pymodbus_engine_slave import EngineSlave

USER = "gw"
PASSWORD = "pa;ss#word"


def csv_line(port):
    return f"plant/tank,level,127.0.0.1,{port},1,3,1,1,Integer,None,no,Integer,1,0,200,no\n"


@pytest.mark.parametrize("password", [PASSWORD, "Pw" + "x7" * 749], ids=["quoted", "1500"])
def test_init_starts_a_daemon_that_publishes_through_a_password_broker(tmp_path, init_ns,
                                                                        password):
    passwd = make_password_file(tmp_path, USER, password)
    with Broker(tmp_path / "broker", password_file=passwd) as broker, EngineSlave() as slave:
        slave.set("hr", 0, 1234)
        sub = Subscriber(broker.port, topics=("plant/#",), username=USER, password=password)
        try:
            status, _, _ = run_init(init_ns, [
                ("DRAVINK_ENABLE", 1), ("DRAVINK_LOG_EN", 1),
                ("DRAVINK_MQTT_ADDR", "127.0.0.1"), ("DRAVINK_MQTT_PORT", broker.port),
                ("DRAVINK_MQTT_KEEPALIVE", 60), ("DRAVINK_MQTT_QOS", 1),
                ("DRAVINK_CLIENT_ID", "gw-e2e"), ("DRAVINK_MQTT_ANONY", 0),
                ("DRAVINK_MQTT_USR", USER), ("DRAVINK_MQTT_PWD", password),
                ("DRAVINK_MB_TIMEOUT", 1000),
                ("DRAVINK_TOPIC_EN", 1), ("DRAVINK_TOPIC_VALUE", "topic"),
                ("DRAVINK_NAME_VALUE", "name"), ("DRAVINK_VALUE_VALUE", "value"),
                ("DRAVINK_CSV", b64(csv_line(slave.port))),
            ])
            assert status == 0
            init_ns.wait_daemon()

            def values():
                return [json.loads(m[1]) for m in sub.snapshot() if m[0] == "plant/tank"]

            # The engine waits its default 5 s before the first poll.
            assert wait_until(values, 30), init_ns.log_text()[-3000:]
            first = values()[0]
            assert (first["topic"], first["name"], first["value"]) == ("plant/tank", "level", 1234)
            # Accepted with the whole password, not the "pa" an unquoted line would give.
            assert "as gw-e2e (p2, c1, k60, u'gw')" in broker.log_text()

            slave.set("hr", 0, 77)
            assert wait_until(lambda: any(v["value"] == 77 for v in values()), 10)
        finally:
            sub.close()
