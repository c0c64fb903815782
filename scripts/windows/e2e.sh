#!/usr/bin/env bash
# End-to-end checks of the Windows packages under Wine, in a Wine prefix and on a virtual display
# of their own, against agents on 127.0.0.1:
#   - the installer installs silently for the user, the installed program answers --version, and
#     the uninstaller removes it silently (files, Start menu entry, Apps entry, Run value);
#   - the installed window comes up (screenshot: <build>/e2e-window.png), keeps its settings in
#     the user's folder, and "Iniciar com o Windows" writes and removes its Run value;
#   - zorvo-send.exe puts the same bytes on the wire as the Linux zorvo-send;
#   - the portable copy (the unpacked zip) keeps its settings beside itself, and its headless
#     monitor delivers and removes monitored files, answers --status --json with its queue, then
#     ends on taskkill (without /F);
#   - the packaged stand-in agent stores what zorvo-send.exe sends it;
#   - with ZORVO_E2E_SERVICE=1, the portable copy as a Windows service (install, deliveries,
#     --status, net stop, uninstall).
#
#   bash scripts/windows/e2e.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
#
# The packages come from scripts/windows/package.sh (<build>/packages); the Linux zorvo-send and
# stand-in agent from the Linux build (default build/default). Needs wine64, Xvfb, xdotool,
# ImageMagick (import), unzip and python3. ZORVO_E2E_KEEP=1 keeps the scratch folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
linux=$(realpath -m "${2:-$root/build/default}")
work=$build/e2e
wine=${ZORVO_WINE:-/usr/lib/wine/wine64}
wineserver=${ZORVO_WINESERVER:-/usr/lib/wine/wineserver64}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
ok() { echo "ok - $*"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Polls a command every 0.2 s until it succeeds; fails after SECONDS.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local deadline=$(($(date +%s) + seconds))
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$what (not within ${seconds} s)"
        sleep 0.2
    done
}

for tool in "$wine" "$wineserver" Xvfb xdotool import unzip python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
zip=$(ls "$build"/packages/ZorvoClient-*-win64.zip 2>/dev/null | head -n1)
setup=$(ls "$build"/packages/ZorvoClient-*-win64-setup.exe 2>/dev/null | head -n1)
[ -n "$zip" ] && [ -n "$setup" ] || fail "no packages in $build/packages (bash scripts/windows/package.sh)"
send_linux=$linux/cli/zorvo-send
agent_linux=$linux/tools/print-agent-sim/print-agent-sim
[ -x "$send_linux" ] && [ -x "$agent_linux" ] ||
    fail "the Linux zorvo-send and print-agent-sim are not built in $linux"

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko prompts, and no host menu entries made from the installer's shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# The command line and the console carry UTF-8 from here.
export LC_ALL=C.UTF-8
# The window needs Qt's windows platform (the suite runs offscreen), and the packages carry their
# own libraries.
unset QT_QPA_PLATFORM QT_QPA_FONTDIR WINEPATH

pids=()
cleanup() {
    local status=$?
    # Wine's processes first, while their display is still there.
    [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -eq 0 ] && [ "${ZORVO_E2E_KEEP:-0}" != 1 ]; then
        rm -rf "$work"
    else
        echo "windows-e2e: scratch folder kept: $work" >&2
    fi
}
trap cleanup EXIT

# A virtual display for everything Wine starts (the installer and Wine's own start-up included).
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for "Xvfb starts" 20 test -s "$work/display"
export DISPLAY=:$(cat "$work/display")

# One wineserver for the whole run: each Wine process then starts in well under a second.
start=$(now_ms)
setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
pids+=($!)
setsid "$wine" wineboot -i </dev/null >/dev/null 2>&1
"$wine" winecfg -v win10 </dev/null >/dev/null 2>&1
ok "Wine prefix ready in $(($(now_ms) - start)) ms"

