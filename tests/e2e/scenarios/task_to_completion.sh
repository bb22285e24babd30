#!/usr/bin/env bash
# A task from the new-task dialog to completion in the real window, with the real agent CLI at every
# stage against the scripted model server (task_to_completion.json plays each stage's agent): each
# stage's panel shows what its agent wrote through the program's tools (the scope, the design's
# mockup in its sandboxed frame, the architect's decision and diagram, the phase's checks, tests
# and change, the review's report, the release notes), the builder approves each stage in the page,
# and completing the task leaves one squash commit on the base branch.
#
#   task_to_completion.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/scenario.sh
source "$here/../lib/scenario.sh"
scenario_begin task_to_completion "$@"

real_cli_start "$here/task_to_completion.json"
project_with_origin

# The real CLI passes the sign-in probe; its extractors get no turn here and write no profile.
open_past_setup "We could not finish setting up your project"

# New session -> Task: the dialog creates the task and starts its scope agent.
create_task_in_dialog 'Add a dark mode toggle.\\nThe settings page gets a switch that flips the theme.'
sidebar_task "Add a dark mode toggle."
wait_for "scope panel" "return document.querySelector('.stage-panel nav[aria-label=\\\"Stage navigation\\\"]') ? 'yes' : 'no';" "yes" 30

# Scope: the agent's own words in its terminal, the scope it wrote in the preview.
wait_for "scope agent in the terminal" "return $(terminal_text_js "$task_id").replace(/\\\\s+/g, '').indexOf('Iwillwritethescopenow') >= 0 ? 'yes' : 'no';" "yes" 120
wait_for "scope in the preview" "var p = document.querySelector('.preview'); return p && p.textContent.indexOf('flips the theme between light and dark') >= 0 ? 'yes' : 'no';" "yes" 60
panel_shots 01_scope
model_wait_label "scope done" 60
click_when_ready "Approve Scope" 60

# Design: the problem statement and the mockup the agent wrote with the CLI's file tool, in a frame
# that runs nothing and can reach neither the page nor the network.
wait_for "task in design" "$active_stage_js" "design" 90
wait_for "design problem" "$(text_in_js '.preview[data-stage=design] h2' 'Builders cannot switch to a dark theme')" "yes" 120
[[ -f $project/.quorvel/tasks/$task_id/mockup-toggle-v1.html ]] || fail "the mockup is not in the task's folder"
wait_for "mockup frame" "return document.querySelector('figure.mockup iframe') ? 'yes' : 'no';" "yes" 30
frame=$(js "var f = document.querySelector('figure.mockup iframe'); return 'sandbox=[' + f.getAttribute('sandbox') + '] document=' + (f.contentDocument === null ? 'closed' : 'open') + ' policy=' + (f.getAttribute('srcdoc').indexOf(\\\"default-src 'none'\\\") >= 0) + ' mockup=' + (f.getAttribute('srcdoc').indexOf('Dark mode') >= 0);")
[[ $frame == "sandbox=[] document=closed policy=true mockup=true" ]] || fail "the mockup frame: $frame"
panel_shots 02_design
model_wait_label "design done" 60
click_when_ready "Approve Design" 60

# Architecture: the decision first; the builder's answer starts the second pass.
wait_for "task in architecture" "$active_stage_js" "architecture" 90
wait_for "decision asked" "$(text_in_js '.decision-card' 'Where is the choice kept?')" "yes" 120
panel_shots 03_architecture_decision
model_wait_label "decisions done" 60
js "Array.from(document.querySelectorAll('.decision-option')).find(function (b) { return b.textContent.indexOf('Local storage') >= 0; }).click(); return '';" >/dev/null
wait_for "decision answered" "return document.querySelector('.decision-option[aria-pressed=true]') ? 'yes' : 'no';" "yes" 10
click_when_ready "Submit Decisions"
wait_for "full architecture" "$(text_in_js '.preview[data-stage=architecture]' 'keeps the choice in local storage')" "yes" 120
wait_for "diagram drawn" "return document.querySelector('[data-testid=arch-mermaid-hero] svg') ? 'yes' : (document.querySelector('.diagram--error') ? document.querySelector('.diagram--error').textContent : 'no');" "yes" 60
panel_shots 04_architecture_full
model_wait_label "architecture done" 60
# The second pass saw the builder's answer.
(($(model_requests_with 'Local storage') > 0)) || fail "the builder's decision never reached the architect"
click_when_ready "Approve Architecture" 60

