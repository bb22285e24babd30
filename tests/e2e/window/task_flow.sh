#!/usr/bin/env bash
# Real-window test of a builder's first steps: the program opens a repository given with --path,
# the setup screen initialises it, the builder creates a task through the new-task dialog, sees it in the sidebar,
# opens it, starts its scope stage (a fake agent CLI on PATH plays the agent) and sees the agent's
# terminal and the scope it writes, then takes the task through every later stage's own panel
# (the design's mockup, the architect's decision and diagram, the phase's manual checks, tests and
# change, the review's report, the release) and completes it. Screenshots of each panel at two
# window sizes are saved to the output directory.
#
#   task_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin task-flow "$@" 'project/.quorvel/tasks/*/state.json'

# The fake agent CLI: connects to the program's MCP server and writes its stage's content there
# (the SDK client the MCP test installs), changes a file in implementation, then waits.
sdk=$(cd "$here/../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm" 2>/dev/null && pwd) || fail "the MCP SDK is not installed (scripts/deps.sh)"
agent_cli_on_path <<AGENT
exec "$(command -v node)" "$here/fake_agent.mjs" "$sdk" "\$@"
AGENT

# The project has an origin, as a builder's clone has: the release merges and publishes there.
project=$work/project
make_project "$project" "$work/origin.git"

# This agent writes no profile, so setup settles as not having produced one.
window_open_project "$program" "$project"
screenshot "$out_dir/02_main.png"

# New session -> Task opens the dialog; type a description and create.
js "Array.from(document.querySelectorAll('button')).find(function (x) { return x.textContent.indexOf('New session') >= 0; }).click(); return '';" >/dev/null
wait_for "session chooser" "return document.querySelector('[role=menu][aria-label=\\\"New session\\\"]') ? 'yes' : 'no';" "yes" 10
js "document.querySelector('[role=menu][aria-label=\\\"New session\\\"] [role=menuitem]').click(); return '';" >/dev/null
wait_for "new-task dialog" "var d = document.querySelector('dialog[aria-label=\\\"Create task\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 20
# Typing goes through React's own value setter so the dialog sees it.
js "var t = document.querySelector('#new-task-text'); var set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, 'Add a dark mode toggle.\\\\nThe settings page gets a switch that flips the theme.'); t.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
screenshot "$out_dir/03_dialog.png"
# Every toast the page shows from here on is kept, to tell a missing backend step from a failure.
record_toasts
js "Array.from(document.querySelectorAll('dialog button')).find(function (x) { return x.textContent.trim() === 'Create'; }).click(); return '';" >/dev/null

# The task shows in the sidebar and its tab opens on the scope panel.
# A new task waits in Idle until its agent runs; that section starts closed, so open it as a builder would.
wait_for "task in the sidebar" "var r = document.querySelector('nav.sidebar [data-task-id]'); if (!r) { var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return 'none'; } return r.querySelector('.task-row__title').textContent;" "Add a dark mode toggle." 60
task_id=$(js "return document.querySelector('nav.sidebar [data-task-id]').getAttribute('data-task-id');")
log "task $task_id"
wait_for "task tab open" "var t = document.querySelector('[role=tab][aria-selected=true] .tab__label'); return t ? t.textContent : 'none';" "Add a dark mode toggle." 30
wait_for "scope panel" "return document.querySelector('.stage-panel nav[aria-label=\\\"Stage navigation\\\"]') ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/04_task.png"

# Close the tab and open it again from the sidebar.
js "document.querySelector('[role=tab][aria-selected=true] .tab__close').click(); return '';" >/dev/null
wait_for "tab closed" "return document.querySelectorAll('[role=tab]').length + '';" "0" 10
js "document.querySelector('nav.sidebar [data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
wait_for "task reopened" "return document.querySelector('.stage-panel') ? 'yes' : 'no';" "yes" 20

start_error=$(js "var m = (window.__toasts || []).filter(function (t) { return t.indexOf('Could not start scope agent') === 0; }); return m.length ? m[0] : '';")
[[ -z $start_error ]] || fail "$start_error"

# The dialog already started the scope agent; the panel shows its terminal, and the scope it
# writes through the MCP server arrives in the preview.
wait_for "agent terminal" "return $(terminal_text_js "$task_id").indexOf('fake agent: scope of') >= 0 ? 'yes' : 'no';" "yes" 90
wait_for "scope in the preview" "var p = document.querySelector('.preview'); return p && p.textContent.indexOf('flips the theme between light and dark') >= 0 ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/05_scope_written.png"