win() { "$wine" "$@" </dev/null; }
# A Windows path and its host path.
unix_path() { realpath -m "$("$wine" winepath -u "$1" 2>/dev/null | tr -d '\r')"; }
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
env_path() { unix_path "$(win cmd /c echo "%$1%" | tr -d '\r')"; }
reg_has() { win reg query "$1" /v "$2" >/dev/null 2>&1; }
reg_value() { win reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZorvoClient'
local_app_data=$(env_path LOCALAPPDATA)
start_menu=$(env_path APPDATA)/Microsoft/Windows/Start\ Menu/Programs
inst=$local_app_data/Programs/ZorvoClient
user_settings=$local_app_data/ZorvoClient/ZorvoClient.json

# --- The installer ---------------------------------------------------------------------------
start=$(now_ms)
win "$setup" /S >/dev/null 2>&1 || fail "the installer ended with $?"
ok "silent install in $(($(now_ms) - start)) ms"
for file in ZorvoClient.exe zorvo-send.exe print-agent-sim.exe Desinstalar.exe \
    ZorvoClient.installed Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -f "$inst/$file" ] || fail "the installer did not put $file in $inst"
done
[ -f "$start_menu/Zorvo Client.lnk" ] || fail "no Start menu entry in $start_menu"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Zorvo Client" ] || fail "no Apps entry"
ok "installed for the user in $inst, with a Start menu entry and an Apps entry"

version=$(win "$inst/ZorvoClient.exe" --version 2>&1 | tr -d '\r')
[[ $version == *"$(sed -n 's/^project(ZorvoClient VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"* ]] ||
    fail "the installed ZorvoClient.exe --version printed: $version"
ok "installed ZorvoClient.exe --version: $version"

# --- The installed window --------------------------------------------------------------------
"$wine" "$inst/ZorvoClient.exe" </dev/null >"$work/window.out" 2>&1 &
window_pid=$!
pids+=("$window_pid")
find_window() { window=$(xdotool search --onlyvisible --name '^Zorvo Client$' 2>/dev/null | head -n1) && [ -n "$window" ]; }
wait_for "the window appears" 60 find_window
# The first paint and the start-up probe's status line.
sleep 2
import -window root "$build/e2e-window.png"
ok "window shown; screenshot $build/e2e-window.png"
[ -f "$user_settings" ] || fail "the installed program did not make its settings at $user_settings"
[ ! -e "$inst/ZorvoClient.json" ] || fail "the installed program wrote its settings into $inst"
ok "installed program keeps its settings in $user_settings"

# Clicks at a point of the window's client area (the form's own coordinates).
click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
# The "Configurações" tab (the fifth of six), then its first box, "Iniciar com o Windows" (where
# the screenshot shows them).
click 368 18
sleep 1
import -window root "$build/e2e-window-settings.png"
run_value_is_ours() { [ "$(reg_value "$run_key" "Zorvo Client")" = "\"$(windows_path "$inst/ZorvoClient.exe")\"" ]; }
run_value_gone() { ! reg_has "$run_key" "Zorvo Client"; }
click 24 61
wait_for "ticking Iniciar com o Windows writes the Run value" 20 run_value_is_ours
grep -q '"startWithWindows": true' "$user_settings" || fail "the ticked box is not in the settings"
click 24 61
wait_for "unticking Iniciar com o Windows removes the Run value" 20 run_value_gone
ok "Iniciar com o Windows writes and removes $run_key\\Zorvo Client"
# Ticked again: the uninstaller must take it away.
click 24 61
wait_for "ticking it again" 20 run_value_is_ours

win taskkill /im ZorvoClient.exe >/dev/null 2>&1 || true
window_gone() { ! kill -0 "$window_pid" 2>/dev/null; }
wait_for "the window program ends when its window is closed" 20 window_gone
ok "window closed, program ended"

# --- The uninstaller -------------------------------------------------------------------------
start=$(now_ms)
win "$inst/Desinstalar.exe" /S >/dev/null 2>&1 || fail "the uninstaller ended with $?"
# It runs on from a copy of itself, so that it can remove its own file.
installed_gone() { [ ! -e "$inst" ]; }
wait_for "the uninstaller removes $inst" 60 installed_gone
ok "silent uninstall in $(($(now_ms) - start)) ms"
[ ! -e "$start_menu/Zorvo Client.lnk" ] || fail "the Start menu entry stayed"
! reg_has "$uninstall_key" DisplayName || fail "the Apps entry stayed"
run_value_gone || fail "the Run value of the uninstalled copy stayed"
[ -f "$user_settings" ] || fail "the uninstaller removed the user's settings"
ok "uninstalled: files, Start menu entry, Apps entry and Run value gone; settings kept"

