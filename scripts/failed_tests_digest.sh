#!/usr/bin/env bash
# After a failed CTest run: what failed, in a few lines, as the last thing printed. A log often
# keeps only its tail, and CTest's own summary names a failing test without saying why; the full
# output stays in Testing/Temporary/LastTest.log.
# Usage: failed_tests_digest.sh <ctest build folder> [lines per test]
set -uo pipefail
dir=${1:?build folder}
per_test=${2:-8}
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[[ -s $failed && -f $log ]] || exit 0

echo "== why the failing tests failed (full output: $log)"
while IFS=: read -r _ name; do
  [[ -n $name ]] || continue
  echo "-- $name"
  # The test's own output sits between its "Output:" line and its "Test time" line.
  awk -v name="$name" '
    $0 ~ "Testing: " name "$" { found = 1; next }
    found && /^Output:/ { inside = 1; next }
    inside && /^Test time = / { exit }
    inside { print }
  ' "$log" |
    sed 's/\x1b\[[0-9;]*m//g' |
    grep -E -e 'FAIL|: Failure$|Error:|[Tt]imed? ?out|Unhandled' |
    awk '!seen[$0]++' | cut -c1-200 | head -n "$per_test"
done < "$failed"
