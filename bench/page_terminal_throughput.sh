#!/usr/bin/env bash
# How fast terminal output reaches the screen in the real window: a stage agent (a fake agent CLI)
# writes N MiB and then one last line; the time from its first byte to that line showing in the
# task's terminal, beside the anchor, the same file cat'ed through a raw pseudo-terminal read to
# nowhere; with the frames per second and the longest main-thread stall while the output streams,
# and, for reference, the lines a widget keeps of them written straight into a terminal widget in
# the page (the engine's own part), and the session's floor: reading the flood at the raw rate, then
# parsing only those kept lines (they are the flood's last lines, so they come at its end).
# Not a test. Use a Release build.
#
#   page_terminal_throughput.sh <path to quorvel> [MiB, default 10] [runs, default 5]
#
# Each run is a stage agent of a task of its own in one window, with the anchor measured just before
# it; the figures of every run follow, then each figure over the runs.
#
# BENCH_DETAIL=<file>: the page's detailed timeline of run n goes to <file>-n; BENCH_SCREENSHOT=<file.png>:
# the window once the last line shows, as <file>-n.png.
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
page_bench_begin throughput "$1"
mib=${2:-10}
runs=${3:-5}

# The output: coloured 89-byte lines (90 on the terminal, which turns LF into CR LF), then the end marker.
line_text=' the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmno'
lines=$(( (mib * 1024 * 1024 + 88) / 89 ))
awk -v n="$lines" -v t="$line_text" 'BEGIN { for (i = 0; i < n; i++) printf "\033[32m%08d\033[0m%s\n", i, t }' >"$work/output.txt"
bytes=$(wc -c <"$work/output.txt")
log "$bytes bytes in $lines lines"

