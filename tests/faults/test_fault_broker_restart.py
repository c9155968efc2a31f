"""The broker killed and restarted, round after round, while 100 entries poll
every 100 ms and writes arrive at QoS 1. Each round: the daemon notices,
reconnects within its 10-second policy once the broker is back, subscribes
again, and then takes a burst of writes that the broker acknowledged to
their publisher; the broker is killed right after the last acknowledgement.
Every acknowledged write reaches the slave exactly once, nothing else does,
and polling never stops, broker or not."""

import signal
import threading
import time

from campaign import Figures, rounds, wait_logged_since
from dravink_harness import Broker, Subscriber, free_port, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from fault_slave import TcpFaultSlave

ENTRIES = 100
LOUD = 10  # entries published on every read; the rest only on change
WRITES_PER_ROUND = 50
WRITE_ADDRESS = 1000  # 0-based, as the slave records it
RECONNECT_POLICY_S = 10


class PollWatch:
    """Samples the slave's read count; the longest stretch without a read."""

    def __init__(self, slave):
        self.slave = slave
        self.longest = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        last_count, last_change = len(self.slave.reads()), time.monotonic()
        while not self._stop.wait(0.05):
            count, now = len(self.slave.reads()), time.monotonic()
            if count != last_count:
                last_count, last_change = count, now
            self.longest = max(self.longest, now - last_change)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.longest


def publish_acknowledged(port, first, count):
    """Publishes writes first .. first + count - 1 at QoS 1 through one
    client; returns the values whose publication the broker acknowledged."""
    import paho.mqtt.client as mqtt

    connected = threading.Event()
    client = mqtt.Client()
    client.on_connect = lambda c, u, f, rc: connected.set()
    client.connect("127.0.0.1", port)
    client.loop_start()
    try:
        assert connected.wait(scaled(10)), "publisher did not connect"
        infos = [(n, client.publish("b/w", f'{{"name":"w","value":{n}}}', qos=1))
                 for n in range(first, first + count)]
        acked = []
        for n, info in infos:
            info.wait_for_publish(scaled(10))
            if info.is_published():
                acked.append(n)
        return acked
    finally:
        client.loop_stop()
        client.disconnect()


def test_broker_restarts_lose_and_repeat_no_acknowledged_write(ns, tmp_path):
    n_rounds = rounds(3)
    port = free_port()
    broker = Broker(tmp_path / "broker", port=port).start()
    with TcpFaultSlave() as slave:
        for i in range(ENTRIES):
            slave.set(i, 1000 + i)
        csv = [mapping_line(f"b/{i}", f"v{i}", slave.port, 3, i + 1, poll=100,
                            on_change="no" if i < LOUD else "yes") for i in range(ENTRIES)]
        csv.append(mapping_line("b/w", "w", slave.port, 6, WRITE_ADDRESS + 1, poll=100))
        sub = Subscriber(port, topics=("b/0",))
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1,
                                         mqtt_clientid="dravink-campaign"), csv)
        ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:", timeout=20)
        assert wait_until(lambda: len(values(sub, "b/0")) >= 5, 20)
        sub.close()
        figures = Figures("broker_restart", ns.proc.pid, ns.host_tmp("dravink/dravink.log"))
        watch = PollWatch(slave)

        acked, reconnect_s = [], []
        try:
            for r in range(n_rounds):
                round_acked = publish_acknowledged(port, 1 + r * WRITES_PER_ROUND,
                                                   WRITES_PER_ROUND)
                acked += round_acked
                # The broker keeps nothing across a kill: a write it has
                # acknowledged but not yet passed on is its loss, not the
                # daemon's. Killed once the daemon has the round's last
                # write, with the writes before it possibly still on their
                # way to the slave.
                if round_acked:
                    ns.wait_for_log(rf"\[mqtt\] recv: w={round_acked[-1]},", timeout=scaled(20))
                killed = time.time()
                broker.proc.signal(signal.SIGKILL)
                broker.stop()
                wait_logged_since(ns, r"\[mqtt\] loop, ", killed, 20)
                back = time.time()
                broker.start()
                connected = wait_logged_since(ns, r"\[mqtt\] connected\. ", back,
                                              RECONNECT_POLICY_S + 10)
                reconnect_s.append(round(connected - back, 1))
                wait_logged_since(ns, r"\[mqtt\] subscribe_cb\(\), mid:", back, 20)
            acked += publish_acknowledged(port, 1 + n_rounds * WRITES_PER_ROUND, WRITES_PER_ROUND)

            def received():
                return [v[0] for fc, a, v in slave.writes() if a == WRITE_ADDRESS]

            wait_until(lambda: set(acked) <= set(received()), 30)
            got = received()
        finally:
            longest_gap = watch.stop()
            broker.stop()
        result = figures.finish(rounds=n_rounds, reconnections=len(reconnect_s),
                                reconnect_s_max=max(reconnect_s, default=0),
                                writes_acked=len(acked), writes_on_slave=len(got),
                                writes_duplicated=len(got) - len(set(got)),
                                poll_gap_s_max=round(longest_gap, 2))

        assert len(reconnect_s) == n_rounds
        assert max(reconnect_s) <= scaled(RECONNECT_POLICY_S + 2), reconnect_s
        missing = sorted(set(acked) - set(got))
        assert not missing, f"acknowledged writes that never reached the slave: {missing}"
        assert len(got) == len(set(got)), "a write reached the slave twice"
        assert set(got) <= set(range(1, 1 + (n_rounds + 1) * WRITES_PER_ROUND))
        assert longest_gap < scaled(2), f"polling stood still for {longest_gap:.1f} s"
        assert result["fds_after"] <= result["fds_before"] + 2, result