button_js() { printf "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.trim() === '%s' && !b.disabled; })" "$1"; }
click_when_ready() {
  wait_for "button '$1'" "return $(button_js "$1") ? 'yes' : 'no';" "yes" "${2:-30}"
  js "$(button_js "$1").click(); return '';" >/dev/null
}
active_stage_js="var t = document.querySelector('.stage-tab[data-state=active]'); return t ? t.getAttribute('data-stage') : 'none';"
no_error_toasts() {
  local errors
  errors=$(js "return (window.__toasts || []).join(' | ');")
  [[ -z $errors ]] || fail "the page showed: $errors"
}

# Each panel at the two window sizes a builder is likely to use.
panel_shots() {
  local name=$1
  wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
  screenshot "$out_dir/${name}_1280.png"
  wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
  screenshot "$out_dir/${name}_960.png"
  wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
}
text_in_js() { printf "var e = document.querySelector('%s'); return e && e.textContent.indexOf('%s') >= 0 ? 'yes' : 'no';" "$1" "$2"; }
click_selector() { js "document.querySelector('$1').click(); return '';" >/dev/null; }

# Approving the scope moves the task to design and starts its agent.
click_when_ready "Approve Scope"

# Design: the designer's problem statement and its mockup, shown in a frame that runs nothing and
# can reach neither the page nor the network.
wait_for "task in design" "$active_stage_js" "design" 90
wait_for "design problem" "$(text_in_js '.preview[data-stage=design] h2' 'Builders cannot switch to a dark theme')" "yes" 60
wait_for "design agent in the terminal" "return $(terminal_text_js "$task_id").indexOf('done with design') >= 0 ? 'yes' : 'no';" "yes" 30
wait_for "mockup block" "return document.querySelector('figure.mockup iframe, figure.mockup [role=alert]') ? 'yes' : 'no';" "yes" 30
frame=$(js "var f = document.querySelector('figure.mockup iframe'); if (!f) return 'none'; return 'sandbox=[' + f.getAttribute('sandbox') + '] document=' + (f.contentDocument === null ? 'closed' : 'open') + ' policy=' + (f.getAttribute('srcdoc').indexOf(\\\"default-src 'none'\\\") >= 0);")
log "mockup frame: $frame"
[[ $frame == none || $frame == "sandbox=[] document=closed policy=true" ]] || fail "the mockup frame is not sandboxed: $frame"
panel_shots 06_design
click_when_ready "Approve Design"

# Architecture: the architect asks a decision first, then drafts the full architecture from it.
wait_for "task in architecture" "$active_stage_js" "architecture" 90
wait_for "decision asked" "$(text_in_js '.decision-card' 'Where is the choice kept?')" "yes" 60
panel_shots 07_architecture_decisions
js "Array.from(document.querySelectorAll('.decision-option')).find(function (b) { return b.textContent.indexOf('Local storage') >= 0; }).click(); return '';" >/dev/null
wait_for "decision answered" "return document.querySelector('.decision-option[aria-pressed=true]') ? 'yes' : 'no';" "yes" 10
click_when_ready "Submit Decisions"
wait_for "full architecture" "$(text_in_js '.preview[data-stage=architecture]' 'keeps the choice in local storage')" "yes" 60
wait_for "diagram drawn" "return document.querySelector('[data-testid=arch-mermaid-hero] svg') ? 'yes' : (document.querySelector('.diagram--error') ? document.querySelector('.diagram--error').textContent : 'no');" "yes" 60
panel_shots 08_architecture_full
click_when_ready "Approve Architecture"

