#!/usr/bin/env bash
# test-output.sh <build dir> <test name>: the output of one test in the build's last ctest run,
# followed by its "Test time = ..." line. Exit status 1 when the run's log does not hold the test.
set -uo pipefail
awk -v want="$2" '
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $0; inside = 0; next }
  current != want { next }
  /^Output:$/ { inside = 1; found = 1; getline; next }
  inside && /^<end of output>$/ { inside = 0; next }
  inside || /^Test time = / { print }
  END { exit !found }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
