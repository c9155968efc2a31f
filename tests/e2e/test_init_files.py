"""dravink-init turns the router's settings into the daemon's files and
starts the daemon: a full settings file byte for byte, then the edge cases."""

from pathlib import Path

import pytest

from init_e2e import (INI, LAUNCH, SHARED_MODE, b64, init_ns, mode, run_init,  # noqa: F401
                      tmp_bytes)

CSV = "t/a,speed,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,no\n"
CA = "-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n"
CERT = "-----BEGIN CERTIFICATE-----\nLOCAL\n-----END CERTIFICATE-----\n"
KEY = "-----BEGIN PRIVATE KEY-----\nSECRET\n-----END PRIVATE KEY-----\n"
SCRIPT = "#!/bin/sh\necho rebooting\n"
TEMPLATE = b64('{"v":"%s"}')

FULL = [
    ("DRAVINK_ENABLE", 1),
    ("DRAVINK_LOG_EN", 1),
    ("DRAVINK_MQTT_ADDR", '"broker.example"'),
    ("dravink_mqtt_port", 8883),  # keys ignore case
    ("DRAVINK_MQTT_KEEPALIVE ", 99),  # a blank before "=": another key
    ("DRAVINK_MQTT_KEEPALIVE", 30),
    ("DRAVINK_MQTT_QOS", 1),
    ("DRAVINK_MQTT_QOS", 2),  # the first line wins
    ("DRAVINK_MQTT_RETAIN", 1),
    ("DRAVINK_CLIENT_ID", "gw-7"),
    ("DRAVINK_MQTT_ANONY", 0),
    ("DRAVINK_MQTT_SASGEN", 0),
    ("DRAVINK_MQTT_USR", "user"),
    ("DRAVINK_MQTT_PWD", '"pa;ss#word"'),
    ("DRAVINK_MQTT_TLS", 2),
    ("DRAVINK_MB_TIMEOUT", 500),
    ("DRAVINK_MB_POLL", 1000),
    ("DRAVINK_MQTT_PUB_TOPIC", "pub"),
    ("DRAVINK_MQTT_SUB_TOPIC", "sub"),
    ("DRAVINK_CSV", b64(CSV)),
    ("DRAVINK_CA", b64(CA)),
    ("DRAVINK_LOCALCERT", f'"{b64(CERT)}"'),
    ("DRAVINK_LOCALKEY", b64(KEY)),
    ("DRAVINK_TOPIC_EN", 1), ("DRAVINK_TOPIC_VALUE", "topic"),
    ("DRAVINK_NAME_EN", 1), ("DRAVINK_NAME_VALUE", "name"),
    ("DRAVINK_VALUE_EN", 1), ("DRAVINK_VALUE_VALUE", "value"),
    ("DRAVINK_TIME_EN", 1), ("DRAVINK_TIME_VALUE", "ts"),
    ("DRAVINK_IP_EN", 0), ("DRAVINK_IP_VALUE", "ip"),
    ("DRAVINK_PORT_EN", 1), ("DRAVINK_PORT_VALUE", "port"),
    ("DRAVINK_ID_EN", 1), ("DRAVINK_ID_VALUE", "id"),
    ("DRAVINK_FC_EN", 0), ("DRAVINK_FC_VALUE", "fc"),
    ("DRAVINK_ADDRESS_EN", 1), ("DRAVINK_ADDRESS_VALUE", "addr"),
    ("DRAVINK_DATA_LEN_EN", 1), ("DRAVINK_DATA_LEN_VALUE", "len"),
    ("DRAVINK_CUSTOM_EN", 1), ("DRAVINK_CUSTOM_VALUE", "site"),
    ("DRAVINK_CUSTOM2_EN", 1), ("DRAVINK_CUSTOM2_VALUE", "line 2"),
    ("DRAVINK_CUSTOM10_EN", 1), ("DRAVINK_CUSTOM10_VALUE", "x;y"),
    ("DRAVINK_MSG_EN", 1),
    ("DRAVINK_MSG_NAME1", "m1"), ("DRAVINK_MSG_RULE1", 2), ("DRAVINK_MSG_PUB_INTVL1", 5000),
    ("DRAVINK_MSG_TOPIC1", "cust/a;b"), ("DRAVINK_MSG_CONTENT1", TEMPLATE),
    ("DRAVINK_PORT1_BAUDRATE", 19200), ("DRAVINK_PORT1_DATABITS", 8),
    ("DRAVINK_PORT1_PARITY", "E"), ("DRAVINK_PORT1_STOPBITS", 1),
    ("DRAVINK_PORT2_BAUDRATE", 9600), ("DRAVINK_PORT2_DATABITS", 7),
    ("DRAVINK_PORT2_PARITY", "O"), ("DRAVINK_PORT2_STOPBITS", 2),
    ("DRAVINK_UPORT_BAUDRATE", 115200), ("DRAVINK_UPORT_DATABITS", 8),
    ("DRAVINK_UPORT_PARITY", "N"), ("DRAVINK_UPORT_STOPBITS", 1),
    ("DRAVINK_DIRECTMETHOD_EN", 1),
    ("DRAVINK_DIRECTMETHOD_TOPIC3", "dm/reboot"),
    ("DRAVINK_DIRECTMETHOD_RESP_OK3", b64("done")),
    ("DRAVINK_DIRECTMETHOD_RESP_FAIL3", b64("failed")),
    ("DRAVINK_DIRECTMETHOD_SCRIPT3", b64(SCRIPT)),
]


