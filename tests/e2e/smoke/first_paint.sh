#!/usr/bin/env bash
# Measures the time from starting the program to the first paint of the page under Xvfb, a few
# times. Not a test: timings depend on the machine. Use a Release build.
#
#   first_paint.sh <path to quorvel> [runs]
set -euo pipefail

program=$(readlink -f "$1")
runs=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-paint.XXXXXX")
xvfb_pid=""
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' <"$work/display")"
export SHELL=/bin/sh NO_COLOR=1 QUORVEL_LOG="info,quorvel::platform::shell=debug" ASAN_OPTIONS=detect_leaks=0

for i in $(seq 1 "$runs"); do
  export HOME=$work/home-$i XDG_DATA_HOME=$work/home-$i/.local/share XDG_CACHE_HOME=$work/home-$i/.cache
  mkdir -p "$HOME"
  log=$work/run-$i.log
  start=${EPOCHREALTIME/./}
  "$program" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "First page paint" "$log" && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  line=$(grep "First page paint" "$log" || true)
  [[ -n $line ]] || { echo "run $i: no paint"; cat "$log"; continue; }
  painted=$(sed -n 's/.*unix_ms="\([0-9]*\)".*/\1/p' <<<"$line")
  in_run=$(sed -n 's/.*since_start_ms="\([0-9]*\)".*/\1/p' <<<"$line")
  grep -E "Page loaded|Window created" "$log" | sed "s/^/    /"
  echo "run $i: $((painted - start / 1000)) ms from exec to first paint ($in_run ms after start-up began)"
done
