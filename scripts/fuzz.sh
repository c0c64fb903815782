#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitize build (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, where scripts/test.sh has already built them) and runs each for a
# bounded time, starting from a copy of its seed corpus in fuzz/corpus/ so that the
# repository is never written. A crash, hang, leak, sanitizer report or broken property fails the
# run; the input that showed it is kept in build/sanitize/fuzz/findings/.
#
#   bash scripts/fuzz.sh [target...]     all targets, or only those named (fuzz_settings, ...)
#   ZORVO_FUZZ_SECONDS=300 bash scripts/fuzz.sh fuzz_settings     a longer run of one target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${ZORVO_FUZZ_SECONDS:-30}
targets=(fuzz_settings fuzz_value_from_split fuzz_path_rules fuzz_agent_parser fuzz_text_file
         fuzz_native_path)
[ $# -gt 0 ] && targets=("$@")

echo "=== fuzz build"
cmake --preset sanitize >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

findings=$PWD/build/sanitize/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-fuzz.XXXXXX")
# Scratch files the targets rewrite at every input live in memory where there is a tmpfs: on a
# disk, each rewrite waits for a flush and the targets run ten times slower.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/zorvo-fuzz.XXXXXX)
else
  scratch=$work/scratch
  mkdir "$scratch"
fi
trap 'rm -rf "$work" "$scratch"' EXIT

echo "=== fuzz runs (${seconds} s each)"
status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  corpus=$work/corpus-$name
  mkdir "$corpus"
  cp -R "fuzz/corpus/$name/." "$corpus/"
  log=$work/$name.log
  if TMPDIR=$scratch UBSAN_OPTIONS=print_stacktrace=1 \
     timeout $((seconds + 120)) "build/sanitize/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$name-" "$corpus" \
       >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} inputs, nothing found"
  else
    echo "$target: FAILED (exit $?)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
