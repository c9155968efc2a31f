"""User name and password against a broker with a password file; the password
never shows anywhere the daemon writes."""

import pytest

from dravink_harness import Broker, make_password_file
from dravink_daemon import broker_settings, client_lines, log_time, start_daemon, state

USER = "gateway"
PASSWORD = "Pw-7f3Q9zK1"


@pytest.fixture
def auth_broker(tmp_path):
    passwd = make_password_file(tmp_path, USER, PASSWORD)
    with Broker(tmp_path / "auth-broker", password_file=passwd) as b:
        yield b


def assert_password_hidden(ns, password):
    for where, text in (("log", ns.log_text()), ("stdout", ns.stdout_text()),
                        ("stderr", ns.stderr_text())):
        assert password not in text, f"password shown on {where}"


def test_right_password_connects_without_showing_it(ns, auth_broker):
    start_daemon(ns, broker_settings(auth_broker, mqtt_anonymous=0, mqtt_username=USER,
                                     mqtt_password=PASSWORD))
    ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
    assert client_lines(auth_broker)[0].endswith(f"u'{USER}').")
    assert state(ns)[0] == 0
    assert "security=false" in ns.log_text()
    # The dump goes to stdout; it may say a password is set, never what it is.
    assert "mqtt password" in ns.stdout_text()
    assert_password_hidden(ns, PASSWORD)


def test_wrong_password_is_refused_and_retried_every_10_s(ns, auth_broker):
    wrong = "Wrong-9pXv2LmQ"
    start_daemon(ns, broker_settings(auth_broker, mqtt_anonymous=0, mqtt_username=USER,
                                     mqtt_password=wrong))
    first = ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[5\]")[0]
    assert first.endswith("[Connection Refused: not authorised.][The connection was refused.]")
    first_state = state(ns)
    assert first_state[0] == 5 and first_state[2] == "The connection was refused."

    second = ns.wait_for_log(r"\[mqtt\] connected\. \(\d+\) \[5\]", timeout=20, count=2)[1]
    assert 9.5 <= log_time(second) - log_time(first) < 15
    loops = ns.wait_for_log(r"\[mqtt\] loop, The connection was refused\.$", count=2)
    assert 9.5 <= log_time(loops[1]) - log_time(loops[0]) < 15
    # The same refusal again: the state file still shows the first one.
    assert state(ns) == first_state
    assert auth_broker.log_text().count("Sending CONNACK to 127.0.0.1 (0, 5)") == 2
    assert not client_lines(auth_broker)
    assert_password_hidden(ns, wrong)


@pytest.mark.parametrize("settings, message, sent_user", [
    ({"mqtt_username": USER}, "[mqtt] without password", True),
    ({"mqtt_username": USER, "mqtt_password": ""}, "[mqtt] without password", True),
    ({"mqtt_password": PASSWORD}, "[mqtt] username/password is invalid.", False),
    ({"mqtt_username": "", "mqtt_password": PASSWORD},
     "[mqtt] username/password is invalid.", False),
])
def test_incomplete_credentials(ns, broker, settings, message, sent_user):
    # This broker lets anyone in, so its log shows which user name arrived.
    start_daemon(ns, broker_settings(broker, mqtt_anonymous=0, **settings))
    ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
    assert message in ns.log_text()
    line = client_lines(broker)[0]
    assert line.endswith(f", u'{USER}').") if sent_user else "u'" not in line
    assert_password_hidden(ns, PASSWORD)
