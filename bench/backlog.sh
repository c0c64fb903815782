#!/usr/bin/env bash
# A backlog and a stop in the middle of a burst, through the headless monitor of the Linux build
# and of the Windows build under Wine, side by side on the same machine, against the Linux
# stand-in agent on 127.0.0.1:
#   backlog: FILES small files in FOLDERS printer folders are written while the agent is away; the
#            agent starts, and the time runs until the last file is gone;
#   stop:    the agent listens; the monitor starts on FILES files and is asked to end once the
#            agent has STOP_AT of them (Linux: SIGTERM; Windows: taskkill without /F, the
#            window message Windows sends); a second run sends the rest. Any file the agent got
#            twice was sent again after its delivery had been confirmed, or lost its confirmation.
# Each row: seconds, files the agent stored, files it stored twice, files left in the folder.
#
#   bash bench/backlog.sh [--files N] [--folders N] [--stop-at N] [--only linux|windows]
#                         [--case backlog|stop] [LINUX_BUILD [WINDOWS_BUILD]]
#
# Builds default to build/default and build/windows; the Windows rows need wine64 and
# the Windows build's wine-run.sh. Figures print; nothing is asserted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=2000
folders=10
stop_at=300
only=
cases=(backlog stop)
builds=()
argv=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --stop-at) stop_at=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --case) cases=("$2"); shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) builds+=("$1"); shift ;;
  esac
