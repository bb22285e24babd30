#!/usr/bin/env bash
# A task's state told the same way everywhere, in the real window with the real agent CLI against
# the scripted model server (task_truth.json). The tasks are written as the program would have left
# them, then the builder looks:
# - a task cancelled during design, whose branch never reached origin: its panel offers no start,
#   only re-open, follow-up and delete; the backend refuses its agent and run terminal all the same;
#   re-opening says before the click that there is no branch to come back to, and hands over to the
#   follow-up;
# - a cancelled task whose branch is still here: re-opening works and its implementer starts;
# - a task in review whose branch dropped the task records the base holds: the status bar counts
#   only the code the Changes tab lists, and counts again when a commit lands in its worktree;
# - a designer that asks for an approval nobody gives is told so after the tool's wait and goes on;
#   when its model then keeps failing, the stalled agent needs the builder in the sidebar, the tab
#   and the status bar until a note makes it work again;
# - a task advanced past a stage it never ran: the stage bar says that stage was skipped;
# - a task cancelled elsewhere while its agent runs here: its card says so and stops the agent;
# - a reload of the set-up project with the setup's mark still in the page's storage stays on the
#   main screen.
#
#   task_truth.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/scenario.sh
source "$here/../lib/scenario.sh"
scenario_begin task_truth "$@"

real_cli_start "$here/task_truth.json"
# One retry of its own, so a failing model stalls the agent soon.
export CLAUDE_CODE_MAX_RETRIES=1
project_with_origin
open_past_setup "We could not finish setting up your project"
tasks=$project/.quorvel/tasks

# The fixtures: tasks made through the backend, then moved on by editing their records as the
# workflow would have.
edit_state() {
  local f=$tasks/$1/state.json
  jq "$2" "$f" >"$f.fixture" && mv "$f.fixture" "$f"
}
to_stage() {
  edit_state "$1" ".stage = \"$2\" | .stages.scope.status = \"approved\" | .stageApprovals.scope = \"2026-01-01T00:00:00Z\""
  sed -i "s/^  stage: .*/  stage: $2/" "$tasks/$1/task.md"
}
cancel() {
  local got
  got=$(backend_call cancel_task "{id: '$1', reason: 'not_needed', duplicateOf: null}")
  [[ $got != failed:* ]] || fail "cancelling $1: $got"
}
dropped=$(create_task_via_backend "Retire the tide tables" "The harbour office publishes them now")
to_stage "$dropped" design
cancel "$dropped"
kept=$(create_task_via_backend "Keep the ferry timetable" "Its branch stays")
to_stage "$kept" implementation
git -C "$project" branch "feature/$kept" main
cancel "$kept"
designing=$(create_task_via_backend "Redo the settings page" "A cleaner settings page")
to_stage "$designing" design
reviewing=$(create_task_via_backend "Add a theme module" "One new file")
# Its base holds task records that its branch dropped (as a sweep commit through the worktree's
# link does), and its branch adds one file of three lines.
git -C "$project" worktree add -q -b fixture-base "$work/scratch" main
mkdir -p "$work/scratch/.quorvel/tasks/old"
seq 1 40 >"$work/scratch/.quorvel/tasks/old/notes.md"
git -C "$work/scratch" add -A && git -C "$work/scratch" commit -qm "task records"
git -C "$project" worktree remove "$work/scratch"
wt=$project/.quorvel-worktrees/$reviewing
git -C "$project" worktree add -q -b "feature/$reviewing" "$wt" fixture-base
git -C "$wt" rm -q -r .quorvel
mkdir -p "$wt/src" && printf 'export const dark = true;\nexport const light = false;\nexport default dark;\n' >"$wt/src/theme.js"
git -C "$wt" add -A && git -C "$wt" commit -qm "theme module"
to_stage "$reviewing" review
edit_state "$reviewing" ".worktreePath = \"$wt\" | .worktreeBaseBranch = \"fixture-base\""
# Advanced past architecture without running it, as the advance records a stage it passes over.
quick=$(create_task_via_backend "Fix the footer typo" "One word is wrong")
to_stage "$quick" implementation
edit_state "$quick" '.stages.design.status = "approved" | .stages.architecture.status = "skipped"'