# --- The portable copy -----------------------------------------------------------------------
unzip -q "$zip" -d "$work/portable"
portable=$(ls -d "$work"/portable/ZorvoClient-*/)
portable=${portable%/}
[ -f "$portable/ZorvoClient.exe" ] && [ ! -e "$portable/ZorvoClient.installed" ] ||
    fail "the zip does not hold a portable copy"

# An agent that keeps each connection's bytes, exactly as they came, in NNNN.bin.
cat >"$work/recorder.py" <<'EOF'
import os, socket, sys
out = sys.argv[1]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
count = 0
while True:
    connection, _ = server.accept()
    connection.settimeout(60)
    data = bytearray()
    while chunk := connection.recv(65536):
        data += chunk
    count += 1
    path = os.path.join(out, "%04d.bin" % count)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.rename(path + ".part", path)
    connection.close()
EOF
mkdir -p "$work/wire" "$work/data"
python3 "$work/recorder.py" "$work/wire" >"$work/recorder.port" 2>"$work/recorder.err" &
pids+=($!)
wait_for "the recording agent listens" 20 test -s "$work/recorder.port"
wire_port=$(cat "$work/recorder.port")

cd "$work/data"
printf 'etiqueta 42\r\n' >pedido.etq
head -c 3145728 /dev/urandom >grande.pdf
printf 'lido da entrada\n' >entrada.txt
# Each case runs with the Linux zorvo-send, then with zorvo-send.exe: the agent must get the same
# bytes. Files are named relative to the current folder, which both see alike.
cases=(
    "-p Balcao pedido.etq"
    "pedido.etq"
    "-p Balcao ../data/pedido.etq"
    "-p Expedição grande.pdf"
    "--text Olá mundo"
    "--test"
    "-n entrada.txt -"
)
capture=0
for args in "${cases[@]}"; do
    read -r -a argv <<<"$args"
    [ "${argv[0]}" = --text ] && argv=(--text "${args#--text }")
    "$send_linux" -q --to "127.0.0.1:$wire_port" "${argv[@]}" <entrada.txt ||
        fail "Linux zorvo-send $args ended with $?"
    "$wine" "$portable/zorvo-send.exe" -q --to "127.0.0.1:$wire_port" "${argv[@]}" <entrada.txt ||
        fail "zorvo-send.exe $args ended with $?"
    linux_bytes=$work/wire/$(printf '%04d' $((capture + 1))).bin
    windows_bytes=$work/wire/$(printf '%04d' $((capture + 2))).bin
    capture=$((capture + 2))
    [ -f "$linux_bytes" ] && [ -f "$windows_bytes" ] || fail "zorvo-send $args: a connection is missing"
    cmp -s "$linux_bytes" "$windows_bytes" || fail "zorvo-send $args: the bytes differ ($linux_bytes, $windows_bytes)"
    ok "zorvo-send.exe $args: the same $(stat -c %s "$windows_bytes") bytes as the Linux zorvo-send"
done
[ ! -e "$work/wire/$(printf '%04d' $((capture + 1))).bin" ] || fail "an extra connection reached the agent"

# The packaged stand-in agent, under Wine, stores what zorvo-send.exe sends it.
"$wine" "$portable/print-agent-sim.exe" --port 0 --out "$(windows_path "$work/agent-win")" \
    --max-connections 1 </dev/null >"$work/agent-win.out" 2>&1 &
