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
make_project "$project"
window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
# Making many tasks takes a while on a loaded machine: scripts may run for minutes.
wd POST "/session/$session/timeouts" '{"script":300000}' >/dev/null

# 199 idle tasks, made through the backend as the dialog would (a few at a time: a script call has
# a time limit), then the page opens the project again.
tasks=199
call_js="var ipc = window.webkit.messageHandlers.ipc; var call = function (c, a) { return ipc.postMessage(JSON.stringify({cmd: c, args: a})); };"
got=$(js_async "var done = arguments[arguments.length - 1]; $call_js call('init_quorvel', {path: '$project'}).then(function () { done('ok'); }, function (e) { done('failed:' + String(e && e.message || e)); });")
[[ $got == ok ]] || fail "initialising: $got"
newest=""
for ((from = 1; from <= tasks; from += 20)); do
  to=$((from + 19 > tasks ? tasks : from + 19))
  newest=$(js_async "var done = arguments[arguments.length - 1]; $call_js var last = ''; var next = function (i) { if (i > $to) return Promise.resolve(); return call('create_task', {title: 'Task ' + i, taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: 'Number ' + i, images: null, baseBranchOverride: null}).then(function (r) { last = JSON.parse(r).id; return next(i + 1); }); }; next($from).then(function () { done(last); }, function (e) { done('failed:' + String(e && e.message || e)); });")
  [[ $newest != failed:* && -n $newest ]] || fail "creating tasks $from to $to: $newest"
done
log "newest task $newest"
js "location.reload(); return '';" >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60

wait_for "idle rows" "var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return document.querySelectorAll('nav.sidebar [data-task-id]').length + '';" "$tasks" 60
# Newest first: the rows' creation times never rise down the list (ids are ULIDs, not numbers, so
# a folder listing's order is no order at all), and the first row is as new as the last task made.
order=$(js "return Array.from(document.querySelectorAll('nav.sidebar [data-task-id]')).map(function (r) { return r.getAttribute('data-task-id'); }).join(' ');")
previous=""
for id in $order; do
  created=$(jq -r .createdAt "$project/.quorvel/tasks/$id/state.json")
  [[ -z $previous || ! $created > $previous ]] || fail "$id ($created) is listed after an older task ($previous)"
  previous=$created
done
first=${order%% *}
[[ $(jq -r .createdAt "$project/.quorvel/tasks/$first/state.json") == $(jq -r .createdAt "$project/.quorvel/tasks/$newest/state.json") ]] ||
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