# Every stage agent (one per run) notes when it starts writing.
page_bench_agent "date +%s%3N >'$work/started'
cat '$work/output.txt'
printf 'QUORVEL-BENCH-END\\n'
exec sleep 600"
page_bench_project "$work/project" "$runs" "Measure terminal throughput"
call_js=$page_bench_call_js
# One task per run, in the order they were made.
task_ids=$(js_async "$call_js call('list_tasks').then(function (r) { done(JSON.parse(r).map(function (t) { return t.createdAt + ' ' + t.id; }).sort().map(function (l) { return l.split(' ')[1]; }).join(' ')); });")
read -r -a tasks <<<"$task_ids"
((${#tasks[@]} == runs)) || fail "expected $runs tasks, found ${#tasks[@]}"

# The page-side helpers, sent as one script.
payload=$(python3 -c 'import json,sys; print(json.dumps({"script": open(sys.argv[1]).read() + "\nreturn \"\";", "args": []}))' "$here/page_terminal_throughput.js")
wd POST "/session/$session/execute/sync" "$payload" >/dev/null
# BENCH_PAGE_JS=<statements>: run in the page before the runs (to try a setting).
[[ -z ${BENCH_PAGE_JS:-} ]] || js "$BENCH_PAGE_JS return '';" >/dev/null

field() { printf '%s' "$1" | sed -n "s/.*\"$2\":\([0-9.]*\).*/\1/p"; }
rate() { awk -v b="$bytes" -v ms="$1" 'BEGIN { printf "%.1f", b / 1048576 / (ms / 1000) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
all_ratio=() all_fps=() all_stall=() all_direct=() all_kept=() all_floor=() all_kept_fps=() all_kept_stall=()
for i in $(seq 1 "$runs"); do
  task_id=${tasks[$((i - 1))]}
  # The anchor in the same run, just before: the same file cat'ed through a raw pseudo-terminal.
  raw=$(python3 "$anchor_py" rawpty "$work/output.txt")
  rm -f "$work/started"
  page_bench_open_task "$task_id"
  wait_for "start button" "return Array.from(document.querySelectorAll('button')).some(function (b) { return b.textContent.indexOf('Start Scoping') >= 0; }) ? 'yes' : 'no';" "yes" 30
  sleep 1
  js "window.__bench.install('$task_id', $([[ -n ${BENCH_DETAIL:-} ]] && echo true || echo false)); return '';" >/dev/null
  js "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.indexOf('Start Scoping') >= 0; }).click(); return '';" >/dev/null
  wait_for "the last line on screen" "return window.__bench.session.shownAt ? 'yes' : 'no';" "yes" 600
  # What the terminal holds, screen and scrollback: the same for every build that shows all output.
  log "run $i: terminal buffer: $(js "return window.__bench.bufferDigest('$task_id');")"
  [[ -z ${BENCH_SCREENSHOT:-} ]] || screenshot "${BENCH_SCREENSHOT%.png}-$i.png"
  session_json=$(js "var s = window.__bench.session; return JSON.stringify({chars: s.chars, firstAt: s.firstAt, arrivedAt: s.arrivedAt, shownAt: s.shownAt, maxGap: Math.round(s.maxGap), fps: Math.round(s.fps), cols: s.cols, rows: s.rows, width: s.width, height: s.height, events: s.events, biggest: s.biggest, handlingMs: Math.round(s.handlingMs), parseMs: Math.round(s.parseMs || 0), renderMs: Math.round(s.renderMs || 0), draws: s.drawnCalls || 0, streamMs: s.shownAt - s.firstAt});")
  log "run $i: session: $session_json"
  log "run $i: timeline: $(js "return window.__bench.session.timeline.join(' ');")"
  [[ -z ${BENCH_DETAIL:-} ]] || js "return window.__bench.session.detail.join(' ');" >"$BENCH_DETAIL-$i"
  started=$(cat "$work/started")
  session_ms=$(($(field "$session_json" shownAt) - started))
  arrived_ms=$(($(field "$session_json" arrivedAt) - started))
  first_ms=$(($(field "$session_json" firstAt) - started))
  # The engine's own part, in the same run: the same bytes written straight into a widget of the pane's size.
  # BENCH_DIRECT_ALL=1: also all of the bytes (the widget parses every line; slow under load).
  direct_json='{"ms":0,"maxGap":0}'
  if [[ -n ${BENCH_DIRECT_ALL:-} ]]; then
    direct_json=$(js_async "var done = arguments[arguments.length - 1]; window.__bench.direct($lines, $(field "$session_json" width), $(field "$session_json" height), done);")
    log "run $i: direct: $direct_json"
  fi
  # The least the engine must do for the same screen: only the lines a widget keeps of the flood
  # (its 10,000 lines of history and the screen) written into a fresh widget; no pipeline that
  # shows the last line can beat the raw rate over this time.
  kept_json=$(js_async "var done = arguments[arguments.length - 1]; window.__bench.direct($lines, $(field "$session_json" width), $(field "$session_json" height), done, Math.max(0, $lines - 11000));")
  log "run $i: kept lines direct: $kept_json"
  session_rate=$(rate "$session_ms")
  all_ratio+=("$(ratio "$session_rate" "$raw")") all_fps+=("$(field "$session_json" fps)") all_stall+=("$(field "$session_json" maxGap)")
  kept_rate=$(rate "$(field "$kept_json" ms)")
  all_kept+=("$(ratio "$kept_rate" "$raw")")
  # The session's own floor: it must read the whole flood (at best at the raw rate) and its widget
  # must then parse the kept lines, which are the flood's last lines and so come at its end.
  raw_ms=$(awk -v b="$bytes" -v r="$raw" 'BEGIN { printf "%d", b / 1048576 / r * 1000 }')
  floor_ms=$((raw_ms + $(field "$kept_json" ms)))
  all_floor+=("$(ratio "$raw_ms" "$floor_ms")") all_kept_fps+=("$(field "$kept_json" fps)") all_kept_stall+=("$(field "$kept_json" maxGap)")
  echo "run $i: $mib MiB of an agent's output, first byte to the last line on screen: $session_ms ms, $session_rate MiB/s"
  echo "  raw pseudo-terminal to nowhere: $raw MiB/s; ratio (session / raw): ${all_ratio[-1]}"
  echo "  while it streamed: $(field "$session_json" fps) frames/s, the terminal's rows redrawn $(awk -v d="$(field "$session_json" draws)" -v ms="$(field "$session_json" streamMs)" 'BEGIN { printf "%.1f", d * 1000 / ms }') times/s, longest main-thread stall $(field "$session_json" maxGap) ms; the first bytes in the page after $first_ms ms, all after $arrived_ms ms"
  echo "  output events: $(field "$session_json" events), the largest $(field "$session_json" biggest) bytes, $(field "$session_json" chars) characters in all; the page spent $(field "$session_json" handlingMs) ms taking them in"
  echo "  of $(field "$session_json" streamMs) ms streaming, the widget spent $(field "$session_json" parseMs) ms parsing and $(field "$session_json" renderMs) ms drawing"
  if [[ -n ${BENCH_DIRECT_ALL:-} ]]; then
    direct_rate=$(rate "$(field "$direct_json" ms)")
    all_direct+=("$(ratio "$direct_rate" "$raw")")
    echo "  the same bytes written straight into a widget: $(field "$direct_json" ms) ms, $direct_rate MiB/s, ratio (direct / raw) ${all_direct[-1]} (stall $(field "$direct_json" maxGap) ms)"
  fi
  echo "  only the last 11,000 lines written straight into a widget: $(field "$kept_json" ms) ms; the flood's size over that time: $kept_rate MiB/s, ratio (kept / raw) ${all_kept[-1]}, the most any pipeline could reach here (stall $(field "$kept_json" maxGap) ms)"
  echo "    meanwhile the page drew $(field "$kept_json" fps) frames/s; reading the flood at the raw rate ($raw_ms ms) and then only those lines: $floor_ms ms, ratio (floor / raw) ${all_floor[-1]}, the most this session could reach here"
  echo "  of that streaming time, spent in none of these three (waiting for output, or work not timed here): about $(( $(field "$session_json" streamMs) - $(field "$session_json" handlingMs) - $(field "$session_json" parseMs) - $(field "$session_json" renderMs) )) ms"
done
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "min %s / median %s / max %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
echo "$runs runs, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  ratio (session / raw):   ${all_ratio[*]}  ($(stats "${all_ratio[@]}"))"
echo "  frames/s:                ${all_fps[*]}  ($(stats "${all_fps[@]}"))"
echo "  longest stall (ms):      ${all_stall[*]}  ($(stats "${all_stall[@]}"))"
[[ -z ${BENCH_DIRECT_ALL:-} ]] || echo "  ratio (direct / raw):    ${all_direct[*]}  ($(stats "${all_direct[@]}"))"
echo "  ratio (kept / raw):      ${all_kept[*]}  ($(stats "${all_kept[@]}"))"
echo "  ratio (floor / raw):     ${all_floor[*]}  ($(stats "${all_floor[@]}"))"
echo "  kept lines: frames/s:    ${all_kept_fps[*]}  ($(stats "${all_kept_fps[@]}"))"
echo "  kept lines: stall (ms):  ${all_kept_stall[*]}  ($(stats "${all_kept_stall[@]}"))"
