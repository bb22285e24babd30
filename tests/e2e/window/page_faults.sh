#!/usr/bin/env bash
# Real-window checks of page faults a new user met: the model drop-downs of the new-task dialog must
# be readable on the dark page, the collapsed sidebar's flyout of a long list must scroll to its
# last task, and tasks must be listed newest first. Screenshots go to the output directory.
#
#   page_faults.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin page-faults "$@"

project=$work/project
# With an origin, so no collaboration set-up dialog comes over the view.
make_project "$project" "$work/origin.git"
# 199 idle tasks. One is made by the program's own commands before the window opens; the others
# are its files again under new ids, titles and creation times a second apart (making them all
# through the page took minutes on a busy machine, each one redrawn).
tasks=199
first=$(printf '%s\n' \
  "init_quorvel {\"path\":\"$project\"}" \
  "open_project {\"path\":\"$project\"}" \
  'create_task {"title":"Task 1","taskType":"task","priority":null,"source":null,"sourceSystem":null,"sourceId":null,"sourceUrl":null,"initialContext":"Number 1","images":null,"baseBranchOverride":null}' |
  backend_without_window | tail -n 1 | jq -r .id)
[[ $first == task-task-1-* ]] || fail "the first task was not made: $first"
newest=$(python3 - "$project/.quorvel/tasks" "$first" "$tasks" <<'PY'
import datetime, json, os, sys
folder, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
suffix = first[len("task-task-1-"):]
files = {n: open(os.path.join(folder, first, n)).read() for n in os.listdir(os.path.join(folder, first))}
start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=count + 1)
for i in range(1, count + 1):
    task_id = f"task-task-{i}-{suffix}"
    os.makedirs(os.path.join(folder, task_id), exist_ok=True)
    for name, text in files.items():
        text = text.replace(first, task_id).replace("Task 1\n", f"Task {i}\n").replace("Number 1\n", f"Number {i}\n")
        if name == "state.json":
            state = json.loads(text)
            state["createdAt"] = state["updatedAt"] = (start + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
            text = json.dumps(state, indent=2, ensure_ascii=False)
        with open(os.path.join(folder, task_id, name), "w") as f:
            f.write(text)
print(f"task-task-{count}-{suffix}")
PY
)
log "newest task $newest"
window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60

wait_for "idle group open" "var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return document.querySelectorAll('nav.sidebar [data-task-id]').length ? 'yes' : 'no';" "yes" 60
# A long group draws only the rows near view: the list is read by scrolling the sidebar through it,
# each row's id kept where it first shows (the drawn bands overlap, so the order is the list's).
read_sidebar_rows() {
  js_async "var done = arguments[arguments.length - 1]; var s = document.querySelector('.sidebar__scroll'); var ids = [], seen = {}; function collect() { document.querySelectorAll('nav.sidebar [data-task-id]').forEach(function (r) { var id = r.getAttribute('data-task-id'); if (!seen[id]) { seen[id] = 1; ids.push(id); } }); } function step() { collect(); if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1) { s.scrollTop = 0; done(ids.join(' ')); return; } s.scrollTop = s.scrollTop + Math.max(40, Math.floor(s.clientHeight / 2)); setTimeout(function () { requestAnimationFrame(function () { requestAnimationFrame(step); }); }, 30); } s.scrollTop = 0; setTimeout(step, 30);"
}
# Newest first: the rows' creation times never rise down the list (ids are ULIDs, not numbers, so
# a folder listing's order is no order at all), and the first row is as new as the last task made.
for _ in $(seq 1 30); do
  order=$(read_sidebar_rows)
  [[ $(wc -w <<<"$order") == "$tasks" ]] && break
  sleep 1
