#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build (the default presets); once in a
# clang build with AddressSanitizer and UndefinedBehaviorSanitizer (the sanitize presets), whose
# libFuzzer targets then run each for a bounded time (scripts/fuzz.sh); and the Windows build under
# Wine when its tool chain is at hand (scripts/windows/test.sh). Ends with the wall and CPU time of
# each phase.
#
# A failed test phase does not stop the run; a failed build skips only the phases that need it.
# The exit status is non-zero when any phase failed.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

names=() walls=() cpus=() results=()
status=0
times_file=$(mktemp "${TMPDIR:-/tmp}/zorvo-test-times.XXXXXX")
trap 'rm -f "$times_file"' EXIT
# ctest rewrites a failed list only when a test fails; the summary shows this run's alone.
rm -f build/{default,sanitize,windows}/Testing/Temporary/{LastTestsFailed,RunAgain}.log

# Sets cpu_now to the CPU seconds (user + system) of the child processes that have ended so far.
# The builtin runs in this shell and writes to a file: in a command substitution's subshell it
# would count only that subshell's children.
children_cpu() {
  times >"$times_file"
  cpu_now=$(tail -n 1 "$times_file" | tr 'ms' '  ' | awk '{ printf "%.1f", $1 * 60 + $2 + $3 * 60 + $4 }')
}

# phase <name> <command...>: runs the command, notes its times and its result.
phase() {
  local name=$1
  shift
  local start=$EPOCHREALTIME cpu_start rc=0
  children_cpu
  cpu_start=$cpu_now
  echo "=== $name"
  "$@" || rc=$?
  names+=("$name")
  walls+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')")
  children_cpu
  cpus+=("$(awk -v a="$cpu_start" -v b="$cpu_now" 'BEGIN { printf "%.0f", b - a }')")
  if [ $rc -eq 0 ]; then
    results+=(ok)
  else
    results+=("FAILED ($rc)")
    status=1
  fi
  return $rc
}

skipped() {
  names+=("$1")
  walls+=(-)
  cpus+=(-)
  results+=("skipped: $2")
}

print_phases() {
  local i
  echo
  printf '%-16s %8s %8s  %s\n' phase 'wall s' 'CPU s' result
  for i in "${!names[@]}"; do
    printf '%-16s %8s %8s  %s\n' "${names[$i]}" "${walls[$i]}" "${cpus[$i]}" "${results[$i]}"
  done
}

# The steps of the workflow presets of the same names (cmake --workflow --preset default), one by
# one: so that the build and its tests are timed apart, a failed build is told from failed tests,
# and the configure step takes the Windows check's setting.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

if ! phase deps bash scripts/deps.sh; then
  print_phases
  exit 1
fi

# The Windows suite builds and runs every source for Windows when the MinGW tool chain is at hand
# (ZORVO_WINDOWS_SUITE=0 leaves it out); without it, the default build's syntax-only check of
# every source for Windows stands in.
windows=0
windows_why="left out (ZORVO_WINDOWS_SUITE=0)"
if [ "${ZORVO_WINDOWS_SUITE:-1}" = 0 ]; then
  echo "Windows suite left out: ZORVO_WINDOWS_SUITE=0"
elif bash scripts/windows/toolchain.sh --check; then
  windows=1
else
  windows_why="no tool chain"
  echo "Windows suite skipped: no MinGW Qt tool chain in" \
       "${ZORVO_WINDOWS_SDK:-$HOME/.cache/zorvo-client/windows-sdk} and no prebuilt archive" \
       "beside the repository; make it with bash scripts/windows/toolchain.sh (about an hour)"
fi
windows_check=ON
[ $windows -eq 1 ] && windows_check=OFF

if phase "default build" build default -DZORVO_WINDOWS_CHECK=$windows_check; then
  phase "default tests" ctest --preset default -j "$jobs" || true
else
  skipped "default tests" "no build"
fi

if phase "sanitize build" build sanitize; then
  phase "sanitize tests" ctest --preset sanitize -j "$jobs" || true
  phase fuzz bash scripts/fuzz.sh || true
else
  skipped "sanitize tests" "no build"
  skipped fuzz "no build"
fi

if [ $windows -eq 1 ]; then
  phase windows bash scripts/windows/test.sh || true
else
  skipped windows "$windows_why"
fi

# The failures again at the end, where a cut log still shows them.
for dir in build/default build/sanitize build/windows; do
  bash scripts/failed-tests.sh "$dir"
done
if [ -s build/windows/Testing/Temporary/RunAgain.log ]; then
  echo "--- run again after a fault of Wine around the test:"
  cut -d: -f2- build/windows/Testing/Temporary/RunAgain.log | sed 's/^/    /'
fi
print_phases
exit $status
