#!/usr/bin/env bash
# Builds every Windows target on Linux (the windows preset, into build/windows) and runs the test
# suite under Wine. Makes the tool chain first (scripts/windows/toolchain.sh, nothing to do when
# its cache is complete). Arguments go to ctest (e.g. -R client_ or --rerun-failed).
#
# Environment: ZORVO_WINDOWS_SDK, the tool chain's cache folder (default
# ~/.cache/zorvo-client/windows-sdk; complete when it holds complete.stamp); ZORVO_JOBS, parallel
# jobs (default: the number of cores).
# Exit status: 0 when every test passed, 1 when a test failed, 2 when the tool chain, the
# configure or the build failed.
set -uo pipefail
cd "$(dirname "$0")/../.."

jobs=${ZORVO_JOBS:-$(nproc)}
start=$SECONDS
elapsed() { echo "$((SECONDS - start)) s"; }

echo "=== windows tool chain"
bash scripts/windows/toolchain.sh || exit 2

echo "=== windows build"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --preset windows "${launcher[@]}" >/dev/null || exit 2
nice cmake --build --preset windows -j "$jobs" || exit 2
echo "windows build done ($(elapsed))"

prefix=$PWD/build/windows/wine-prefix
stop_wine() {
  WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
}
trap stop_wine EXIT

echo "=== windows tests (under Wine)"
export QT_QPA_PLATFORM=offscreen
status=0
results=build/windows/Testing/Temporary
rm -f "$results/LastTestsFailed.log" "$results/RunAgain.log"
if ! ctest --preset windows -j "$jobs" "$@"; then
  # Faults of the emulator around a test, never a failed assertion, earn one more run; the
  # tests stay named at the end of the log.
  echo "=== windows tests that failed:"
  if bash scripts/windows/emulator-faults.sh build/windows; then
    echo "=== each of them failed around its tests under Wine: once more"
    cp "$results/LastTestsFailed.log" "$results/RunAgain.log"
    if ctest --preset windows --rerun-failed; then
      rm -f "$results/LastTestsFailed.log"
    else
      status=1
    fi
  else
    status=1
  fi
fi
echo "windows tests done ($(elapsed))"

# The packages, then what a user does with them; the Linux programs of the default build are the
# other side of the byte-for-byte comparison.
echo "=== windows packages and end-to-end checks (under Wine)"
bash scripts/windows/package.sh build/windows &&
  bash scripts/windows/e2e.sh build/windows build/default || status=1
echo "windows packages and checks done ($(elapsed))"
exit $status