done
[[ $(wc -w <<<"$order") == "$tasks" ]] || fail "the sidebar lists $(wc -w <<<"$order") tasks, not $tasks"
log "ok: all $tasks idle rows read"
declare -A created_at
while read -r id at; do created_at[$id]=$at; done < <(jq -r '.id + " " + .createdAt' "$project"/.quorvel/tasks/*/state.json)
previous=""
for id in $order; do
  created=${created_at[$id]}
  [[ -z $previous || ! $created > $previous ]] || fail "$id ($created) is listed after an older task ($previous)"
  previous=$created
done
first=${order%% *}
[[ ${created_at[$first]} == "${created_at[$newest]}" ]] ||
  fail "the first idle task $first is older than the newest $newest"
log "ok: newest tasks listed first"

# Collapsed sidebar: the rail's Idle flyout scrolls down to its last task.
js "document.querySelector('button[aria-label=\\\"Collapse sidebar\\\"]').click(); return '';" >/dev/null
wait_for "rail" "return document.querySelector('.rail') ? 'yes' : 'no';" "yes" 10
js "document.querySelector('.rail__button[data-section=idle]').click(); return '';" >/dev/null
wait_for "idle flyout" "var f = document.querySelector('.flyout'); return f ? f.querySelectorAll('[data-task-id]').length + '' : 'none';" "$tasks" 10
js "var f = document.querySelector('.flyout'); f.scrollTop = f.scrollHeight; return '';" >/dev/null
wait_for "last flyout row on screen" "var f = document.querySelector('.flyout'); var rows = f.querySelectorAll('[data-task-id]'); var r = rows[rows.length - 1].getBoundingClientRect(); var b = f.getBoundingClientRect(); return (r.bottom <= b.bottom + 1 && r.top >= b.top && b.bottom <= window.innerHeight) ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/01_flyout_scrolled.png"
# Scrolling its own list must not close it.
wait_for "flyout still open after scrolling" "return document.querySelector('.flyout') ? 'yes' : 'no';" "yes" 5
js "document.querySelector('.rail__button[data-section=idle]').click(); document.querySelector('button[aria-label=\\\"Expand sidebar\\\"]').click(); return '';" >/dev/null

# The new-task dialog's model drop-downs: their options are drawn light on dark, never light on light.
js "Array.from(document.querySelectorAll('button')).find(function (x) { return x.textContent.indexOf('New session') >= 0; }).click(); return '';" >/dev/null
wait_for "session chooser" "return document.querySelector('[role=menu][aria-label=\\\"New session\\\"]') ? 'yes' : 'no';" "yes" 10
js "document.querySelector('[role=menu][aria-label=\\\"New session\\\"] [role=menuitem]').click(); return '';" >/dev/null
wait_for "new-task dialog" "var d = document.querySelector('dialog[aria-label=\\\"Create task\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 20
js "var s = Array.from(document.querySelectorAll('summary, button')).find(function (x) { return /advanced/i.test(x.textContent); }); if (s) s.click(); return '';" >/dev/null
wait_for "model drop-down" "return document.querySelector('select[id^=stage-model-]') ? 'yes' : 'no';" "yes" 10
colours="var s = document.querySelector('select[id^=stage-model-]'); var o = s.options[0]; var cs = getComputedStyle(o), ss = getComputedStyle(s); return [cs.color, cs.backgroundColor, ss.color, ss.backgroundColor].join('|');"
got=$(js "$colours")
log "option colour|option background|select colour|select background: $got"
# Light text needs a dark background under it.
lum() { local c=$1; c=${c#rgb*(}; c=${c%)}; IFS=', ' read -r r g b _ <<<"$c"; echo $(((r * 299 + g * 587 + b * 114) / 1000)); }
IFS='|' read -r option_fg option_bg select_fg select_bg <<<"$got"
(( $(lum "$option_fg") - $(lum "$option_bg") > 100 || $(lum "$option_bg") - $(lum "$option_fg") > 100 )) ||
  fail "the options are not readable: text $option_fg on $option_bg"
js "document.querySelector('select[id^=stage-model-]').scrollIntoView(); document.querySelector('select[id^=stage-model-]').focus(); return '';" >/dev/null
screenshot "$out_dir/02_new_task_models.png"
log "done"
