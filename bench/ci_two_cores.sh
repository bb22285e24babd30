#!/usr/bin/env bash
# The CI run on two cores from a fresh clone with no compiler cache, timed phase by phase, and the
# 20 slowest tests. Not a test. Repeat on a quiet machine:
#
#   bench/ci_two_cores.sh [repository] [revision] [work dir]
#
# Prints wall time and CPU time (user + system, all children) of each phase; on a busy machine the
# CPU time divided by two is the better guide to what a quiet two-core machine takes.
set -euo pipefail
repo=${1:-$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)}
rev=${2:-HEAD}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-ci2.XXXXXX")}
cores=${CI_CORES:-0,1}
git clone -q "$repo" "$work/src"
git -C "$work/src" checkout -q "$rev"
cd "$work/src"
echo "ci_two_cores: $(git rev-parse --short HEAD) in $work/src on cores $cores" >&2

export CCACHE_DISABLE=1
run_phase() {  # name command...
  local name=$1; shift
  local t0 t1 u s
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/$name.cpu" taskset -c "$cores" "$@" >"$work/$name.log" 2>&1 || {
    echo "phase $name failed, see $work/$name.log" >&2; tail -30 "$work/$name.log" >&2; return 1; }
  t1=$(date +%s.%N)
  read -r u s <"$work/$name.cpu"
  printf '%-10s wall %7.1f s   cpu %7.1f s\n' "$name" "$(echo "$t1 - $t0" | bc)" "$(echo "$u + $s" | bc)"
}
# Installing packages is not measured: CI's image and the npm caches differ from this machine.
bash scripts/deps.sh >"$work/deps.log" 2>&1
run_phase web make web
run_phase configure cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_UNITY=ON
run_phase build cmake --build build/test -j 2
run_phase test bash -c 'cd build/test && ctest --output-on-failure -j 3' || true
echo "20 slowest tests:"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$work/test.log" \
  | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' \
  | sort -rn | head -20
grep -E 'tests passed|tests failed' "$work/test.log" || true