row() { printf "document.querySelector('nav.sidebar [data-task-id=\\\\\"%s\\\\\"]')" "$1"; }
open_sections="['Idle', 'Archive', 'Running', 'Needs you'].forEach(function (s) { var b = document.querySelector('button[aria-label=\\\"Expand ' + s + '\\\"]'); if (b) b.click(); });"
wait_for "task rows" "$open_sections return [$(row "$dropped"), $(row "$kept"), $(row "$designing"), $(row "$reviewing"), $(row "$quick")].every(Boolean) ? 'yes' : 'no';" "yes" 60
open_task() {
  js "$open_sections $(row "$1").click(); return '';" >/dev/null
  wait_for "tab of $1" "var t = document.querySelector('[role=tab][aria-selected=true]'); return t && t.getAttribute('title') === '$2' ? 'yes' : 'no';" "yes" 20
}
dialog() { printf "document.querySelector('dialog.modal[aria-label=\\\\\"%s\\\\\"]')" "$1"; }
status_bar() { js "var e = document.querySelector('$1'); return e ? e.textContent.trim() : 'none';"; }

# The designer starts and asks for an approval; nothing answers it while the rest is looked at.
open_task "$designing" "Redo the settings page"
click_when_ready "Start Design" 60
model_wait_label "approval asked" 120
asked_at=$SECONDS

# 1. The cancelled task: read only, no start; the backend refuses whoever asks.
open_task "$dropped" "Retire the tide tables"
wait_for "closed task card" "var c = document.querySelector('[data-testid=closed-task]'); return c && c.textContent.indexOf('This task was cancelled') >= 0 ? 'yes' : 'no';" "yes" 30
controls=$(js "return Array.from(document.querySelectorAll('.tab-area button')).map(function (b) { return b.textContent.trim(); }).filter(function (t) { return /^(Start|Approve|Resume|Restart|Retry)/.test(t); }).join('|');")
[[ -z $controls ]] || fail "a cancelled task's panel offers: $controls"
panel_shots 01_cancelled_task
refusal="Re-open it or create a follow-up task to work on it again."
got=$(backend_call start_stage_agent "{taskId: '$dropped', stage: 'design', mode: null, resumeSessionId: null}")
[[ $got == "failed:Cannot start the design agent: task $dropped is cancelled. $refusal" ]] || fail "a cancelled task's agent: $got"
got=$(backend_call start_run_terminal "{taskId: '$dropped', command: 'true'}")
[[ $got == "failed:Cannot start a run terminal: task $dropped is cancelled. $refusal" ]] || fail "a cancelled task's run terminal: $got"
[[ ! -e $project/.quorvel-worktrees/$dropped ]] || fail "a worktree was made for the cancelled task"
[[ $(jq -r '.status + " " + (.worktreePath // "none")' "$tasks/$dropped/state.json") == "cancelled none" ]] || fail "the cancelled task's record changed"

# 2. Its branch was deleted here and never pushed: the dialog says so before any click, without
# blaming origin, and offers the follow-up, which continues from the base branch.
js "Array.from(document.querySelectorAll('[data-testid=closed-task] button')).find(function (b) { return b.textContent.trim() === 'Re-open task'; }).click(); return '';" >/dev/null
wait_for "re-open blocked" "var d = $(dialog 'Re-open task'); var a = d && d.querySelector('[role=alert]'); return a ? a.textContent : 'none';" \
  "The branch feature/$dropped no longer exists in this repository, and origin does not have it either, so there is nothing to re-open. Use \"Create follow-up task\" to continue from the base branch." 60
[[ $(js "return Array.from($(dialog 'Re-open task').querySelectorAll('button')).some(function (b) { return b.textContent.trim() === 'Re-open'; }) ? 'offered' : 'no';") == no ]] ||
  fail "the dialog offers a re-open that cannot work"
screenshot "$out_dir/02_reopen_blocked_1280x800.png"
js "Array.from($(dialog 'Re-open task').querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'Create follow-up task'; }).click(); return '';" >/dev/null
wait_for "follow-up dialog" "var d = $(dialog 'Create follow-up task'); return d && d.open ? document.getElementById('followup-title').value : 'none';" "Follow-up: Retire the tide tables" 20
js "Array.from($(dialog 'Create follow-up task').querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'Cancel'; }).click(); return '';" >/dev/null

