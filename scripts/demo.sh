#!/usr/bin/env bash
# The gateway at work: a broker of its own, the bundled Modbus TCP simulator
# (examples/simulator.py) and dravink on the example files; the messages
# arriving at the broker are printed, and on a terminal the ready-to-paste
# commands again after each screenful of them. Ctrl-C stops everything; the
# last line says what stopped the demo (Ctrl-C, the daemon or the subscriber
# ending, a command that failed).
#
# Installs what it needs and builds the programs only (Debian 12, as root).
# Apart from the packages nothing of the host is changed: the broker and the
# simulator listen on free loopback ports; the daemon runs in a private mount
# namespace whose /tmp and /opt/dravink are folders of the demo's own
# directory, so its fixed paths (/tmp/dravink/..., /tmp/dravink_zlog.conf)
# never reach the host's /tmp. The directory is removed when the demo ends,
# however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s.%N)
say() { echo "demo: $*" >&2; }
elapsed() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

[ "$(id -u)" = 0 ] || { say "run me as root (apt-get, and unshare for the daemon's own /tmp)"; exit 1; }
# Optimised as usual but without debug information, which saves a fifth of the
# compile time before the first message.
scripts/setup.sh --demo build-demo -DDRAVINK_TESTS=OFF -DDRAVINK_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
say "packages and build ready $(elapsed) s after the start"

work=$(mktemp -d "${TMPDIR:-/tmp}/dravink-demo.XXXXXX")
pids=()
# How the demo ended, said last: set where it ends (an interrupt, a program
# that stopped); otherwise the exit status of what failed.
reason=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  local shown
  shown=$(cat "$work/shown" 2>/dev/null || echo 0)
  [ -n "$reason" ] || reason="a command that failed (exit status $status)"
  rm -rf "$work"
  # After the terminal's ^C, on a line of its own.
  [ "$reason" != Ctrl-C ] || echo >&2
  say "stopped by $reason, $(elapsed) s after the start, $shown messages shown; $work removed"
}
trap cleanup EXIT
trap 'reason="Ctrl-C"; exit 130' INT
trap 'reason="a TERM signal"; exit 143' TERM

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits until something listens on port; fails naming what and quoting its error file.
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  say "$2 did not start on port $1:"
  cat "$4" >&2
  exit 1
}

mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n' \
  "$mqtt_port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
pids+=($!)
wait_port "$mqtt_port" "the broker (mosquitto)" $! "$work/mosquitto.log"

modbus_port=$(free_port)
/usr/bin/python3 examples/simulator.py "$modbus_port" >"$work/simulator.log" 2>&1 &
pids+=($!)
wait_port "$modbus_port" "the Modbus simulator" $! "$work/simulator.log"

# The daemon's files where dravink-init puts them on the router: the
# configuration and the mapping file under /tmp/dravink, the program under
# /opt/dravink/bin.
mkdir -p "$work/tmp/dravink/etc" "$work/opt/bin"
cp build-demo/bin/dravink "$work/opt/bin/"
sed "s/,5020,/,$modbus_port,/" examples/config.csv >"$work/tmp/dravink/etc/config.csv"
sed "s/^mqtt_port=.*/mqtt_port=$mqtt_port/" examples/dravink.ini >"$work/tmp/dravink/config"
# /opt/dravink is bound before /tmp is covered: $work itself may lie under /tmp.
unshare -m sh -c '
  set -e
  mount --make-rprivate /
  mount -t tmpfs dravink-demo-opt /opt
  mkdir /opt/dravink
  mount --bind "$1/opt" /opt/dravink
  mount --bind "$1/tmp" /tmp
  cd /
  exec /opt/dravink/bin/dravink -c /tmp/dravink/config -l' sh "$work" \
  >"$work/dravink.out" 2>"$work/dravink.err" &
daemon=$!
pids+=($daemon)

sub="mosquitto_sub -h 127.0.0.1 -p $mqtt_port -v -t 'dravink/#'"
pub="mosquitto_pub -h 127.0.0.1 -p $mqtt_port -t dravink/demo/setpoint -m '{\"name\": \"setpoint\", \"value\": 60}'"
# On a terminal the commands come again each time the messages have filled
# the screen, so the latest copy is always in view; into a file or a pipe
# the messages go alone.
on_terminal=0
[ -t 1 ] && on_terminal=1
reminder() {
  cat >&2 <<EOF
demo: every message:      $sub
demo: write the setpoint: $pub
demo: the daemon's log:   tail -f $work/tmp/dravink/dravink.log      (Ctrl-C stops the demo)
EOF
}
cat >&2 <<EOF
demo: broker on 127.0.0.1:$mqtt_port, Modbus simulator on 127.0.0.1:$modbus_port.
demo: in another terminal, while this one runs:
  every message:        $sub
  write the setpoint:   $pub
      register 20 of the simulator becomes 60 and the boiler's temperature follows
      it within a few seconds; the next temperature messages read, for instance:
      dravink/demo/boiler {"time": "...", "topic": "dravink/demo/boiler", "name": "temperature", "value": 60, ...}
  the daemon's log:     tail -f $work/tmp/dravink/dravink.log
demo: everything lives in $work and goes when the demo stops. Ctrl-C stops it.
EOF
if [ "$on_terminal" = 1 ]; then
  say "messages follow (topic, then payload); these commands come again after each screenful."
else
  say "messages follow."
fi

# Every message, with the time the first one took from the start of the
# demo; the count kept for the last words.
show() {
  local n=0 line width rows used=0
  while IFS= read -r line; do
    n=$((n + 1))
    [ "$n" = 1 ] && say "first message $(elapsed) s after the demo started"
    if [ "$on_terminal" = 1 ]; then
      # Asked every time: the terminal may have been resized. One that does
      # not tell its size (0 0) counts as 80 by 24.
      read -r rows width < <(stty size 2>/dev/null </dev/tty || echo "24 80")
      [ "${width:-0}" -ge 20 ] || width=80
      [ "${rows:-0}" -ge 8 ] || rows=24
      # The rows this message takes, wrapped; the three of the commands and
      # one to spare stay on the screen.
      used=$((used + (${#line} + width - 1) / width))
      if [ $((used + 4)) -gt "$rows" ]; then
        reminder
        used=$(((${#line} + width - 1) / width))
      fi
    fi
    printf '%s\n' "$line"
    # Replaced whole, so that the last words never read half a number; the
    # directory goes first when the demo stops.
    { echo "$n" >"$work/shown.new" && mv -f "$work/shown.new" "$work/shown"; } 2>/dev/null || true
  done
}
mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -v -t 'dravink/#' > >(show) &
sub_pid=$!
pids+=("$sub_pid")

# Runs until Ctrl-C; a daemon that ends by itself ends the demo with its last
# words, and so does a subscriber that ends (the broker gone).
ended=""
status=0
wait -n -p ended "$daemon" "$sub_pid" || status=$?
if [ "$ended" = "$daemon" ]; then
  if [ "$status" -gt 128 ]; then
    reason="the daemon, which was ended by signal $((status - 128))"
  else
    reason="the daemon, which ended by itself (exit status $status)"
  fi
  say "the daemon stopped; the end of its output:"
  tail -n 20 "$work/dravink.err" >&2
  exit 1
fi
reason="the subscriber, which ended (exit status $status)"
say "the subscriber stopped; the end of the broker's log:"
tail -n 5 "$work/mosquitto.log" >&2
exit 1
