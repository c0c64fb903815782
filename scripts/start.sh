#!/usr/bin/env bash
# Sets up, builds and starts Zorvo Client. Also builds zorvo-send and the stand-in print agent
# that the README's first steps use.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target ZorvoClient zorvo-send print-agent-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
Zorvo Client is a desktop program and no display is available here (DISPLAY and WAYLAND_DISPLAY
are not set). Start it on a virtual display instead:

    xvfb-run -a bash scripts/start.sh
MSG
  exit 1
fi
exec build/default/app/ZorvoClient "$@"