# Implementation: the file the agent wrote, its checks, tests, progress and the change.
wait_for "task in implementation" "$active_stage_js" "implementation" 90
wait_for "manual checks" "$(text_in_js 'section[aria-label=\"Manual tests\"]' 'Open settings and flip')" "yes" 120
grep -q toggleTheme "$project/.quorvel-worktrees/$task_id/src/theme.js" || fail "the implementer's file is not in the worktree"
# One check at a time, as a builder ticks them: each tick re-renders the list.
wait_for "checks ticked" "var s = document.querySelector('section[aria-label=\\\"Manual tests\\\"]'); var c = s.querySelector('input[type=checkbox]:not(:checked)'); if (c) c.click(); return s.textContent.indexOf('2 of 2 checked') >= 0 ? 'yes' : 'no';" "yes" 20
click_selector '#intel-tab-results'
wait_for "quality gate" "$(text_in_js '#intel-panel-results' 'Quality gate met')" "yes" 30
click_selector '#intel-tab-phase'
wait_for "phase decision" "$(text_in_js '#intel-panel-phase' 'Keep the theme in local storage')" "yes" 30
panel_shots 05_implementation
click_selector '#intel-tab-changes'
wait_for "changed file in the diff" "var r = document.querySelector('.diff-file[data-diff-path=\\\"src/theme.js\\\"]'); if (!r) { var b = $(button_js 'Retry'); if (b) b.click(); } return r ? 'yes' : 'no';" "yes" 30
click_selector '.diff-file[data-diff-path=\"src/theme.js\"]'
wait_for "diff viewer" "var d = document.querySelector('dialog[aria-label=\\\"Changes to src/theme.js\\\"]'); return d && d.textContent.indexOf('toggleTheme') >= 0 ? 'yes' : 'no';" "yes" 30
panel_shots 06_diff
click_selector 'button[aria-label=\"Close diff viewer\"]'
click_when_ready "Approve and start review" 60

# Review: the reviewer read the change with the CLI's own tool and reported through ours.
wait_for "task in review" "$active_stage_js" "review" 90
wait_for "review verdict" "$(text_in_js 'section[aria-label=Glance]' 'APPROVE')" "yes" 120
wait_for "review finding" "$(text_in_js 'section[aria-label=Scan]' 'Name the storage key once')" "yes" 30
(($(model_requests_with 'root.classList.toggle') > 0)) || fail "the reviewer's Read never returned the change"
panel_shots 07_review
model_wait_label "review done" 60
click_when_ready "Approve Review" 60

# Release: the agent pushes the feature branch with the CLI's shell tool and writes the notes.
wait_for "task in release" "$active_stage_js" "release" 90
wait_for "release notes" "$(text_in_js '.stage-content[data-stage=release] .prose' 'Dark mode')" "yes" 120
git -C "$work/origin.git" rev-parse --verify -q "refs/heads/feature/$task_id" >/dev/null ||
  fail "the release agent did not push the feature branch"
panel_shots 08_release
model_wait_label "release done" 60
base_before=$(git -C "$project" rev-parse main)
click_when_ready "Complete Task" 60
wait_for "completion view" "return document.querySelector('[data-testid=completion-view] [data-testid=merge-milestone]') ? 'yes' : 'no';" "yes" 120
panel_shots 09_completed
no_error_toasts

# One squash commit on the base branch holds the work and the task's record; the worktree is gone.
# The background sync may record the task's last events in a commit of its own, before or after
# it (on a busy machine its quiet period ends sooner than this check): such commits touch nothing
# but .quorvel/.
since=$(git -C "$project" log --first-parent --format='%H %s' "$base_before..main")
squash=$(awk -v s="Add a dark mode toggle. ($task_id)" 'substr($0, 42) == s { print $1 }' <<<"$since")
[[ $(wc -w <<<"$squash") == 1 ]] || fail "not one squash commit on main since it was completed: $since"
while read -r commit subject; do
  [[ $commit == "$squash" ]] && continue
  [[ $subject == "chore(quorvel):"* ]] || fail "main gained a commit that is not the squash or the sync's: $commit $subject"
  [[ -z $(git -C "$project" show --name-only --format= "$commit" | grep -v '^\.quorvel/') ]] ||
    fail "the sync's commit $commit touches more than .quorvel/"
done <<<"$since"
git -C "$project" show main:src/theme.js | grep -q toggleTheme || fail "the change is not on main"
# The completed record is folded into the squash commit; when the sync committed on top of it
# first, the record goes in a commit of its own after it. Either way main holds it completed.
if ! git -C "$project" show --name-only --format= "$squash" | grep -qx ".quorvel/tasks/$task_id/task.md"; then
  [[ $(git -C "$project" log --first-parent --format=%H "$squash..main" -- ".quorvel/tasks/$task_id/task.md") ]] ||
    fail "the task's record is neither in the squash commit nor committed after it"
fi
[[ $(git -C "$project" show "main:.quorvel/tasks/$task_id/state.json" | jq -r .status) == completed ]] ||
  fail "main's record of the task does not say completed"
[[ ! -d $project/.quorvel-worktrees/$task_id ]] || fail "the task worktree is still there"
[[ $(jq -r .status "$project/.quorvel/tasks/$task_id/state.json") == completed ]] || fail "the task is not completed"
# The mockup's image from the network was refused by the frame's policy; the test's own probe of
# the frame was refused by its sandbox; nothing else went wrong in the page.
grep -q "Refused to load https://example.com/x.png" "$work/driver.log" || fail "the mockup's network image was not refused"
no_console_errors "Refused to load https://example.com/x.png|Sandbox access violation"
log "passed in ${SECONDS}s"
