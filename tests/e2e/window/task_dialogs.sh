#!/usr/bin/env bash
# Real-window test of the dialogs that act on an existing task, opened from the sidebar's task menu:
# the builder right-clicks an open task (reveal, cancel, delete on offer), cancels it with a reason,
# finds it in the archive with "Re-open task" and a follow-up on offer instead, and deletes a second
# task for good; a delete dialog left open on a task deleted elsewhere closes with it.
# The task folders on disk follow. Screenshots at 1280x800 and 960x600; at the smaller size the
# delete dialog must fit the window.
#
#   task_dialogs.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin task-dialogs "$@"

window_open_agentless_project

keep=$(create_task_via_backend "Retire the tide tables" "The harbour office publishes them now")
gone=$(create_task_via_backend "Draft harbour notes" "Scratch")
state_of() { jq -r '.status' "$project/.quorvel/tasks/$1/state.json"; }
[[ $(state_of "$keep") == active ]] || fail "a new task is '$(state_of "$keep")', not active"

row() { printf "document.querySelector('nav.sidebar [data-task-id=\\\\\"%s\\\\\"]')" "$1"; }
# Right-click on a row, as the pointer does it.
menu_on() {
  js "var r = $(row "$1"); var b = r.getBoundingClientRect(); r.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: b.left + 20, clientY: b.top + 8, button: 2})); return '';" >/dev/null
  wait_for "task menu" "return document.querySelector('[role=menu]') ? 'yes' : 'no';" "yes" 10
}
menu_items="return Array.from(document.querySelectorAll('[role=menu] [role=menuitem]')).map(function (b) { return b.textContent; }).join('|');"
choose() { js "Array.from(document.querySelectorAll('[role=menu] [role=menuitem]')).find(function (b) { return b.textContent === '$1'; }).click(); return '';" >/dev/null; }
dialog() { printf "document.querySelector('dialog.modal[aria-label=\\\\\"%s\\\\\"]')" "$1"; }
press() { js "Array.from($(dialog "$1").querySelectorAll('button')).find(function (b) { return b.textContent.trim() === '$2'; }).click(); return '';" >/dev/null; }

wait_for "task rows" "var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return $(row "$keep") && $(row "$gone") ? 'yes' : 'no';" "yes" 30

# An open task offers revealing, cancelling and deleting.
menu_on "$keep"
items=$(js "$menu_items")
[[ $items == "Reveal in files|Cancel task|Delete task" ]] || fail "an open task's menu offers '$items'"
screenshot "$out_dir/01_task_menu_1280x800.png"

# Cancelled with a reason, the task goes to the archive and its state says so.
choose "Cancel task"
wait_for "cancel dialog" "var d = $(dialog 'Cancel task'); return d && d.textContent.indexOf('Retire the tide tables') >= 0 ? 'yes' : 'no';" "yes" 10
confirm_disabled=$(js "return Array.from($(dialog 'Cancel task').querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'Confirm cancel'; }).disabled ? 'yes' : 'no';")
[[ $confirm_disabled == yes ]] || fail "'Confirm cancel' is enabled before a reason is chosen"
js "Array.from($(dialog 'Cancel task').querySelectorAll('[role=radio]')).find(function (b) { return b.textContent.trim() === 'Not needed'; }).click(); return '';" >/dev/null
screenshot "$out_dir/02_cancel_dialog_1280x800.png"
press "Cancel task" "Confirm cancel"
wait_for "cancel dialog closed" "return $(dialog 'Cancel task') ? 'open' : 'closed';" "closed" 20
wait_for "cancelled toast" "return (window.__toasts || []).indexOf('Task cancelled') >= 0 ? 'yes' : 'no';" "yes" 10
[[ $(state_of "$keep") == cancelled ]] || fail "the cancelled task's state is '$(state_of "$keep")'"
wait_for "archived row" "var b = document.querySelector('button[aria-label=\\\"Expand Archive\\\"]'); if (b) b.click(); var r = $(row "$keep"); return r && r.closest('section[aria-label=Archive]') ? 'yes' : 'no';" "yes" 20

# A cancelled task offers re-opening and a follow-up instead of cancelling.
menu_on "$keep"
items=$(js "$menu_items")
[[ $items == "Reveal in files|Create follow-up task|Re-open task|Delete task" ]] || fail "a cancelled task's menu offers '$items'"
js "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return '';" >/dev/null
wait_for "menu closed" "return document.querySelector('[role=menu]') ? 'open' : 'closed';" "closed" 10

# At the minimum size the delete dialog fits; deleting removes the row and the task's folder.
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
wait_for "minimum size" "return window.innerWidth <= 960 ? 'yes' : String(window.innerWidth);" "yes" 20
menu_on "$gone"
choose "Delete task"
wait_for "delete dialog" "var d = $(dialog 'Delete task'); return d && d.textContent.indexOf('Draft harbour notes') >= 0 ? 'yes' : 'no';" "yes" 10
fits=$(js "var r = $(dialog 'Delete task').getBoundingClientRect(); return r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight ? 'yes' : JSON.stringify(r);")
[[ $fits == yes ]] || fail "the delete dialog does not fit at 960x600: $fits"
screenshot "$out_dir/03_delete_dialog_960x600.png"
press "Delete task" "Delete task"
wait_for "delete dialog closed" "return $(dialog 'Delete task') ? 'open' : 'closed';" "closed" 20
wait_for "deleted toast" "return (window.__toasts || []).indexOf('Task deleted') >= 0 ? 'yes' : 'no';" "yes" 10
wait_for "row gone" "return $(row "$gone") ? 'still there' : 'gone';" "gone" 10
[[ ! -e $project/.quorvel/tasks/$gone ]] || fail "the deleted task's folder is still there"
[[ -e $project/.quorvel/tasks/$keep/state.json ]] || fail "the cancelled task's folder went too"
screenshot "$out_dir/04_after_delete_960x600.png"

# Deleted elsewhere (another window, a pull) while its delete dialog is open: the dialog goes with
# the task rather than offer to delete what is no longer there.
menu_on "$keep"
choose "Delete task"
wait_for "second delete dialog" "var d = $(dialog 'Delete task'); return d && d.textContent.indexOf('Retire the tide tables') >= 0 ? 'yes' : 'no';" "yes" 10
rm -rf "$project/.quorvel/tasks/$keep"
wait_for "dialog closed with its task" "return $(dialog 'Delete task') ? 'open' : 'closed';" "closed" 20
wait_for "row of the task deleted elsewhere gone" "return $(row "$keep") ? 'still there' : 'gone';" "gone" 10
screenshot "$out_dir/05_deleted_elsewhere_960x600.png"

errors=$(js "return (window.__toasts || []).filter(function (t) { return t !== 'Task cancelled' && t !== 'Task deleted'; }).join(' | ');")
[[ -z $errors ]] || fail "the page showed: $errors"
no_console_errors
log "passed"