def full_ini():
    lines = [
        "[CFG_INFO]", "# files", "csv_file=/tmp/dravink/etc/config.csv",
        "map_file=/tmp/dravink/dravink_map.txt", "ex_map_file=/tmp/dravink/ex_dravink_map.txt",
        "#mqtt", "mqtt_host=broker.example", "mqtt_port=8883", "mqtt_keepalive=30", "mqtt_qos=1",
        "mqtt_retain=1", "mqtt_clientid=gw-7", "mqtt_anonymous=0", "mqtt_username=user",
        'mqtt_password="pa;ss#word"', "mqtt_ssltls=2", "mqtt_cafile=/tmp/dravink/etc/ca.crt",
        "mqtt_localcert=/tmp/dravink/etc/local.crt", "mqtt_localkey=/tmp/dravink/etc/local.key",
        "mb_interval=1000", "mb_timeout=500",
        "json_msg_time_enable=1", "json_msg_time=ts", "json_msg_ip_enable=0", "json_msg_ip=ip",
        "json_msg_port_enable=1", "json_msg_port=port", "json_msg_id_enable=1", "json_msg_id=id",
        "json_msg_fc_enable=0", "json_msg_fc=fc", "json_msg_addr_enable=1", "json_msg_addr=addr",
        "json_msg_datelen_enable=1", "json_msg_datelen=len", "json_msg_topic_enable=1",
        "json_msg_topic=topic", "json_msg_name=name", "json_msg_value=value",
        "json_msg_custom_enable=1", "json_msg_custom=site",
        "json_msg_custom2_enable=1", "json_msg_custom2=line 2",
    ]
    for n in range(3, 10):
        lines += [f"json_msg_custom{n}_enable=0", f"json_msg_custom{n}="]
    lines += ["json_msg_custom10_enable=1", 'json_msg_custom10="x;y"', "direct_method_enable=1"]
    for n in range(1, 11):
        if n == 3:
            lines += ['direct_method_topic3="dm/reboot"',
                      f'direct_method_resp_ok3="{b64("done")}"',
                      f'direct_method_resp_fail3="{b64("failed")}"']
        else:
            lines += [f'direct_method_topic{n}=""', f'direct_method_resp_ok{n}=""',
                      f'direct_method_resp_fail{n}=""']
    lines += ["log=1", "cust_msg_enable=1"]
    lines += ["cust_msg_name1=m1", "cust_msg_rule1=2", "cust_msg_pub_intvl1=5000",
              'cust_msg_topic1="cust/a;b"', f'cust_msg_content1="{TEMPLATE}"']
    for n in range(2, 11):
        lines += [f"cust_msg_name{n}=", f"cust_msg_rule{n}=0", f"cust_msg_pub_intvl{n}=0",
                  f'cust_msg_topic{n}=""', f'cust_msg_content{n}=""']
    for n, (baud, bits, parity, stop) in enumerate(
            [(19200, 8, "E", 1), (9600, 7, "O", 2), (115200, 8, "N", 1)], 1):
        lines += [f"ser_port{n}_baudrate={baud}", f"ser_port{n}_databits={bits}",
                  f"ser_port{n}_parity={parity}", f"ser_port{n}_stopbits={stop}"]
    return "".join(line + "\n" for line in lines).encode()


