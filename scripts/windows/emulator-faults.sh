#!/usr/bin/env bash
# emulator-faults.sh <build dir>: whether every test that failed in the build's last ctest run
# failed around its tests rather than in them: the program never got to run a test, or it ran
# them all and passed but did not end. Wine does both now and then under load; a test that
# failed an assertion or crashed in the middle is never one of them.
# Prints each failed test with what it was; exit status 0 when all were such faults, 1 otherwise.
set -uo pipefail
dir=$1
failed=$dir/Testing/Temporary/LastTestsFailed.log
[ -s "$failed" ] || exit 1

status=0
while IFS= read -r name; do
  if output=$(bash "$(dirname "$0")/../test-output.sh" "$dir" "$name"); then
    kind=$(awk '
      /^\[==========\] Running / { running = 1 }
      /^\[  PASSED  \] / { passed = 1 }
      /^\[  FAILED  \] / { failed = 1 }
      END {
        if (failed) print "failed"
        else if (!running) print "never started"
        else if (passed) print "passed, did not end"
        else print "ended in the middle"
      }' <<<"$output")
  else
    kind=unknown
  fi
  echo "  ${name%%  # GetParam*}: $kind"
  case $kind in
    "never started" | "passed, did not end") ;;
    *) status=1 ;;
  esac
done < <(cut -d: -f2- "$failed")
exit $status
