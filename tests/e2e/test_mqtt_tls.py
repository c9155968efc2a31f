"""TLS modes against Debian's broker with a test PKI: what connects, and that
nothing connects unverified or in the clear."""

import re

import pytest

from dravink_harness import Broker, DaemonRun, make_test_pki
from dravink_daemon import broker_settings, client_lines, log_time, start_daemon, state

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return make_test_pki(tmp_path_factory.mktemp("pki"))


def tls_broker(workdir, pki, mutual=False):
    return Broker(workdir, tls={"cafile": pki["ca"], "certfile": pki["server_crt"],
                                "keyfile": pki["server_key"], "require_certificate": mutual})


def install(ns, pki, **files):
    """Copies PKI files into the namespace's /tmp/dravink/etc/; returns their paths there."""
    paths = {}
    for name, key in files.items():
        ns.write_tmp(f"dravink/etc/{name}", pki[key].read_bytes())
        paths[name] = f"/tmp/dravink/etc/{name}"
    return paths


def test_server_check_with_the_right_ca_connects(ns, pki, tmp_path):
    with tls_broker(tmp_path / "broker", pki) as broker:
        files = install(ns, pki, **{"ca.crt": "ca"})
        start_daemon(ns, broker_settings(broker, mqtt_ssltls=1, mqtt_cafile=files["ca.crt"]))
        ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
        assert "tls=true" in ns.log_text()
        assert state(ns)[0] == 0
        assert len(client_lines(broker)) == 1


def test_mutual_auth_connects_with_the_client_certificate(ns, pki, tmp_path):
    with tls_broker(tmp_path / "broker", pki, mutual=True) as broker:
        files = install(ns, pki, **{"ca.crt": "ca", "local.crt": "client_crt",
                                    "local.key": "client_key"})
        start_daemon(ns, broker_settings(broker, mqtt_ssltls=2, mqtt_cafile=files["ca.crt"],
                                         mqtt_localcert=files["local.crt"],
                                         mqtt_localkey=files["local.key"]))
        ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
        assert "tls=mutual_auth" in ns.log_text()
        assert "invalid" not in ns.log_text()


def test_mutual_auth_without_ca_file_checks_against_the_system_bundle(pki, tmp_path):
    """With the test CA in the bundle the broker is trusted; with a bundle that
    lacks it the same settings never connect."""
    bundle = tmp_path / "bundle.crt"
    bundle.write_bytes(pki["other_ca"].read_bytes() + pki["ca"].read_bytes())
    other = tmp_path / "other-bundle.crt"
    other.write_bytes(pki["other_ca"].read_bytes())
    runs = {"test CA bundle": DaemonRun(tmp_path / "with", binds=[(bundle, BUNDLE)]),
            "other bundle": DaemonRun(tmp_path / "without", binds=[(other, BUNDLE)])}
    try:
        with tls_broker(tmp_path / "broker", pki, mutual=True) as broker:
            for run in runs.values():
                files = install(run, pki, **{"local.crt": "client_crt",
                                             "local.key": "client_key"})
                start_daemon(run, broker_settings(broker, mqtt_ssltls=2,
                                                  mqtt_localcert=files["local.crt"],
                                                  mqtt_localkey=files["local.key"]))
            runs["test CA bundle"].wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]")
            refused = runs["other bundle"]
            refused.wait_for_log(r"\[mqtt\] loop, ")
            for run in runs.values():
                assert "[mqtt] mosquitto_tls_set : missing CA." in run.log_text()
            assert "A TLS error occurred." in refused.log_text()
            assert "[mqtt] connected." not in refused.log_text()
            assert len(client_lines(broker)) == 1
    finally:
        for run in runs.values():
            run.stop()


# Settings that must never lead to a connection: (label, broker kind, settings
# with the files named as installed, files to install, log lines expected as
# patterns).
NEVER = [
    ("server certificate from another CA", "tls",
     {"mqtt_ssltls": 1, "mqtt_cafile": "/tmp/dravink/etc/ca.crt"}, {"ca.crt": "other_ca"},
     # The handshake fails in the first connect or, when it had to wait for the
     # broker, in the network loop.
     [r"\[mqtt\] (Unable to connect 127\.0\.0\.1:{port}\.|loop,) A TLS error occurred\."]),
    ("server check without CA file, plain broker", "plain",
     {"mqtt_ssltls": 1}, {},
     [r"\[mqtt\] cafile is invalid\."]),
    ("mutual without key", "mutual",
     {"mqtt_ssltls": 2, "mqtt_cafile": "/tmp/dravink/etc/ca.crt",
      "mqtt_localcert": "/tmp/dravink/etc/local.crt"}, {"ca.crt": "ca", "local.crt": "client_crt"},
     [r"\[mqtt\] local_key is invalid\."]),
    ("CA file that cannot be read", "plain",
     {"mqtt_ssltls": 1, "mqtt_cafile": "/tmp/dravink/etc/missing.crt"}, {}, []),
]


def test_unverified_or_incomplete_tls_never_connects(pki, tmp_path):
    """All cases run at once; each must keep failing every 10 s without a single
    CONNECT reaching its broker."""
    brokers, runs = {}, {}
    try:
        for kind in ("plain", "tls", "mutual"):
            workdir = tmp_path / f"broker-{kind}"
            brokers[kind] = (Broker(workdir) if kind == "plain"
                             else tls_broker(workdir, pki, mutual=kind == "mutual")).start()
        for i, (label, kind, settings, files, _) in enumerate(NEVER):
            run = runs[label] = DaemonRun(tmp_path / f"case{i}")
            install(run, pki, **files)
            start_daemon(run, broker_settings(brokers[kind], **settings))
        for label, kind, settings, _, expected in NEVER:
            run = runs[label]
            loops = run.wait_for_log(r"\[mqtt\] loop, ", timeout=20, count=2)
            assert 9.5 <= log_time(loops[1]) - log_time(loops[0]) < 15, label
            log = run.log_text()
            for pattern in expected:
                assert re.search(pattern.format(port=brokers[kind].port), log), label
            assert "[mqtt] connected." not in log, label
            if kind == "plain":
                # Blocked: not even a TCP connection, so nothing went out in the clear.
                assert "try to connecting" not in log, label
                assert all(line.endswith("[mqtt] loop, The client is not currently connected.")
                           for line in loops), label
        for kind, broker in brokers.items():
            assert not client_lines(broker), kind
        # Only the harness's port probe ever reached the plain broker.
        assert brokers["plain"].log_text().count("New connection from") == 1
    finally:
        for run in runs.values():
            run.stop()
        for broker in brokers.values():
            broker.stop()