def test_full_settings_become_the_daemons_files(init_ns):
    run = init_ns
    # Left from an earlier start: stale files in etc/, scripts, the INI file.
    run.write_tmp("dravink/etc/old.csv", "old")
    run.write_tmp("dravink/etc/README", "no dot: kept")
    run.write_tmp("dravink/script-5.sh", "old script")
    run.write_tmp("dravink/config", "[CFG_INFO]\nold=1\n")

    status, _, _ = run_init(run, FULL)
    assert status == 0

    assert tmp_bytes(run, INI) == full_ini()
    assert tmp_bytes(run, "dravink/etc/config.csv") == CSV.encode()
    assert tmp_bytes(run, "dravink/etc/ca.crt") == CA.encode()
    assert tmp_bytes(run, "dravink/etc/local.crt") == CERT.encode()
    assert tmp_bytes(run, "dravink/etc/local.key") == KEY.encode()
    assert tmp_bytes(run, "dravink/script-3.sh") == SCRIPT.encode()
    assert sorted(p.name for p in run.host_tmp("dravink/etc").iterdir()) == \
        ["README", "ca.crt", "config.csv", "local.crt", "local.key"]
    assert sorted(p.name for p in run.host_tmp("dravink").glob("*.sh")) == ["script-3.sh"]

    # The password and the key are for the owner only; the script only runs for him.
    assert mode(run, INI) == 0o600
    assert mode(run, "dravink/etc/local.key") == 0o600
    assert mode(run, "dravink/script-3.sh") == 0o700
    for name in ("config.csv", "ca.crt", "local.crt"):
        assert mode(run, f"dravink/etc/{name}") == SHARED_MODE

    assert run.log_text().startswith(LAUNCH)
    assert len(run.wait_daemon()) == 1


def base_settings(**more):
    pairs = {"DRAVINK_ENABLE": 1, "DRAVINK_LOG_EN": 0, "DRAVINK_MQTT_ADDR": "127.0.0.1",
             "DRAVINK_MQTT_PORT": 1, "DRAVINK_CSV": b64(CSV)}
    pairs.update(more)
    return list(pairs.items())


def ini_lines(run):
    return tmp_bytes(run, INI).decode().splitlines(keepends=True)


def test_long_certificate_is_dropped_but_the_csv_is_not(init_ns):
    # Both values far longer than the 16384-byte line buffer of the short reader.
    ca = ("-----BEGIN CERTIFICATE-----\n" + "C" * 30000 + "\n").encode()
    csv = ("".join(f"t/{i},v,127.0.0.1,502,1,3,{i},1,Integer,None,no,Integer,1,0,1000,no\n"
                   for i in range(400))).encode()
    settings = base_settings(DRAVINK_CA=b64(ca), DRAVINK_CSV=b64(csv), DRAVINK_MQTT_TLS=1)
    status, _, _ = run_init(init_ns, settings)
    assert tmp_bytes(init_ns, "dravink/etc/config.csv") == csv
    # The line "DRAVINK_CA=..." does not fit: it is not read at all, and
    # without its CA file TLS mode 1 starts nothing.
    line = [k for k, _ in settings].index("DRAVINK_CA") + 1
    assert init_ns.log_text() == (f"Line {line} of the settings is longer than 16383 bytes: its "
                                  "DRAVINK_CA is not read\n"
                                  "Can't find CA Certificate file in Morvane\n")
    assert not init_ns.host_tmp("dravink/etc/ca.crt").exists()
    assert status == 255