agent_win_pid=$!
pids+=("$agent_win_pid")
agent_port() { sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" 2>/dev/null | tr -d '\r' | grep .; }
listening() { agent_port "$1" >/dev/null; }
wait_for "the Windows stand-in agent listens" 30 listening "$work/agent-win.out"
"$wine" "$portable/zorvo-send.exe" -q --to "127.0.0.1:$(agent_port "$work/agent-win.out")" \
    -p Balcao grande.pdf </dev/null || fail "zorvo-send.exe to the Windows agent ended with $?"
agent_win_done() { ! kill -0 "$agent_win_pid" 2>/dev/null; }
wait_for "the Windows stand-in agent ends after its connection" 30 agent_win_done
cmp -s grande.pdf "$work/agent-win/Balcao/grande.pdf" || fail "the Windows stand-in agent stored another file"
ok "print-agent-sim.exe stored the file zorvo-send.exe sent"

# The portable copy's headless monitor, with its settings beside it, sends to the Linux agent.
"$agent_linux" --port 0 --out "$work/agent" >"$work/agent.out" 2>&1 &
pids+=($!)
wait_for "the Linux stand-in agent listens" 20 listening "$work/agent.out"
mkdir -p "$work/monitored/Balcao"
cp pedido.etq "$work/monitored/Balcao/pedido.etq"
monitored=$(windows_path "$work/monitored")
cat >"$portable/ZorvoClient.json" <<EOF
{
  "server": { "host": "127.0.0.1", "port": $(agent_port "$work/agent.out") },
  "automaticSend": { "active": true, "monitoredFolder": "${monitored//\\/\\\\}", "monitoredExtensions": ".etq" },
  "options": { "startWithWindows": false, "startMinimized": false }
}
EOF
cd "$work"
"$wine" "$portable/ZorvoClient.exe" --headless </dev/null >"$work/headless.out" 2>&1 &
headless_pid=$!
pids+=("$headless_pid")
delivered() { [ ! -e "$1" ] && cmp -s "$2" "$3"; }
wait_for "the headless monitor delivers and removes Balcao/pedido.etq" 60 \
    delivered "$work/monitored/Balcao/pedido.etq" "$work/data/pedido.etq" "$work/agent/Balcao/pedido.etq"
# A file that comes while it runs, outside any printer folder.
cp "$work/data/pedido.etq" "$work/monitored/.novo.tmp"
mv "$work/monitored/.novo.tmp" "$work/monitored/avulso.etq"
wait_for "the headless monitor delivers and removes avulso.etq" 60 \
    delivered "$work/monitored/avulso.etq" "$work/data/pedido.etq" "$work/agent/avulso.etq"
ok "portable ZorvoClient.exe --headless delivered and removed both monitored files"
# The running program answers a status request over its local pipe with its queue.
status_json=$("$wine" "$portable/ZorvoClient.exe" --status --json </dev/null 2>/dev/null | tr -d '\r') &&
    status=0 || status=$?
[ "$status" -eq 0 ] || fail "ZorvoClient.exe --status --json ended with $status: $status_json"
python3 - "$status_json" <<'PY' || fail "ZorvoClient.exe --status --json: $status_json"
import json, sys
s = json.loads(sys.argv[1])
assert s["running"] is True and s["agent"]["online"] is True and s["monitoredFolder"]["found"] is True
assert s["queueKnown"] is True
rows = {r["printer"]: r for r in s["printers"]}
assert rows["Balcao"]["waiting"] == 0 and rows["Balcao"]["lastDelivery"], rows
PY
ok "ZorvoClient.exe --status --json reads the running program's queue: Balcao delivered, nothing waiting"
# Asked as Windows asks a program without a console to end: taskkill without /F.
win taskkill /im ZorvoClient.exe >/dev/null 2>&1 || true
headless_gone() { ! kill -0 "$headless_pid" 2>/dev/null; }
wait_for "the headless monitor ends on taskkill" 20 headless_gone
wait "$headless_pid" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the headless monitor ended with $status"
[ -f "$portable/ZorvoClient.txt" ] || fail "the portable copy kept no log beside itself"
grep -q avulso.etq "$portable/ZorvoClient.txt" || fail "the log beside the portable copy misses the delivery"
[ ! -e "$local_app_data/ZorvoClient/ZorvoClient.txt" ] || fail "the portable copy logged in the user's folder"
grep -q "Monitoramento encerrado" "$portable/ZorvoClient.txt" || fail "the headless monitor did not end in order"
ok "headless monitor ended on taskkill with code 0; its log is beside the portable copy"

# --- The Windows service ----------------------------------------------------------------------
# The portable copy registers itself as the service, with settings of its own whose monitored
# folder is a Z: path; the agent records every connection, so that a file sent twice shows.
# Only with ZORVO_E2E_SERVICE=1: in this prefix Wine's service manager answers the start that
# follows the registration with error 1060 (no such service), although the same steps pass in a
# prefix of their own.
if [ "${ZORVO_E2E_SERVICE:-0}" != 1 ]; then
    echo "windows-e2e: all checks passed (the service's left out: ZORVO_E2E_SERVICE=1 runs it)"
    exit 0
fi
mkdir -p "$work/service-wire" "$work/service-folder/Balcao"
python3 "$work/recorder.py" "$work/service-wire" >"$work/service-recorder.port" 2>"$work/service-recorder.err" &
pids+=($!)
wait_for "the service's recording agent listens" 20 test -s "$work/service-recorder.port"
service_folder=$(windows_path "$work/service-folder")
case "$service_folder" in Z:*) ;; *) fail "the service's folder is not a Z: path: $service_folder" ;; esac
cat >"$work/service.json" <<EOF
{
  "server": { "host": "127.0.0.1", "port": $(cat "$work/service-recorder.port") },
  "automaticSend": { "active": true, "monitoredFolder": "${service_folder//\\/\\\\}", "monitoredExtensions": ".etq" },
  "options": { "startWithWindows": false, "startMinimized": false }
}
EOF
service_settings=$(windows_path "$work/service.json")
service_key='HKLM\System\CurrentControlSet\Services\ZorvoClient'
for n in 1 2 3; do printf 'etiqueta %s\r\n' "$n" >"$work/service-folder/Balcao/s$n.etq"; done
win "$portable/ZorvoClient.exe" --install-service --config "$service_settings" \
    >"$work/service-install.out" 2>&1 || fail "--install-service ended with $?: $(cat "$work/service-install.out")"