# A cancelled task whose branch is still here re-opens, and its implementer starts.
open_task "$kept" "Keep the ferry timetable"
wait_for "closed task card" "return document.querySelector('[data-testid=closed-task]') ? 'yes' : 'no';" "yes" 30
js "Array.from(document.querySelectorAll('[data-testid=closed-task] button')).find(function (b) { return b.textContent.trim() === 'Re-open task'; }).click(); return '';" >/dev/null
wait_for "re-open offered" "var d = $(dialog 'Re-open task'); var b = d && Array.from(d.querySelectorAll('button')).find(function (x) { return x.textContent.trim() === 'Re-open'; }); return b && !b.disabled && !d.querySelector('[role=alert]') ? 'yes' : 'no';" "yes" 60
js "Array.from($(dialog 'Re-open task').querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'Re-open'; }).click(); return '';" >/dev/null
wait_for "re-open dialog closed" "return $(dialog 'Re-open task') ? 'open' : 'closed';" "closed" 60
model_wait_label "implementer after re-open" 120
[[ $(jq -r '.status + " " + .stage' "$tasks/$kept/state.json") == "active implementation" ]] || fail "the re-opened task is $(jq -r '.status + " " + .stage' "$tasks/$kept/state.json")"
wait_for "re-opened task off the archive" "var r = $(row "$kept"); var s = r && r.closest('section'); return s ? s.getAttribute('aria-label') : 'none';" "Running" 30

# 4. The task in review: the status bar counts the code the Changes tab lists, not the task records
# the branch dropped.
open_task "$reviewing" "Add a theme module"
wait_for "change size" "var e = document.querySelector('.status-bar__diff'); return e ? e.textContent.trim() : 'none';" "+3 −0" 60
stats=$(backend_call get_active_task_diff_stats "{id: '$reviewing'}")
[[ $(jq -c . <<<"$stats") == '{"filesChanged":1,"linesAdded":3,"linesRemoved":0}' ]] || fail "the stats command counts $stats"
screenshot "$out_dir/03_review_change_size_1280x800.png"
# A commit in the task's worktree, as its agent makes one, is counted with the task left open.
printf 'export const contrast = 1;\n' >>"$wt/src/theme.js"
git -C "$wt" commit -qam "contrast"
wait_for "change size after a commit" "var e = document.querySelector('.status-bar__diff'); return e ? e.textContent.trim() : 'none';" "+4 −0" 30
screenshot "$out_dir/03_review_change_size_after_commit_1280x800.png"

# A stage the task passed over reads "skipped" in the stage bar, is struck through and opens
# nothing; the stages it ran read "completed".
open_task "$quick" "Fix the footer typo"
stage_tab() { js "var b = document.querySelector('.stage-tab[data-stage=$1]'); return b ? b.getAttribute('aria-label') + (b.disabled ? ' (disabled)' : '') : 'none';"; }
wait_for "skipped stage" "var b = document.querySelector('.stage-tab[data-stage=architecture]'); return b ? b.getAttribute('aria-label') : 'none';" "Architecture, skipped" 30
[[ $(stage_tab architecture) == "Architecture, skipped (disabled)" ]] || fail "the skipped stage reads '$(stage_tab architecture)'"
[[ $(stage_tab design) == "Design, completed — view" ]] || fail "the design stage reads '$(stage_tab design)'"
[[ $(js "return document.querySelector('.stage-tab[data-stage=architecture]').title;") == "Architecture was skipped" ]] || fail "the skipped stage has no tooltip"
# Seen, not only read out: struck through, unlike the stages that ran.
[[ $(js "var s = function (n) { return getComputedStyle(document.querySelector('.stage-tab[data-stage=' + n + ']')).textDecorationLine; }; return s('architecture') + ' ' + s('design');") == "line-through none" ]] ||
  fail "the skipped stage looks like the stages that ran"
screenshot "$out_dir/06_skipped_stage_1280x800.png"

# 5. The approval nobody answered: the designer is told so once the wait is over (the tool says
# how long) and goes on; its model then fails.
model_wait_label "designer failing" 150
model_wait_label "designer failing again" 60
log "the approval request was answered $((SECONDS - asked_at)) s after it was asked"
(($(model_requests_with 'within 45 seconds, so it is not approved: do not take this action') > 0)) ||
  fail "the designer was not told that no approval came"

