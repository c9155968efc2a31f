#!/usr/bin/env bash
# The gateway at work: a local mosquitto broker, the bundled Modbus TCP
# simulator (examples/simulator.py) and dravink on the example files. The JSON
# messages arriving at the broker are printed; Ctrl-C stops everything.
# Installs and builds first (Debian 12, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build

work=$(mktemp -d /tmp/dravink-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; echo "demo: nothing on port $1" >&2; exit 1; }

mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n' "$mqtt_port" > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" & pids+=($!)
wait_port "$mqtt_port"

/usr/bin/python3 examples/simulator.py 5020 2>"$work/simulator.log" & pids+=($!)
wait_port 5020

# The daemon's own paths, as dravink-init would lay them out on the router.
mkdir -p /tmp/dravink/etc
cp examples/config.csv /tmp/dravink/etc/config.csv
sed "s/^mqtt_port=.*/mqtt_port=$mqtt_port/" examples/dravink.ini > /tmp/dravink/config

echo "demo: broker on 127.0.0.1:$mqtt_port, simulator on 127.0.0.1:5020; messages follow (Ctrl-C stops)"
mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -v -t 'dravink/#' & pids+=($!)
build/bin/dravink -c /tmp/dravink/config -l >"$work/dravink.out" 2>"$work/dravink.err" & pids+=($!)
wait "${pids[-1]}"
