#!/usr/bin/env bash
# How the worktree diff holds up on a big change in the real window: a task whose branch adds 500
# files of 200 lines (100,000 lines) and one file of 6,000 lines. Measures the time from opening
# the implementation panel's Changes tab to the first file row on screen, the frame rate while the
# file list scrolls, the time to draw the large file once asked for, and the frame rate while its
# side-by-side view scrolls. Not a test. Use a Release build. DIFF_BENCH_UNCOMMITTED=1: the change
# is left uncommitted, as new files.
#
#   page_diff_viewer.sh <path to quorvel> [files] [lines per file]
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
page_bench_begin diff-bench "$1"
files=${2:-500}
per_file=${3:-200}

# The stage agent only has to run: it waits.
page_bench_agent
page_bench_project "$work/project" 1 "Measure the diff viewer"
project=$work/project
call_js=$page_bench_call_js
# Scope approved and the task moved on, then the implementer started: that makes the worktree.
move="$call_js call('approve_scope', {id: '$task_id'}).then(function () { return call('update_stage', {id: '$task_id', stage: 'implementation'}); }).then(function () { return call('start_stage_agent', {taskId: '$task_id', stage: 'implementation', mode: null, resumeSessionId: null}); }).then(function () { done('ok'); }, function (e) { done('failed:' + String(e && e.message || e)); });"
moved=$(js_async "$move")
[[ $moved == ok ]] || fail "moving the task to implementation: $moved"
tree=$project/.quorvel-worktrees/$task_id
for _ in $(seq 1 100); do [[ -d $tree ]] && break; sleep 0.1; done
[[ -d $tree ]] || fail "no worktree at $tree"

# The change, committed on the task's branch.
python3 - "$tree" "$files" "$per_file" <<'PY'
import os, sys
tree, files, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(files):
    d = os.path.join(tree, "src", f"mod{i // 50:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i:03d}.ts"), "w") as f:
        for n in range(per):
            f.write(f"export const value{n} = compute({i}, {n}); // line {n} of file {i}\n")
with open(os.path.join(tree, "src", "large.ts"), "w") as f:
    for n in range(6000):
        f.write(f"export const big{n} = {n} * 2; // a long generated line to fill the row {n}\n")
PY
# DIFF_BENCH_UNCOMMITTED=1 leaves it as new files not yet committed (the working-tree view).
if [[ -n ${DIFF_BENCH_UNCOMMITTED:-} ]]; then
  log "$(git -C "$tree" ls-files --others --exclude-standard | wc -l) untracked files"
else
  git -C "$tree" add -A src
  git -C "$tree" -c core.hooksPath=/dev/null commit -q -m "bench change"
  log "$(git -C "$tree" diff --shortstat HEAD~1)"
fi

page_bench_reload
page_bench_task_row "$task_id"

# The backend's part alone: the diff command's round trip, and the page's frame rate at rest.
# DIFF_BENCH_PERF=<file>: a CPU profile of the program's processes (perf) during that round trip.
perf_pid=""
if [[ -n ${DIFF_BENCH_PERF:-} ]]; then
  perf record ${DIFF_BENCH_PERF_ARGS:--g} -o "$DIFF_BENCH_PERF" -p "$(program_tree_pids | paste -sd,)" 2>/dev/null &
  perf_pid=$!
  sleep 1
fi
# A large answer is held by the program for one fetch (the reply names where): followed as the page does.
backend=$(js_async "$call_js var t0 = performance.now(); call('get_task_diff', {id: '$task_id', includeWorkingTree: true}).then(function (r) { var held = JSON.parse(r).__quorvelAnswer; return held ? fetch(held).then(function (f) { return f.text(); }) : r; }).then(function (r) { var t1 = performance.now(); var d = JSON.parse(r); done(JSON.stringify({ms: Math.round(t1 - t0), parseMs: Math.round(performance.now() - t1), bytes: d.diffText.length})); }).catch(function (e) { done('failed:' + String(e)); });")
log "diff command round trip: $backend"
files_answer=$(js_async "$call_js var t0 = performance.now(); call('get_task_diff_files', {id: '$task_id', includeWorkingTree: true}).then(function (r) { done(JSON.stringify({ms: Math.round(performance.now() - t0), files: JSON.parse(r).files.length})); }).catch(function (e) { done('failed:' + String(e)); });")
log "file list command round trip: $files_answer"
# The same command while one other core of the bench's set is kept busy, as the page's own thread is
# while it draws the opened task. On a virtual machine whose unmapping of memory is dear while other
# processors run (git maps every file it diffs and unmaps it again), this alone slows git down.
files_busy_js="$call_js var t0 = performance.now(); call('get_task_diff_files', {id: '$task_id', includeWorkingTree: true}).then(function () { done(String(Math.round(performance.now() - t0))); }).catch(function (e) { done('failed:' + String(e)); });"
busy_core=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
busy_times=()
for _ in 1 2 3; do
  taskset -c "$busy_core" timeout 5 sh -c 'while :; do :; done' &
  busy_pid=$!
  sleep 0.2
  busy_times+=("$(js_async "$files_busy_js")")
  kill "$busy_pid" 2>/dev/null || true
  wait "$busy_pid" 2>/dev/null || true
