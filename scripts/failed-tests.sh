#!/usr/bin/env bash
# failed-tests.sh <build dir> [lines]: prints each test that failed in the build's last ctest run
# with the last lines of its output (default 40), so that the end of a long log says what failed.
# ctest rewrites the failed list only when a test fails: the caller removes it before each run.
set -uo pipefail
dir=$1
lines=${2:-40}
failed=$dir/Testing/Temporary/LastTestsFailed.log
[ -s "$failed" ] || exit 0

echo "--- failed in $dir:"
cut -d: -f2- "$failed" | while IFS= read -r name; do
  echo "--- ${name%%  # GetParam*}"
  bash "$(dirname "$0")/test-output.sh" "$dir" "$name" | tail -n "$((lines + 1))" | sed 's/^/    /'
done
