#!/usr/bin/env bash
# Time from exec to the first paint of the finished start screen, the program beside a Chromium app
# window (Debian's chromium) of the same built page given the same answers, runs interleaved on one
# display; then the program opening a project of 200 tasks, to its task list on screen; and the
# floor under any page, a bare web view with the program's settings painting a static page. All
# are timed the same way, from outside: the display's frame buffer is watched and the first frame
# that shows what the screen shows once settled counts. Not a test. Use a Release build.
#
#   page_first_paint.sh <path to quorvel> [runs, default 5] [tasks, default 200]
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
run_pid=""
stop_run() { stop_pid "$run_pid"; page_bench_stop_display2; }
page_bench_begin first-paint "$1" stop_run
runs=${2:-5}
tasks=${3:-200}
anchor_check
port=$((20000 + RANDOM % 30000))
answers=$work/answers.json

# --- Setting up under the driver: the answers of the start screen, and a project of N tasks. ----
page_bench_agent
window_start "$program"
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
anchor_serve "$port" "$answers" record
chromium_start "http://127.0.0.1:$port/"
sleep 8  # the start screen's commands all go out within its first seconds
chromium_stop
anchor_stop_server
log "recorded $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["exact"]))' "$answers") answers"
window_cleanup
page_bench_project "$work/project" "$tasks" "Task number"
project=$work/project
window_cleanup
page_bench_bare_webview
# The engine's own floor for this very page: the same web view painting the program's start screen
# as its HTML holds it, with its scripts left out.
python3 - "$here/../web/dist/index.html" "$work/start.html" <<'PY'
import re, sys
html = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(re.sub(r"<script\b[^>]*>.*?</script>", "", html, flags=re.S))
PY

# --- The runs, on a display whose frame buffer is a file. ---------------------------------------
mkdir -p "$work/fb"
page_bench_display2 -fbdir "$work/fb"
anchor_serve "$port" "$answers"

# time_paint <command...>: ms from exec to the settled screen's first paint; the window then closes.
time_paint() {
  local out=$work/paint.out
  local start=$((${EPOCHREALTIME/./} / 1000))
  python3 "$anchor_py" paint "$work/fb/Xvfb_screen0" "$start" 30 2 >"$out" &
  local watcher=$!
  "$@" >>"$work/runs.log" 2>&1 &
  run_pid=$!
  wait "$watcher"
  # The whole tree: a browser leaves helper processes behind; none may run during the next run.
  local pids
  pids=$(tree_pids "$run_pid" | tr '\n' ' ')
  kill "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  # shellcheck disable=SC2086
  kill -9 $pids 2>/dev/null || true
  run_pid=""
  cat "$out"
}
# A home of its own for each run, with the builder's profile and git identity.
fresh_home() {
  export HOME=$work/home-$1 XDG_DATA_HOME=$work/home-$1/.local/share XDG_CACHE_HOME=$work/home-$1/.cache
  export XDG_CONFIG_HOME=$work/home-$1/.config
  mkdir -p "$HOME"
  cp "$work/home/.profile" "$work/home/.gitconfig" "$HOME"/
}
ours=() theirs=() listed=() floor=() floor_start=()
for i in $(seq 1 "$runs"); do
  fresh_home "p$i"
  ours+=("$(time_paint "$program")")
  profile=$(mktemp -d "$work/chromium-profile.XXXXXX")
  theirs+=("$(time_paint chromium --app="http://127.0.0.1:$port/" --user-data-dir="$profile" --no-sandbox \
    --no-first-run --no-default-browser-check --password-store=basic --window-size=1280,800 --window-position=0,0)")
  fresh_home "l$i"
  listed+=("$(time_paint "$program" --path "$project")")
  floor+=("$(time_paint "$work/bare_webview" "$work/static.html")")
  floor_start+=("$(time_paint "$work/bare_webview" "$work/start.html")")
  log "run $i: program ${ours[-1]} ms, chromium ${theirs[-1]} ms, $tasks-task list ${listed[-1]} ms, bare web view ${floor[-1]} ms, its start screen ${floor_start[-1]} ms"
done

stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "min %d / median %d / max %d ms", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "first paint of the start screen, $runs runs each, interleaved:"
echo "  program:  $(stats "${ours[@]}")"
echo "  chromium: $(stats "${theirs[@]}")"
echo "  ratio of medians (program / chromium): $(awk -v a="$(median "${ours[@]}")" -v b="$(median "${theirs[@]}")" 'BEGIN { printf "%.2f", a / b }')"
echo "a project of $tasks tasks, exec to its task list on screen: $(stats "${listed[@]}")"
echo "bare web view, program's settings, static page: $(stats "${floor[@]}")"
echo "bare web view, program's settings, the start screen's HTML without its scripts: $(stats "${floor_start[@]}")"
echo "  ratio of medians (program / bare web view, static page): $(awk -v a="$(median "${ours[@]}")" -v b="$(median "${floor[@]}")" 'BEGIN { printf "%.2f", a / b }'); (program / bare web view, start screen's HTML): $(awk -v a="$(median "${ours[@]}")" -v b="$(median "${floor_start[@]}")" 'BEGIN { printf "%.2f", a / b }')"