done
log "file list command with core $busy_core busy: ${busy_times[*]} ms"
[[ -z $perf_pid ]] || { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
idle=$(js_async "var done = arguments[arguments.length - 1]; var n = 0, t0 = performance.now(); var f = function (t) { n += 1; if (t - t0 < 2000) requestAnimationFrame(f); else done(String(Math.round(n * 1000 / (t - t0)))); }; requestAnimationFrame(f);")
log "frames per second at rest: $idle"


# Time to the first file row, from the click that opens the task (its panel fetches the change
# at once, while the Changes tab is still hidden).
# Every command the page sends from here on, with when it went out and when its answer came.
js "var ipc = window.webkit.messageHandlers.ipc; var post = ipc.postMessage.bind(ipc); window.__sent = []; ipc.postMessage = function (m) { var c = {cmd: JSON.parse(m).cmd, at: performance.now()}; window.__sent.push(c); var p = post(m); p.then(function () { c.end = performance.now(); }, function () { c.end = performance.now(); }); return p; }; return '';" >/dev/null
# What the page did meanwhile: when the first row, the terminal widget and its first line entered the
# page, and the frames that came later than 34 ms after the one before (all from the click).
js "window.__marks = {}; var seen = {row: '.diff-file', terminal: '.xterm', lines: '.xterm-rows > div'}; var mo = new MutationObserver(function () { Object.keys(seen).forEach(function (k) { if (!window.__marks[k] && document.querySelector(seen[k])) window.__marks[k] = performance.now(); }); }); mo.observe(document.body, {childList: true, subtree: true}); window.__gaps = []; var last = performance.now(), end = last + 3000; var tick = function (t) { if (t - last > 34) window.__gaps.push([last, t]); last = t; if (t < end) requestAnimationFrame(tick); else mo.disconnect(); }; requestAnimationFrame(tick); return '';" >/dev/null
first=$(js_async "var done = arguments[arguments.length - 1]; var t0 = performance.now(); window.__t0 = t0; var found = function () { return document.querySelector('.diff-file'); }; var obs = new MutationObserver(function () { if (found()) { obs.disconnect(); requestAnimationFrame(function () { done(String(Math.round(performance.now() - t0))); }); } }); obs.observe(document.body, {childList: true, subtree: true}); document.querySelector('[data-task-id=\\\"$task_id\\\"]').click(); setTimeout(function () { obs.disconnect(); done('timeout'); }, 240000);")
js "document.querySelector('#intel-tab-changes').click(); return '';" >/dev/null
rows=$(js "return String(document.querySelectorAll('#intel-panel-changes .diff-file').length);")
log "first file row after $first ms ($rows rows drawn; heights of the first: $(js "return Array.from(document.querySelectorAll('#intel-panel-changes .diff-file')).slice(0, 3).map(function (e) { return e.getBoundingClientRect().height; }).join(' ');"))"
log "the page during the open (ms from the click): first row in the page $(js "var m = window.__marks, t0 = window.__t0, r = function (v) { return v ? String(Math.round(v - t0)) : 'never'; }; return r(m.row) + ', terminal widget ' + r(m.terminal) + ', its first line ' + r(m.lines) + '; frames late: ' + window.__gaps.filter(function (g) { return g[1] > t0; }).map(function (g) { return Math.round(g[0] - t0) + '-' + Math.round(g[1] - t0); }).join(' ');")"
# DIFF_BENCH_SHOTS=<folder>: screenshots of the list and the large file's view.
shots=${DIFF_BENCH_SHOTS:-}
[[ -z $shots ]] || { mkdir -p "$shots"; screenshot "$shots/diff_list.png"; }
log "commands of the open (sent-answered ms from the click): $(js "return window.__sent.map(function (c) { return c.cmd + ' ' + Math.round(c.at - window.__t0) + '-' + Math.round((c.end || NaN) - window.__t0); }).join(', ');")"

# Frame rate while a scroll container moves by a fixed step every frame for two seconds.
scroll_fps() {
  js_async "var done = arguments[arguments.length - 1]; var el = $1; if (!el) { done('no element'); return; } el.scrollTop = 0; var times = []; var start = performance.now(); var step = function (t) { times.push(t); el.scrollTop += 40; if (el.scrollTop + el.clientHeight >= el.scrollHeight) el.scrollTop = 0; if (t - start < 2000) requestAnimationFrame(step); else { var gaps = []; for (var i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]); gaps.sort(function (a, b) { return a - b; }); var total = times[times.length - 1] - times[0]; done(JSON.stringify({fps: Math.round((times.length - 1) * 1000 / total), worstFrameMs: Math.round(gaps[gaps.length - 1]), p95FrameMs: Math.round(gaps[Math.floor(gaps.length * 0.95)])})); } }; requestAnimationFrame(step);"
}
list_fps=$(scroll_fps "document.querySelector('#intel-panel-changes').closest('.split__content')")
log "file list scrolling: $list_fps"
[[ -z $shots ]] || screenshot "$shots/diff_list_scrolled.png"
# What the frame rate owes to the agent's terminal beside the list (drawn with WebGL, which has no
# GPU under Xvfb): the same scroll with the terminal pane hidden.
js "document.querySelector('.split__terminal').style.display = 'none'; return '';" >/dev/null
alone_fps=$(scroll_fps "document.querySelector('#intel-panel-changes').closest('.split__content')")
js "document.querySelector('.split__terminal').style.display = ''; return '';" >/dev/null
log "file list scrolling without the terminal beside it: $alone_fps"
variant() {
  js "var s = document.getElementById('bench-variant') || document.head.appendChild(Object.assign(document.createElement('style'), {id: 'bench-variant'})); s.textContent = '$1'; return '';" >/dev/null
  log "file list scrolling with [$1]: $(scroll_fps "document.querySelector('#intel-panel-changes').closest('.split__content')")"
}
if [[ -n ${DIFF_BENCH_VARIANTS:-} ]]; then
  variant '.diff-files { overflow: visible !important; border-radius: 0 !important; }'
  variant '.diff-file { content-visibility: auto; contain-intrinsic-size: auto 52px; }'
  variant '.pulse-dot, .status-bar__dot { animation: none !important; }'
  variant '.intel-tabs { position: static !important; }'
  variant '.diff-file .badge, .diff-file .diff-counts { display: none !important; }'
  variant '* { transition: none !important; animation: none !important; }'
  variant ''
fi

# The large file opens collapsed; drawing it once asked for, then scrolling it. The long list draws
# only the rows near view, so it goes back to its top (where the riskiest file is) first.
js "document.querySelector('#intel-panel-changes').closest('.split__content').scrollTop = 0; return '';" >/dev/null
wait_for "large file row" "var r = document.querySelector('.diff-file[data-diff-path=\\\"src/large.ts\\\"]'); if (r) r.click(); return r ? 'yes' : 'no';" "yes" 10
wait_for "large file collapsed" "return Array.from(document.querySelectorAll('dialog button')).some(function (b) { return b.textContent === 'Show the change'; }) ? 'yes' : 'no';" "yes" 30
shown=$(js_async "var done = arguments[arguments.length - 1]; var t0 = performance.now(); Array.from(document.querySelectorAll('dialog button')).find(function (b) { return b.textContent === 'Show the change'; }).click(); var wait = function () { if (document.querySelector('dialog .diff-row[data-new-line]')) requestAnimationFrame(function () { done(String(Math.round(performance.now() - t0))); }); else setTimeout(wait, 5); }; wait();")
log "large file drawn after $shown ms"
[[ -z $shots ]] || screenshot "$shots/diff_large_file.png"
viewer_fps=$(scroll_fps "document.querySelector('dialog .diff-viewer__body')")
log "large file scrolling: $viewer_fps"
[[ -z $shots ]] || screenshot "$shots/diff_large_file_scrolled.png"
busy_median=$(printf '%s\n' "${busy_times[@]}" | sort -n | sed -n 2p)
printf '%s files, %s lines: diff command %s; file list command %s, with one other core busy %s ms (median of 3); at rest %s fps; first file row %s ms; list scroll %s; large file (6,000 lines) drawn %s ms, scroll %s\n' \
  "$((files + 1))" "$((files * per_file + 6000))" "$backend" "$files_answer" "$busy_median" "$idle" "$first" "$list_fps" "$shown" "$viewer_fps"
