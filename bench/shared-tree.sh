#!/usr/bin/env bash
# Several programs on one monitored tree: PROGRAMS headless monitors of the Linux build, each with
# its own settings, watch the same tree and send to one stand-in agent on 127.0.0.1, while a writer
# puts FILES labels into three printer folders at RATE a second. Case "restart" stops the first
# program with SIGTERM once half the files are written and starts it again; "kill" does so with
# SIGKILL. With --smb the tree is a real SMB share: Samba on the loopback (its own port), each
# program and the writer on a mount of their own made by smbnetfs (FUSE), as separate computers
# would see it.
# Each row: seconds, files the agent stored, files it stored twice, files left in the tree, and
# claim folders left behind.
#
#   bash bench/shared-tree.sh [--programs N] [--files N] [--rate N] [--case plain|restart|kill]
#                             [--smb] [LINUX_BUILD]
#
# ZORVO_KEEP=1 keeps the scratch folder (the agent's files, each program's output).
# Exits 77 (skipped) with --smb when smbd, smbnetfs or /dev/fuse is missing. Figures print;
# nothing is asserted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
programs=2
files=200
rate=200
case_name=plain
smb=
build=
while [ $# -gt 0 ]; do
  case $1 in
    --programs) programs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --case) case_name=$2; shift 2 ;;
    --smb) smb=1; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
build=$(realpath -m "${build:-$root/build/default}")
agent_bin=$build/tools/print-agent-sim/print-agent-sim
program_bin=$build/app/ZorvoClient
[ -x "$agent_bin" ] && [ -x "$program_bin" ] || { echo "shared-tree: no build in $build" >&2; exit 1; }
if [ -n "$smb" ]; then
  for tool in smbd smbpasswd smbnetfs; do
    command -v "$tool" >/dev/null || { echo "shared-tree: $tool missing: skipped"; exit 77; }
  done
  [ -e /dev/fuse ] || { echo "shared-tree: /dev/fuse missing: skipped"; exit 77; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-shared.XXXXXX")
pids=()
mounts=()
smbd_pid_file=
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for mount in "${mounts[@]}"; do
    fusermount -u "$mount" 2>/dev/null || umount "$mount" 2>/dev/null || true
  done
  if [ -n "$smbd_pid_file" ] && [ -f "$smbd_pid_file" ]; then
    kill "$(cat "$smbd_pid_file")" 2>/dev/null || true
  fi
  sleep 0.5
  if [ -n "${ZORVO_KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The tree as each party sees it: tree_of 0 is the writer's, 1..N the programs'.
tree_dir=$work/tree
tree_of() { if [ -n "$smb" ]; then echo "$work/mnt$1/127.0.0.1/share"; else echo "$tree_dir"; fi; }

smb_setup() {
  local port=$1 dir=$work/smb i
  mkdir -p "$dir"/{lock,state,cache,private,pid,ncalrpc} "$tree_dir"
  chmod 0777 "$tree_dir"
  cat >"$dir/smb.conf" <<EOF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = $port
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  private dir = $dir/private
  pid directory = $dir/pid
  ncalrpc dir = $dir/ncalrpc
  log file = $dir/log.%m
  disable spoolss = yes
  load printers = no
[share]
  path = $tree_dir
  read only = no
  force user = $(id -un)
EOF
  printf 'zorvo\nzorvo\n' | smbpasswd -c "$dir/smb.conf" -s -a "$(id -un)" >/dev/null
  smbd -s "$dir/smb.conf" -D
  smbd_pid_file=$dir/pid/smbd.pid
  for ((i = 0; i <= programs; i++)); do
    local home=$work/home$i
    mkdir -p "$home/.smb" "$work/mnt$i"
    cat >"$home/.smb/smbnetfs.conf" <<EOF
auth "127.0.0.1" "$(id -un)" "zorvo"
host 127.0.0.1 visible=true
smb_query_browsers "false"
EOF
    chmod 600 "$home/.smb/smbnetfs.conf"
    HOME=$home smbnetfs "$work/mnt$i"
    mounts+=("$work/mnt$i")
    wait_for 30 test -d "$(tree_of "$i")" || { echo "shared-tree: mount $i failed" >&2; exit 1; }
  done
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

program_pids=()
start_program() {
  local i=$1
  "$program_bin" --headless --config "$work/settings$i.json" </dev/null >>"$work/program$i.out" 2>&1 &
  program_pids[i]=$!
  pids+=("$!")
}

left() { find "$tree_dir" -path '*/.zorvo-envio' -prune -o -type f -name '*.etq' -print | wc -l; }
claim_folders() { find "$tree_dir" -name .zorvo-envio | wc -l; }
stored() { find "$work/agent" -path "$work/agent/.incoming" -prune -o -type f -name '*.etq' -print 2>/dev/null | wc -l; }
twice() { find "$work/agent" -type f -name '* ([0-9]*).etq' 2>/dev/null | wc -l; }
settled() { [ "$(left)" -eq 0 ] && [ "$(stored)" -ge "$files" ]; }

mkdir -p "$tree_dir"
if [ -n "$smb" ]; then
  # The client reaches the server on the standard port only.
  if python3 -c 'import socket; socket.create_connection(("127.0.0.1", 445), 1)' 2>/dev/null; then
    echo "shared-tree: 127.0.0.1:445 is taken: skipped"
    exit 77
  fi
  smb_setup 445
fi
writer_tree=$(tree_of 0)
for p in 0 1 2; do mkdir -p "$writer_tree/P$p"; done
agent_port=$(free_port)
"$agent_bin" --port "$agent_port" --out "$work/agent" >"$work/agent.log" 2>&1 &
pids+=("$!")
wait_for 10 grep -q listening "$work/agent.log"
for ((i = 1; i <= programs; i++)); do
  settings "$work/settings$i.json" "$agent_port" "$(tree_of "$i")"
  start_program "$i"
done
sleep 2

start=$(now)
pause=$(awk -v r="$rate" 'BEGIN { printf "%.4f", 1 / r }')
for ((n = 0; n < files; n++)); do
  printf 'etiqueta %05d\r\n' "$n" >"$writer_tree/P$((n % 3))/e$n.etq"
  if [ "$n" -eq $((files / 2)) ] && [ "$case_name" != plain ]; then
    if [ "$case_name" = kill ]; then kill -9 "${program_pids[1]}"; else kill -TERM "${program_pids[1]}"; fi
    wait "${program_pids[1]}" 2>/dev/null || true
    start_program 1
  fi
  sleep "$pause"
done
wait_for 300 settled || true
seconds=$(since "$start")
# What the runs leave once they end.
for ((i = 1; i <= programs; i++)); do kill -TERM "${program_pids[i]}" 2>/dev/null || true; done
for ((i = 1; i <= programs; i++)); do wait "${program_pids[i]}" 2>/dev/null || true; done
printf '%-6s %-8s %3s %6s %6s %8s %7s %6s %5s %7s\n' where case progs files rate seconds stored twice left claims
printf '%-6s %-8s %3s %6s %6s %8s %7s %6s %5s %7s\n' "$([ -n "$smb" ] && echo smb || echo local)" \
  "$case_name" "$programs" "$files" "$rate" "$seconds" "$(stored)" "$(twice)" "$(left)" "$(claim_folders)"
