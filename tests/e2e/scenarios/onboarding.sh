#!/usr/bin/env bash
# A builder's first minutes in the real window, with the real agent CLI against the scripted model
# server (onboarding.json plays the agents): an uninitialised repository opens on the setup screen,
# which checks the CLI, initialises the repository and runs project setup; the profile extractor
# reads the code and writes the profile and three starter tasks, the design-system extractor its
# two files, both with the CLI's own file tool; the screen reports the project ready, the builder
# keeps the tool consent granted and continues, picks a starter task, and its scope agent starts.
#
#   onboarding.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/scenario.sh
source "$here/../lib/scenario.sh"
scenario_begin onboarding "$@"

real_cli_start "$here/onboarding.json"
project_with_origin
printf 'def high_water(day):\n    return day\n' >"$project/tide.py"
git -C "$project" add tide.py
git -C "$project" -c user.name=b -c user.email=b@example.com commit -q -m tide
git -C "$project" push -q

window_start "$program" "\"--path\",\"$project\""
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120

# The setup screen: the CLI passes the sign-in probe, the repository is initialised, both
# extractors run and the screen says the project is ready.
wait_for "project ready" "var h = document.querySelector('.setup-screen__title'); return h ? h.textContent : 'none';" "Your project is ready" 240
[[ -f $project/.quorvel/config.yaml ]] || fail "the repository was not initialised"
grep -q "Tide tables for a harbour office" "$project/.quorvel/project.md" || fail "the profile was not written"
(($(model_requests_with 'def high_water(day)') > 0)) || fail "the extractor's Read never returned the code"
model_wait_label "design system done" 60
wait_for "design system settled" "return document.body.textContent.indexOf('The design-system analysis finishes in the background') >= 0 ? 'running' : 'settled';" "settled" 60
grep -q "calm slate palette" "$project/.quorvel/design-system/design-system.md" || fail "the design system was not written"
wait_for "continue enabled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? b.textContent.trim() : 'no';" "Continue to quorvel" 30
[[ $(js "return document.querySelector('.setup-screen__consent input').checked ? 'yes' : 'no';") == yes ]] || fail "the tool consent is not offered granted"
panel_shots 01_setup_ready
js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null

# The consent the page granted: the agent CLI lets agents use the program's tools, and trusts the
# repository.
wait_for "starter picker" "var h = document.querySelector('.setup-screen__title'); return h ? h.textContent : 'none';" "Pick your first task" 60
jq -e '.permissions.allow | index("mcp__quorvel__*")' "$HOME/.claude/settings.json" >/dev/null || fail "the tool consent did not reach the agent CLI's settings"
jq -e --arg p "$project" '.projects[$p].hasTrustDialogAccepted == true' "$HOME/.claude.json" >/dev/null ||
  fail "the repository is not trusted by the agent CLI"
grep -q 'branch_strategy: worktree' "$project/.quorvel/config.yaml" || fail "the setup choices were not saved"

# Three starter cards from the extractor's list; picking one makes it a task and starts its scope.
[[ $(js "return document.querySelectorAll('.starter-card').length + '';") == 3 ]] || fail "the picker does not show three starter tasks"
[[ ! -f $project/.quorvel/project-profile/starter-tasks.json ]] || fail "the starter list was not consumed"
panel_shots 02_starter_picker
click_selector 'button[aria-label=\"Start this task: Add a low-water table\"]'
wait_for "task tab" "var t = document.querySelector('[role=tab][aria-selected=true] .tab__label'); return t ? t.textContent : 'none';" "Add a low-water table" 60
watch_toasts
wait_for "scope in the preview" "var p = document.querySelector('.preview'); return p && p.textContent.indexOf(\\\"A table of the day's low waters\\\") >= 0 ? 'yes' : 'no';" "yes" 120
model_wait_label "scope done" 60
panel_shots 03_first_task
no_error_toasts
# The other two starters stay in the backlog, no longer marked as starters.
[[ $(find "$project/.quorvel/backlog" -type f 2>/dev/null | wc -l) -ge 2 ]] || fail "the other starter tasks are not in the backlog"
no_console_errors
log "passed in ${SECONDS}s"
