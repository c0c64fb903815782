#!/usr/bin/env bash
# Jobs the agent breaks, through the headless monitor against a small agent on 127.0.0.1 that
# resets some connections after taking them:
#   bad-job:   GOOD labels in two printer folders and one more, the oldest, that the agent resets
#              every time; runs SECONDS (90) and counts the bad job's attempts, the offline lines,
#              the log's lines, and how long the good ones took;
#   breaks-all: an agent that resets every job for SECONDS (60): connections a minute, outages,
#              how much the log grew;
#   restart:   the bad-job case stopped after 40 s and started again: attempts in the 20 s after.
# Figures print; nothing is asserted.
#
#   bash bench/failing-jobs.sh [--case bad-job|breaks-all|restart] [--seconds N] [--good N] [BUILD]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cases=(bad-job breaks-all restart)
seconds=
good=40
builds=()
while [ $# -gt 0 ]; do
  case $1 in
    --case) cases=("$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --good) good=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) builds+=("$1"); shift ;;
  esac
done
build=$(realpath -m "${builds[0]:-$root/build/default}")
program=$build/app/ZorvoClient
[ -x "$program" ] || { echo "failing-jobs: no ZorvoClient in $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-failing.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The agent: resets every connection whose message names MARKER (every one for "*"), reads the
# others to their end and closes; one line per connection in its log: "<time> ok|reset <name>".
agent() {
  python3 - "$@" <<'PY'
import socket, struct, sys, threading, time
port_file, log_file, marker = sys.argv[1], sys.argv[2], sys.argv[3].encode()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(64)
open(port_file, "w").write(str(server.getsockname()[1]))
log = open(log_file, "a", buffering=1)
lock = threading.Lock()
def serve(conn):
    head = b""
    conn.settimeout(30)
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            if len(head) < 4096:
                head += chunk
            if marker == b"*" or marker in head:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                name = head[8:head.find(b"\r\n", 8)].decode("latin-1")
                with lock:
                    log.write("%.3f reset %s\n" % (time.time(), name))
                conn.close()
                return
        name = head[8:head.find(b"\r\n", 8)].decode("latin-1") if head else "(probe)"
        with lock:
            log.write("%.3f ok %s\n" % (time.time(), name))
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    finally:
        conn.close()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
}

settings() {
  cat >"$1" <<EOF
{
  "server": { "host": "127.0.0.1", "port": $2 },
  "automaticSend": { "active": true, "monitoredFolder": "$3", "monitoredExtensions": ".etq" },
  "options": { "startWithWindows": false, "startMinimized": false }
}
EOF
}

# start_agent <dir> <marker>: sets port.
start_agent() {
  local dir=$1 marker=$2
  rm -f "$dir/port"
  agent "$dir/port" "$dir/agent.log" "$marker" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
  port=$(cat "$dir/port")
}

start_monitor() {
  "$program" --headless --config "$1" </dev/null >>"$2" 2>&1 &
  monitor_pid=$!
  pids+=("$monitor_pid")
}

stop_monitor() {
  kill -TERM "$monitor_pid" 2>/dev/null || true
  wait "$monitor_pid" 2>/dev/null || true
}

fill_bad_job() {
  local dir=$1 i
  mkdir -p "$dir/monitored/Balcao" "$dir/monitored/Expedicao"
  printf 'ruim\r\n' >"$dir/monitored/Balcao/ruim.etq"
  touch -d '2 minutes ago' "$dir/monitored/Balcao/ruim.etq"
  for ((i = 0; i < good; i++)); do
    printf 'etiqueta %03d\r\n' "$i" >"$dir/monitored/$([ $((i % 2)) = 0 ] && echo Balcao || echo Expedicao)/e$i.etq"
  done
  touch -d '1 minute ago' "$dir"/monitored/*/e*.etq
}

count() { grep -c -- "$1" "$2" 2>/dev/null || true; }

printf '%-11s %s\n' case figures
for case in "${cases[@]}"; do
  dir=$work/$case
  mkdir -p "$dir"
  case $case in
    bad-job)
      fill_bad_job "$dir"
      start_agent "$dir" ruim.etq
      settings "$dir/settings.json" "$port" "$dir/monitored"
      start=$(date +%s.%N)
      start_monitor "$dir/settings.json" "$dir/monitor.out"
      last_good=
      for ((t = 0; t < ${seconds:-90} * 10; t++)); do
        sleep 0.1
        if [ -z "$last_good" ] && [ "$(count ' ok e' "$dir/agent.log")" -ge "$good" ]; then
          last_good=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
        fi
      done
      stop_monitor
      printf '%-11s good %s/%s in %s s; bad job sent %s times in %s s; "Serviço offline" %s; log lines %s; boxes n/a (headless)\n' \
        "$case" "$(count ' ok e' "$dir/agent.log")" "$good" "${last_good:--}" \
        "$(count 'reset ruim.etq' "$dir/agent.log")" "${seconds:-90}" \
        "$(count 'Serviço offline' "$dir/monitor.out")" "$(wc -l <"$dir/monitor.out")"
      ;;
    breaks-all)
      fill_bad_job "$dir"
      start_agent "$dir" '*'
      settings "$dir/settings.json" "$port" "$dir/monitored"
      start_monitor "$dir/settings.json" "$dir/monitor.out"
      sleep "${seconds:-60}"
      stop_monitor
      log_bytes=$(wc -c <"$dir/settings.txt" 2>/dev/null || echo 0)
      printf '%-11s %s connections in %s s; "Serviço offline" %s; log file %s bytes\n' \
        "$case" "$(wc -l <"$dir/agent.log")" "${seconds:-60}" \
        "$(count 'Serviço offline' "$dir/monitor.out")" "$log_bytes"
      ;;
    restart)
      fill_bad_job "$dir"
      start_agent "$dir" ruim.etq
      settings "$dir/settings.json" "$port" "$dir/monitored"
      start_monitor "$dir/settings.json" "$dir/monitor.out"
      sleep 40
      stop_monitor
      before=$(count 'reset ruim.etq' "$dir/agent.log")
      start_monitor "$dir/settings.json" "$dir/monitor.out"
      sleep 20
      stop_monitor
      after=$(count 'reset ruim.etq' "$dir/agent.log")
      printf '%-11s bad job sent %s times in the first 40 s, %s in the 20 s after the restart\n' \
        "$case" "$before" "$((after - before))"
      ;;
  esac
done
