#!/usr/bin/env bash
# failed-tests.sh <build dir> [lines]: prints each test that failed in the build's last ctest run
# with the last lines of its output (default 40), so that the end of a long log says what failed.
# ctest rewrites the failed list only when a test fails: the caller removes it before each run.
set -uo pipefail
dir=$1
lines=${2:-40}
failed=$dir/Testing/Temporary/LastTestsFailed.log
log=$dir/Testing/Temporary/LastTest.log
[ -s "$failed" ] || exit 0

echo "--- failed in $dir:"
cut -d: -f2- "$failed" | while IFS= read -r name; do
  echo "--- ${name%%  # GetParam*}"
  [ -f "$log" ] || continue
  awk -v want="$name" -v keep="$lines" '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $0; inside = 0; next }
    current == want && /^Output:$/ { inside = 1; n = 0; getline; next }
    current == want && inside && /^<end of output>$/ { inside = 0; next }
    current == want && inside { buf[n++ % keep] = $0; total = n; next }
    current == want && /^Test time = / { time = $0 }
    END {
      start = total > keep ? total - keep : 0
      for (i = start; i < total; i++) print "    " buf[i % keep]
      if (time != "") print "    (" time ")"
    }' "$log"
done