service_command="\"$(windows_path "$portable/ZorvoClient.exe")\" --service --config \"$service_settings\""
[ "$(reg_value "$service_key" ImagePath)" = "$service_command" ] ||
    fail "the service's command line: $(reg_value "$service_key" ImagePath)"
win net start 2>/dev/null | tr -d '\r' | grep -q 'Zorvo Client' || fail "net start does not list Zorvo Client"
ok "ZorvoClient.exe --install-service: the service runs, its command line quoted with --config"
# Deliveries only: the start-up probe's connection carries nothing.
connections() { find "$work/service-wire" -name '*.bin' -size +0 | wc -l; }
service_delivered() { [ -z "$(ls "$work/service-folder/Balcao")" ] && [ "$(connections)" -ge 3 ]; }
wait_for "the service delivers and removes the monitored files" 60 service_delivered
status_json=$("$wine" "$portable/ZorvoClient.exe" --status --json --config "$service_settings" </dev/null 2>/dev/null | tr -d '\r') &&
    status=0 || status=$?
[ "$status" -eq 0 ] || fail "--status --json of the service ended with $status: $status_json"
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); assert s["running"] is True, s' "$status_json" ||
    fail "--status --json does not find the service running: $status_json"
ok "the service delivered and removed the files of a Z: folder; --status --json finds it running"
start=$(now_ms)
win net stop ZorvoClient >/dev/null 2>&1 || fail "net stop ZorvoClient ended with $?"
stopped_in=$(($(now_ms) - start))
[ "$stopped_in" -lt 15000 ] || fail "net stop took $stopped_in ms"
sleep 1
[ "$(connections)" -eq 3 ] || fail "the agent got $(connections) deliveries for 3 files"
for n in 1 2 3; do
    grep -lq "etiqueta $n" "$work"/service-wire/*.bin || fail "s$n.etq never reached the agent"
done
grep -q "Monitoramento encerrado" "$work/service.txt" ||
    fail "the service did not end in order: $(tail -n 3 "$work/service.txt")"
ok "net stop ended the service in $stopped_in ms, in order, each file sent once"
win "$portable/ZorvoClient.exe" --uninstall-service >"$work/service-uninstall.out" 2>&1 ||
    fail "--uninstall-service ended with $?: $(cat "$work/service-uninstall.out")"
service_key_gone() { ! win reg query "$service_key" >/dev/null 2>&1; }
wait_for "the service's key goes" 20 service_key_gone
ok "ZorvoClient.exe --uninstall-service removed the service"

echo "windows-e2e: all checks passed"