def test_disabled_keeps_the_old_ini_and_starts_nothing(init_ns):
    init_ns.write_tmp("dravink/config", "[CFG_INFO]\nold=1\n")
    status, _, _ = run_init(init_ns, base_settings(DRAVINK_ENABLE=0))
    assert status == 1
    assert init_ns.log_text() == "dravink is disabled.\n"
    assert tmp_bytes(init_ns, INI) == b"[CFG_INFO]\nold=1\n"
    assert tmp_bytes(init_ns, "dravink/etc/config.csv") == CSV.encode()
    assert init_ns.processes() == []


@pytest.mark.parametrize("name,more,message,ini_written", [
    ("no csv", {"DRAVINK_CSV": ""}, "Can't find CSV config file in Morvane\n", False),
    ("no csv while disabled", {"DRAVINK_CSV": "", "DRAVINK_ENABLE": 0},
     "Can't find CSV config file in Morvane\n", False),
    ("tls 1 without ca", {"DRAVINK_MQTT_TLS": 1}, "Can't find CA Certificate file in Morvane\n",
     True),
    ("tls 2 without cert", {"DRAVINK_MQTT_TLS": 2, "DRAVINK_LOCALKEY": b64(KEY)},
     "Can't find Local Certificate file in Morvane\n", True),
    ("tls 2 without key", {"DRAVINK_MQTT_TLS": 2, "DRAVINK_LOCALCERT": b64(CERT)},
     "Can't Local Private Key file in Morvane\n", True),
])
def test_missing_files_fail(init_ns, name, more, message, ini_written):
    init_ns.write_tmp("dravink/dravink_map.txt", "listing")
    init_ns.write_tmp("dravink/ex_dravink_map.txt", "listing")
    init_ns.write_tmp("dravink/config", "old")
    status, _, _ = run_init(init_ns, base_settings(**more))
    assert status == 255
    assert init_ns.log_text() == message
    assert not init_ns.host_tmp("dravink/dravink_map.txt").exists()
    assert not init_ns.host_tmp("dravink/ex_dravink_map.txt").exists()
    ini = tmp_bytes(init_ns, INI)
    if ini_written:
        # The new INI file is complete, its last line that of port 3.
        assert ini.startswith(b"[CFG_INFO]\n# files\n") and ini.endswith(b"ser_port3_stopbits=0\n")
        assert b"mqtt_cafile=\n" in ini
    else:
        assert ini == b"old"
    assert init_ns.processes() == []


def test_tls_2_without_ca_starts(init_ns):
    status, _, _ = run_init(init_ns, base_settings(
        DRAVINK_MQTT_TLS=2, DRAVINK_LOCALCERT=b64(CERT), DRAVINK_LOCALKEY=b64(KEY)))
    assert status == 0
    lines = ini_lines(init_ns)
    at = lines.index("mqtt_ssltls=2\n")
    assert lines[at:at + 4] == ["mqtt_ssltls=2\n", "mqtt_cafile=\n",
                                "mqtt_localcert=/tmp/dravink/etc/local.crt\n",
                                "mqtt_localkey=/tmp/dravink/etc/local.key\n"]
    assert not init_ns.host_tmp("dravink/etc/ca.crt").exists()
    init_ns.wait_daemon()


def test_the_example_settings_file_is_accepted(init_ns):
    example = (Path(__file__).resolve().parents[2] / "examples" / "settings.example").read_bytes()
    status, _, _ = run_init(init_ns, example)
    assert status == 0
    ini = tmp_bytes(init_ns, INI).decode()
    assert 'mqtt_password="s3cret;#1"\n' in ini
    assert tmp_bytes(init_ns, "dravink/etc/config.csv").startswith(b"dravink/demo/boiler,")
    assert tmp_bytes(init_ns, "dravink/script-1.sh").startswith(b"#!/bin/sh\n")
    init_ns.wait_daemon()