# 3. The stalled designer needs the builder: sidebar, tab and status bar say so.
open_task "$designing" "Redo the settings page"
wait_for "stall shown" "var n = document.querySelector('[data-testid=agent-stalled]'); return n && n.textContent.indexOf('API Error: 500') >= 0 ? 'yes' : 'no';" "yes" 180
wait_for "stalled task under Needs you" "$open_sections var r = $(row "$designing"); var s = r && r.closest('section'); return s ? s.getAttribute('aria-label') : 'none';" "Needs you" 10
[[ $(js "return document.body.textContent.indexOf('All caught up') >= 0 ? 'shown' : 'not shown';") == "not shown" ]] || fail "the sidebar says all caught up"
[[ $(status_bar .status-bar__agent) == "Design · Agent stalled" ]] || fail "the status bar says '$(status_bar .status-bar__agent)'"
[[ $(js "var t = document.querySelector('[role=tab][aria-selected=true] [data-testid=tab-activity-indicator]'); return t ? t.getAttribute('data-state') : 'none';") == stalled ]] ||
  fail "the tab does not show the stall"
panel_shots 04_stalled_agent
# A note makes it work again: it is running, not waiting for the builder.
js "Array.from(document.querySelectorAll('[data-testid=agent-stalled] button')).find(function (b) { return b.textContent.trim() === 'Interject'; }).click(); return '';" >/dev/null
wait_for "interject box" "return document.querySelector('[role=dialog][aria-label=Interject] textarea') ? 'yes' : 'no';" "yes" 10
js "var t = document.querySelector('[role=dialog][aria-label=Interject] textarea'); var set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, 'The model is back, try again.'); t.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
click_when_ready "Send note" 10
wait_for "stall cleared" "return document.querySelector('[data-testid=agent-stalled]') ? 'shown' : 'gone';" "gone" 30
wait_for "designer running again" "var r = $(row "$designing"); var s = r && r.closest('section'); return s ? s.getAttribute('aria-label') : 'none';" "Running" 10
[[ $(status_bar .status-bar__agent) == "Design · Running" ]] || fail "the status bar says '$(status_bar .status-bar__agent)'"
model_wait_label "designer back" 120

# 7. The re-opened task is cancelled elsewhere (its record arrives as a pull would bring it) while
# its implementer still runs here: the card says the agent runs and stops it; the phase and the fix
# it was on then read "stopped", no longer "running".
edit_state "$kept" '.status = "cancelled" | .cancelledAt = "2026-01-01T00:00:00Z"'
open_task "$kept" "Keep the ferry timetable"
card_says() { printf "var c = document.querySelector('[data-testid=closed-task]'); return c && c.textContent.indexOf('%s') >= 0 ? 'yes' : 'no';" "$1"; }
wait_for "card of a task closed elsewhere" "$(card_says 'Its agent is still running')" "yes" 30
screenshot "$out_dir/07_closed_elsewhere_agent_running_1280x800.png"
js "Array.from(document.querySelectorAll('[data-testid=closed-task] button')).find(function (b) { return b.textContent.trim() === 'Stop agent'; }).click(); return '';" >/dev/null
wait_for "agent stopped from the card" "$(card_says 'It runs no agents')" "yes" 30
pills="return Array.from(document.querySelectorAll('.tab-area .phase-row .pill')).map(function (p) { return p.textContent; }).join(',');"
wait_for "the phase under way shown stopped" "$pills" "stopped,stopped" 10
screenshot "$out_dir/07_closed_elsewhere_agent_stopped_1280x800.png"
[[ $(backend_call list_pty_sessions "{}" | jq --arg t "$kept" '[.[] | select(.taskId == $t and .status == "running")] | length') == 0 ]] ||
  fail "the closed task's agent still runs"

# 6. The setup's mark left in the page's storage (a program ended before storage was written)
# does not send the set-up project back to the setup screen.
js "localStorage.setItem('quorvel:onboardingPending:$project', '1'); location.reload(); return '';" >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "main screen after reload" "if (document.querySelector('nav.sidebar')) return 'main'; return document.querySelector('.setup-screen') ? 'setup' : 'none';" "main" 60
[[ $(js "return localStorage.getItem('quorvel:onboardingPending:$project') === null ? 'gone' : 'kept';") == gone ]] || fail "the stale setup mark was kept"
screenshot "$out_dir/05_after_reload_1280x800.png"

no_error_toasts
log "passed in ${SECONDS}s"
