"""A broker that is absent at start, appears, goes away and comes back: the
10-second back-off, resubscription, counters and connection-state changes."""

from dravink_harness import Broker, free_port, publish
from dravink_daemon import broker_settings, log_time, start_daemon, state, mapping_line


def test_connects_when_the_broker_appears_and_again_after_it_restarts(ns, tmp_path):
    broker = Broker(tmp_path / "broker", port=free_port())
    try:
        start_daemon(ns, broker_settings(broker), [mapping_line("w/b", "speed", fc=6)])
        port = broker.port
        ns.wait_for_log(rf"\[mqtt\] Unable to connect 127\.0\.0\.1:{port}\. Connection refused$")
        ns.wait_for_log(r"\[mqtt\] loop, The client is not currently connected\.$")
        assert state(ns)[0] == 4  # after the refused connect (14), the loop's failure

        broker.start()
        connected = ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]", timeout=15)[0]
        ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), connect:1, msgs:0, disconnected:0, "
                        r"subscribed:1$")
        first_up = state(ns)
        assert first_up[0] == 0 and first_up[2] == "No error."
        publish(port, "w/b", "one")
        ns.wait_for_log(r"\[mqtt\] got message 'one' for topic 'w/b'$")

        broker.stop()
        ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\) \[7\]")
        lost = ns.wait_for_log(r"\[mqtt\] loop, The connection was lost\.$")[0]
        assert state(ns)[0] == 7 and state(ns)[2] == "The connection was lost."
        broker.start()
        # The counters show the message and the first disconnect.
        again = ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), connect:2, msgs:1, "
                                r"disconnected:1, subscribed:2$", timeout=15)[0]
        assert 9.5 <= log_time(again) - log_time(lost) < 15
        assert state(ns)[0] == 0 and state(ns)[1] >= first_up[1]
        publish(port, "w/b", "two")
        ns.wait_for_log(r"\[mqtt\] got message 'two' for topic 'w/b'$")

        log = ns.log_text()
        assert log.count("Unable to connect") == 1
        loops = [line for line in log.splitlines() if "[mqtt] loop, " in line]
        assert all(b - a >= 9.5 for a, b in zip(map(log_time, loops), map(log_time, loops[1:])))
        assert log_time(connected) - log_time(loops[0]) < 21
        assert ns.running()
    finally:
        broker.stop()
