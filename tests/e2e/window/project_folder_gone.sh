#!/usr/bin/env bash
# Real-window test of a project folder that goes while it is open: the builder moves it away in a
# shell; the window says so at once, with the way out (open the folder where it is now, or another
# project); creating a task is refused in the same plain words; nothing makes the folder again at
# the old path; "Recent projects" leads to the start screen. Screenshots at 1280x800 and 960x600.
#
#   project_folder_gone.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin project-folder-gone "$@"

window_open_agentless_project
mv "$project" "$work/moved"

wait_for "notice" "var d = document.querySelector('dialog[aria-label=\\\"Project folder gone\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 30
notice=$(js "return document.querySelector('dialog[aria-label=\\\"Project folder gone\\\"]').textContent;")
[[ $notice == *"$project was moved or deleted while quorvel had it open"* ]] || fail "the notice says: $notice"
[[ $notice == *"Open the folder where it is now, or another project."* ]] || fail "the notice gives no way out: $notice"
[[ $(js "return Array.from(document.querySelectorAll('dialog[aria-label=\\\"Project folder gone\\\"] button')).map(function (b) { return b.textContent.trim(); }).join('|');") == "Recent projects|Open a folder…" ]] ||
  fail "the notice does not offer its two ways out"
screenshot "$out_dir/01_folder_gone_1280x800.png"
window_size 960 600
screenshot "$out_dir/02_folder_gone_960x600.png"

# A task created now (as New session -> Task would) is refused in the notice's words, and the
# old path stays empty: not even the project's own background writers bring it back.
reply=$(backend_call create_task "{title: 'Add a login form', taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: null, images: null, baseBranchOverride: null}")
[[ $reply == "failed:The project folder $project was moved or deleted while it was open. Open the folder where it is now, or another project." ]] ||
  fail "creating a task answered: $reply"
sleep 2
[[ ! -e $project ]] || fail "the project folder was made again at its old path: $(find "$project" | head -n 5)"

js "Array.from(document.querySelectorAll('dialog[aria-label=\\\"Project folder gone\\\"] button')).find(function (b) { return b.textContent.trim() === 'Recent projects'; }).click(); return '';" >/dev/null
wait_for "start screen" "return document.querySelector('.start-screen') && !document.querySelector('dialog[aria-label=\\\"Project folder gone\\\"]') ? 'yes' : 'no';" "yes" 30
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
screenshot "$out_dir/03_start_screen_1280x800.png"
[[ ! -e $project ]] || fail "the project folder was made again at its old path"
log "passed"