# Implementation: the phase's manual checks come forward when it waits for approval; the tests,
# the progress and the change are in the other tabs.
wait_for "task in implementation" "$active_stage_js" "implementation" 90
wait_for "manual checks" "$(text_in_js 'section[aria-label=\"Manual tests\"]' 'Open settings and flip')" "yes" 90
# The builder ticks checks once the phase waits for approval, as the approval bar asks: while the
# agent still reports, the panel re-renders under each report, and a tick sent into one of those
# moments was seen lost (the list showed "0 of 2 checked"). The click says whether it found a box
# and, once the page has handled it, what the box and the pane show; while the tick is awaited the
# last look says the same, so a lost tick tells a click the page ignored from one undone later.
wait_for "phase approval" "return document.querySelector('[role=region][aria-label=\\\"Phase approval\\\"]') ? 'yes' : 'no';" "yes" 60
checks_js="var s = document.querySelector('section[aria-label=\\\"Manual tests\\\"]'); var c = s && s.querySelector('input[type=checkbox]');"
checks_state_js="(c ? 'box ' + (c.checked ? 'ticked' : 'clear') + (c.isConnected ? '' : ' detached') : 'no box') + ', pane: ' + (s ? s.querySelector('.preview__header').textContent.trim() : 'gone')"
ticked=$(js_async "var done = arguments[arguments.length - 1]; $checks_js if (!c) return done('no checkbox'); if (c.disabled) return done('disabled'); c.click(); setTimeout(function () { done('clicked; ' + $checks_state_js); }, 0);")
[[ $ticked == clicked* ]] || fail "ticking the first check: $ticked"
log "tick: $ticked"
wait_for "one check ticked" "$checks_js var state = $checks_state_js; return state.indexOf('1 of 2 checked') >= 0 ? 'yes' : state;" "yes" 10
panel_shots 09_implementation_tests
click_selector '#intel-tab-results'
wait_for "quality gate" "$(text_in_js '#intel-panel-results' 'Quality gate met')" "yes" 10
click_selector '#intel-tab-phase'
wait_for "phase progress" "$(text_in_js '#intel-panel-phase' 'Keep the theme in local storage')" "yes" 10
panel_shots 10_implementation_progress
click_selector '#intel-tab-changes'
wait_for "changed file in the diff" "var r = document.querySelector('.diff-file[data-diff-path=\\\"src/theme.js\\\"]'); if (!r) { var b = $(button_js 'Retry'); if (b) b.click(); } return r ? 'yes' : 'no';" "yes" 30
click_selector '.diff-file[data-diff-path=\"src/theme.js\"]'
wait_for "diff viewer" "var d = document.querySelector('dialog[aria-label=\\\"Changes to src/theme.js\\\"]'); return d && d.textContent.indexOf('toggleTheme') >= 0 ? 'yes' : 'no';" "yes" 10
panel_shots 11_diff
click_selector 'button[aria-label=\"Close diff viewer\"]'
click_when_ready "Approve and start review"

# Review: the reviewer's report at a glance; a finding's file reference opens the change there.
wait_for "task in review" "$active_stage_js" "review" 90
wait_for "review verdict" "$(text_in_js 'section[aria-label=Glance]' 'APPROVE')" "yes" 60
wait_for "review suggestion" "$(text_in_js 'section[aria-label=Scan]' 'Name the storage key once')" "yes" 30
panel_shots 12_review_report
click_selector 'section[aria-label=Scan] button[aria-label=\"View change at src/theme.js:4\"]'
wait_for "change at the finding" "var d = document.querySelector('dialog[aria-label=\\\"Changes to src/theme.js\\\"]'); return d ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/13_review_jump.png"
click_selector 'button[aria-label=\"Close diff viewer\"]'
click_when_ready "Approve Review" 60

# Release: complete the task; the change is merged into the base branch.
wait_for "task in release" "$active_stage_js" "release" 90
wait_for "release notes" "$(text_in_js '.stage-content[data-stage=release] .prose' 'Dark mode')" "yes" 60
wait_for "button 'Complete Task'" "return $(button_js "Complete Task") ? 'yes' : 'no';" "yes" 30
panel_shots 14_release
click_when_ready "Complete Task"
wait_for "completion view" "return document.querySelector('[data-testid=completion-view] [data-testid=merge-milestone]') ? 'yes' : 'no';" "yes" 60
wait_for "completion recap" "$(text_in_js '[data-testid=completion-view]' 'A switch on the settings page')" "yes" 10
panel_shots 15_completed
no_error_toasts
git -C "$project" show main:src/theme.js | grep -q toggleTheme || fail "the change is not on main"
[[ ! -d $project/.quorvel-worktrees/$task_id ]] || fail "the task worktree is still there"

# The mockup's outside image is refused by its frame's policy, and the test's own look into the
# sandboxed frame above is refused too: both are meant.
no_console_errors "Refused to load https://example\\.com/x\\.png|Sandbox access violation: Blocked a frame at \"quorvel://localhost\" from accessing a frame at \"null\""
log "passed"
