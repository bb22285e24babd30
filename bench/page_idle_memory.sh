#!/usr/bin/env bash
# Idle memory of the window with one project open and, when the page can show it, one task open:
# PSS summed over the program and its web and network processes (/proc/<pid>/smaps_rollup),
# after the window has been idle for a while. Not a test. Use a Release build.
#
#   page_idle_memory.sh <path to quorvel> [idle seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(readlink -f "$1")
idle=${2:-20}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-mem.XXXXXX")
WINDOW_LOG_NAME=memory
# shellcheck source=../tests/e2e/lib/window.sh
source "$here/../tests/e2e/lib/window.sh"
trap 'window_cleanup; rm -rf "$work"' EXIT

project=$work/project
make_project "$project"

window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120

# The project and one task, through the commands the page uses.
setup="var done = arguments[arguments.length - 1]; var ipc = window.webkit.messageHandlers.ipc; var call = function (c, a) { return ipc.postMessage(JSON.stringify({cmd: c, args: a})); }; call('init_quorvel', {path: '$project'}).then(function () { return call('open_project', {path: '$project'}); }).then(function () { return call('create_task', {title: 'Measure idle memory', taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: 'Idle memory', images: null, baseBranchOverride: null}); }).then(function (r) { done(JSON.parse(r).id); }, function (e) { done('failed:' + String(e && e.message || e)); });"
task_id=$(js_async "$setup")
[[ $task_id != failed:* && -n $task_id ]] || fail "setting up the project: $task_id"
# A page that opens its initial project shows it after a reload; then open the task's tab.
js "location.reload(); return '';" >/dev/null
sleep 3
expand="var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return '';"
js "$expand" >/dev/null
sleep 1
if [[ ${OPEN_TASK:-1} == 0 ]]; then opened=project; else opened=$(js "var row = document.querySelector('[data-task-id=\\\"$task_id\\\"]'); if (row) { row.click(); return 'task'; } return 'project';"); fi
log "opened: $opened"
sleep "$idle"
pss=$(program_tree_pss_kib)
program_tree_pss_lines >&2
printf 'idle PSS with one project and %s open: %s KiB (%s MiB) over %s processes\n' \
  "$([[ $opened == task ]] && echo 'one task' || echo 'no task')" "$pss" "$((pss / 1024))" "$(program_tree_pids | wc -l)"