done
linux=$(realpath -m "${builds[0]:-$root/build/default}")
windows=$(realpath -m "${builds[1]:-$root/build/windows}")
agent_bin=$linux/tools/print-agent-sim/print-agent-sim
[ -x "$agent_bin" ] || { echo "backlog: no stand-in agent in $linux" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-backlog.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Polls a command every 0.1 s; false after SECONDS.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

fill() {
  local dir=$1 i
  for ((i = 0; i < folders; i++)); do mkdir -p "$dir/impressora$i"; done
  for ((i = 0; i < files; i++)); do
    printf 'etiqueta %05d\r\n' "$i" >"$dir/impressora$((i % folders))/e$i.etq"
  done
  # Found by a scan, not written under the watcher's eyes: judged by their looks alike.
  touch -d '1 minute ago' "$dir"/impressora*/*.etq
}

left() { find "$1" -path '*/.zorvo-envio' -prune -o -type f -name '*.etq' -print | wc -l; }
stored() { find "$1" -path "$1/.incoming" -prune -o -type f -name '*.etq' -print 2>/dev/null | wc -l; }
twice() { find "$1" -type f -name '* ([0-9]*).etq' 2>/dev/null | wc -l; }
none_left() { [ "$(left "$1")" -eq 0 ]; }
has_stored() { [ "$(stored "$1")" -ge "$2" ]; }

# settings <file> <port> <monitored folder as the program spells it>
settings() {
  local folder=${3//\\/\\\\}
  cat >"$1" <<EOF
{
  "server": { "host": "127.0.0.1", "port": $2 },
  "automaticSend": { "active": true, "monitoredFolder": "$folder", "monitoredExtensions": ".etq" },
  "options": { "startWithWindows": false, "startMinimized": false }
}
EOF
}

# start_monitor <system> <settings> <output>: sets monitor_pid.
start_monitor() {
  if [ "$1" = linux ]; then
    "$linux/app/ZorvoClient" --headless --config "$2" </dev/null >"$3" 2>&1 &
  else
    "$windows/wine-run.sh" "$windows/app/ZorvoClient.exe" --headless --config "$(win_path "$2")" \
      </dev/null >"$3" 2>&1 &
  fi
  monitor_pid=$!
  pids+=("$monitor_pid")
}

stop_monitor() {
  if [ "$1" = linux ]; then
    kill -TERM "$monitor_pid"
  else
    "$windows/wine-run.sh" taskkill /im ZorvoClient.exe >/dev/null 2>&1 || true
  fi
}

ended() { ! kill -0 "$monitor_pid" 2>/dev/null; }

win_path() { "$windows/wine-run.sh" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

monitored_spelling() { if [ "$1" = linux ]; then echo "$2"; else win_path "$2"; fi; }

start_agent() {
  "$agent_bin" --port "$1" --out "$2" >"$2.log" 2>&1 &
  agent_pid=$!
  pids+=("$agent_pid")
  wait_for 10 grep -q listening "$2.log" 2>/dev/null
}

row() { printf '%-8s %-8s %8s %9s %7s %6s  %s\n' "$@"; }

backlog() {
  local system=$1 dir=$work/$1-backlog port
  mkdir -p "$dir/monitored"
  fill "$dir/monitored"
  port=$(free_port)
  settings "$dir/settings.json" "$port" "$(monitored_spelling "$system" "$dir/monitored")"
  start_monitor "$system" "$dir/settings.json" "$dir/monitor.out"
  # Offline: it scans and waits.
  wait_for 30 grep -qa offline "$dir/monitor.out" 2>/dev/null || true
  start_agent "$port" "$dir/agent"
  local start
  start=$(now)
  wait_for 1800 none_left "$dir/monitored" || true
  local seconds
  seconds=$(since "$start")
  stop_monitor "$system"
  wait_for 20 ended || true
  row "$system" backlog "$seconds" "$(stored "$dir/agent")" "$(twice "$dir/agent")" \
    "$(left "$dir/monitored")" ""
  kill "$agent_pid" 2>/dev/null || true
}

stop_case() {
  local system=$1 dir=$work/$1-stop port start seconds code
  mkdir -p "$dir/monitored"
  fill "$dir/monitored"
  port=$(free_port)
  start_agent "$port" "$dir/agent"
  settings "$dir/settings.json" "$port" "$(monitored_spelling "$system" "$dir/monitored")"
  start_monitor "$system" "$dir/settings.json" "$dir/monitor1.out"
  wait_for 600 has_stored "$dir/agent" "$stop_at" || true
  start=$(now)
  stop_monitor "$system"
  if wait_for 30 ended; then
    seconds=$(since "$start")
    wait "$monitor_pid" && code=0 || code=$?
  else
    seconds=$(since "$start")
    code="none: still running, killed"
    kill -9 "$monitor_pid" 2>/dev/null || true
    pkill -9 -f 'ZorvoClient.exe --headless' 2>/dev/null || true
  fi
  local at_stop=$(stored "$dir/agent")
  start_monitor "$system" "$dir/settings.json" "$dir/monitor2.out"
  wait_for 1800 none_left "$dir/monitored" || true
  stop_monitor "$system"
  wait_for 20 ended || true
  row "$system" stop "$seconds" "$(stored "$dir/agent")" "$(twice "$dir/agent")" \
    "$(left "$dir/monitored")" "exit $code; $at_stop stored when the stop had ended"
  kill "$agent_pid" 2>/dev/null || true
}

systems=()
[ "$only" != windows ] && systems+=(linux)
if [ "$only" != linux ]; then
  if [ -x "$windows/wine-run.sh" ] && [ -f "$windows/app/ZorvoClient.exe" ]; then
    systems+=(windows)
  else
    echo "backlog: no Windows build in $windows; its rows are left out" >&2
  fi
fi
if [[ " ${systems[*]} " == *" windows "* ]]; then
  # Without a display Wine delivers no window message, so taskkill's close would never come:
  # on a virtual display, with a Wine server started there.
  if [ -z "${DISPLAY:-}" ] && [ -z "${ZORVO_BACKLOG_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    rm -rf "$work"
    trap - EXIT
    ZORVO_BACKLOG_DISPLAY=1 exec xvfb-run -a bash "$0" "${argv[@]}"
  fi
  WINEPREFIX=$windows/wine-prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true
fi

echo "$files files in $folders printer folders; stop once the agent has $stop_at; load: $(cut -d' ' -f1-3 /proc/loadavg)"
row build case seconds stored twice left ""
for c in "${cases[@]}"; do
  for system in "${systems[@]}"; do
    case $c in
      backlog) backlog "$system" ;;
      stop) stop_case "$system" ;;
    esac
  done
done
