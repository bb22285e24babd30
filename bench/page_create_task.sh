#!/usr/bin/env bash
# What creating a task through the page costs the page as the project grows: the builder's New
# session -> Task -> Create, in a project of few tasks and then of many. For each run: the time from
# the click on Create to the new task's scope panel on screen, the time until the page has settled
# (the end of the last main-thread stall over 50 ms within 3 s of the click: the watcher's refreshes
# of the task list come after the tab shows) and the longest stall; beside it the backend alone, the
# create_task command's round trip through the bridge, at the same number of tasks. Not a test. Use
# a Release build.
#
#   page_create_task.sh <path to quorvel> [tasks, default 450] [runs, default 5]
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
page_bench_begin create-task "$1"
tasks=${2:-450}
runs=${3:-5}
call_js=$page_bench_call_js

page_bench_agent
page_bench_project "$work/project" 1 "Existing task"

# One creation through the dialog; answers {tab, settled, stall} in ms from the click.
create_once() {
  local n=$1
  js "Array.from(document.querySelectorAll('button')).find(function (x) { return x.textContent.indexOf('New session') >= 0; }).click(); return '';" >/dev/null
  wait_for "session chooser" "return document.querySelector('[role=menu][aria-label=\\\"New session\\\"]') ? 'yes' : 'no';" "yes" 10
  js "document.querySelector('[role=menu][aria-label=\\\"New session\\\"] [role=menuitem]').click(); return '';" >/dev/null
  wait_for "new-task dialog" "var d = document.querySelector('dialog[aria-label=\\\"Create task\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 20
  js "var t = document.querySelector('#new-task-text'); var set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, 'Bench task $n.'); t.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
  sleep 0.5
  # Every command the page sends from the click on, with how long its answer took.
  js "var ipc = window.webkit.messageHandlers.ipc; if (!window.__post) window.__post = ipc.postMessage.bind(ipc); window.__sent = []; ipc.postMessage = function (m) { var c = {cmd: JSON.parse(m).cmd, at: performance.now()}; window.__sent.push(c); var p = window.__post(m); p.then(function () { c.end = performance.now(); }, function () { c.end = performance.now(); }); return p; }; return '';" >/dev/null
  js_async "var done = arguments[arguments.length - 1]; var t0 = performance.now(), tab = null, last = t0, stall = 0, settled = 0; var shown = function () { var t = document.querySelector('[role=tab][aria-selected=true] .tab__label'); return t && t.textContent === 'Bench task $n.' && document.querySelector('.stage-panel nav[aria-label=\\\"Stage navigation\\\"]'); }; var frame = function (now) { var gap = now - last; last = now; if (gap > stall) stall = gap; if (gap > 50) settled = now; if (tab === null && shown()) tab = now; if (now - t0 < 3000 || tab === null) requestAnimationFrame(frame); else { var lists = window.__sent.filter(function (c) { return c.cmd.indexOf('list_tasks') === 0; }); done(JSON.stringify({tab: Math.round(tab - t0), settled: Math.round(Math.max(settled, tab) - t0), stall: Math.round(stall), lists: lists.map(function (c) { return c.cmd + ' ' + Math.round((c.end || NaN) - c.at); }).join(', ')})); } }; requestAnimationFrame(frame); Array.from(document.querySelectorAll('dialog button')).find(function (x) { return x.textContent.trim() === 'Create'; }).click();"
}

close_tabs() {
  js "document.querySelectorAll('[role=tab] .tab__close').forEach(function (b) { b.click(); }); return '';" >/dev/null
  sleep 1
}

backend_once() {
  js_async "$call_js var t0 = performance.now(); call('create_task', {title: 'Backend task', taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: 'Backend task', images: null, baseBranchOverride: null}).then(function () { done(String(Math.round(performance.now() - t0))); }, function (e) { done('failed:' + String(e)); });"
}

declare -A tab settled stall backend
series() {
  local label=$1 i r
  for i in $(seq 1 "$runs"); do
    sleep 1
    r=$(create_once "$label-$i")
    log "$label tasks, run $i: $r"
    tab[$label]+="$(printf '%s' "$r" | sed -n 's/.*"tab":\([0-9]*\).*/\1/p') "
    settled[$label]+="$(printf '%s' "$r" | sed -n 's/.*"settled":\([0-9]*\).*/\1/p') "
    stall[$label]+="$(printf '%s' "$r" | sed -n 's/.*"stall":\([0-9]*\).*/\1/p') "
    close_tabs
    sleep 1
    r=$(backend_once)
    log "$label tasks, backend create_task: $r ms"
    backend[$label]+="$r "
  done
}

few=1
series "$few"
count=$(js_async "$call_js call('list_tasks').then(function (r) { done(String(JSON.parse(r).length)); });")
more=$((tasks - count))
if ((more > 0)); then
  log "writing $more more tasks"
  page_bench_filler_tasks "$more"
fi
# The watcher's and the artifact commit's work on the new files is let settle first.
sleep 10
page_bench_reload
sleep 2
series "$tasks"

stats() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { printf "min %d / median %d / max %d", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for label in "$few" "$tasks"; do
  echo "$label+ tasks, $runs runs: click to scope panel $(stats "${tab[$label]}") ms; to settled $(stats "${settled[$label]}") ms; longest stall $(stats "${stall[$label]}") ms; backend create_task alone $(stats "${backend[$label]}") ms"
done
over() { awk -v a="$(median "${settled[$1]}")" -v b="$(median "${backend[$1]}")" 'BEGIN { printf "%d", a - b }'; }
echo "page overhead (median settled - median backend): $(over "$few") ms at $few+ tasks, $(over "$tasks") ms at $tasks+ tasks"
