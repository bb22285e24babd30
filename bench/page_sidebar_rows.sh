#!/usr/bin/env bash
# Whether the sidebar's cost per task change grows with its rows: in a project of many idle tasks,
# one task's title is changed on disk (as a pull or another program would), with the Idle group
# open (every task's row drawn) and then closed (none); for each, the time from the write to the
# new title in the sidebar's row (or in the task list, when closed) and the longest main-thread
# stall in the 2 s after the write. Not a test. Use a Release build.
#
#   page_sidebar_rows.sh <path to quorvel> [tasks, default 450] [runs, default 5]
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
page_bench_begin sidebar-rows "$1"
tasks=${2:-450}
runs=${3:-5}

page_bench_agent
page_bench_project "$work/project" 1 "Existing task"
page_bench_filler_tasks "$((tasks - 1))"
sleep 10
page_bench_reload
page_bench_task_row "$task_id"
rows=$(js "return document.querySelectorAll('nav.sidebar [data-task-id]').length + '';")
log "$tasks tasks, $rows rows drawn with the groups open"

idle_toggle="document.querySelector('button[aria-label^=\\\"Collapse Idle\\\"], button[aria-label^=\\\"Expand Idle\\\"]')"
declare -A shown stall
once() {
  local label=$1 n=$2 title="Renamed $1 $2"
  js "window.__m = {t0: performance.now(), last: performance.now(), stall: 0, shown: 0}; var m = window.__m; var f = function (now) { var gap = now - m.last; m.last = now; if (gap > m.stall) m.stall = gap; if (!m.shown && window.__shownTitle()) m.shown = now - m.t0; if (now - m.t0 < 2000 || !m.shown) requestAnimationFrame(f); else m.done = true; }; window.__shownTitle = function () { return Array.from(document.querySelectorAll('nav.sidebar [data-task-id=\\\"$task_id\\\"], [role=tab] .tab__label')).some(function (e) { return e.textContent.indexOf('$title') >= 0; }) || document.body.textContent.indexOf('$title') >= 0; }; requestAnimationFrame(f); return '';" >/dev/null
  sed -i "0,/^# .*/s//# $title/" "$work/project/.quorvel/tasks/$task_id/task.md"
  wait_for "measured" "return window.__m.done ? 'yes' : 'no';" "yes" 30
  r=$(js "return Math.round(window.__m.shown) + ' ' + Math.round(window.__m.stall);")
  log "$label, run $n: shown after ${r% *} ms, longest stall ${r#* } ms"
  shown[$label]+="${r% *} " stall[$label]+="${r#* } "
}
# The task's tab open, so a closed group still shows the title somewhere on screen.
js "document.querySelector('nav.sidebar [data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
sleep 2
for i in $(seq 1 "$runs"); do once open "$i"; sleep 1; done
js "$idle_toggle.click(); return '';" >/dev/null
sleep 1
closed_rows=$(js "return document.querySelectorAll('nav.sidebar [data-task-id]').length + '';")
for i in $(seq 1 "$runs"); do once closed "$i"; sleep 1; done
stats() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { printf "min %d / median %d / max %d", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
echo "$tasks tasks, $runs runs each; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  Idle open ($rows rows drawn): title shown $(stats "${shown[open]}") ms; longest stall $(stats "${stall[open]}") ms"
echo "  Idle closed ($closed_rows rows drawn): title shown $(stats "${shown[closed]}") ms; longest stall $(stats "${stall[closed]}") ms"
