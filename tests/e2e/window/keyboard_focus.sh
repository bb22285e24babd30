#!/usr/bin/env bash
# Real-window test of where the keyboard lands, driven by keys once the window is up: a project
# opened from the start screen's recent list (Tab, Enter); a task opened from its row (Enter: the
# keyboard goes into its panel); Settings opened and closed (from the sidebar's button, and with
# Control+Comma; the keyboard comes back to where it was), its Privacy section saying this build
# sends nothing; the diff viewer opened from the Changes
# tab, and from a review finding's link (which gives way to the file list), closed with Escape: back
# on the file's row; quick open closed with Escape, and with a file chosen (the keyboard goes into
# the file's tab); a new chat (Control+N, C: its terminal takes the keys). Meanwhile agents run,
# and the window manager's title (WM_NAME, read with xprop) says what they do: "quorvel> —
# Implementing Phase 2 of 3" for one implementer, "quorvel> — 2 agents running" for two.
# Screenshots at 1280x800 and 960x600.
#
#   keyboard_focus.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin keyboard-focus "$@" 'project/.quorvel/tasks/*/state.json'
command -v xprop >/dev/null || fail "xprop is not installed"
command -v xwininfo >/dev/null || fail "xwininfo is not installed"

# Stage agents commit a change in their worktree and wait, as an interactive session does.
agent_cli_on_path <<'AGENT'
case "$PWD" in */.quorvel-worktrees/*) printf 'export const theme = "dark";\n' >theme.js && git add theme.js && git commit -qm theme ;; esac
exec sleep 600
AGENT
mkdir -p "$work/home/.local/share/quorvel" "$work/home/.quorvel"
# The tool consent was answered before: no prompt comes between the keys and the screen.
printf '{\n  "status": "declined"\n}' >"$work/home/.quorvel/mcp-consent.json"

project=$work/project
make_project "$project" "$work/origin.git"
# A project set up before, with three tasks: one in its implementation, at phase 2 of 3, and one in
# review whose reviewer points at a line of the change.
task() { # id title stage phase total [more state.json members]
  local dir=$project/.quorvel/tasks/$1
  mkdir -p "$dir"
  printf '{"id":"%s","status":"active","stage":"%s","phase":%s,"totalPhases":%s,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z","events":[]%s}' \
    "$1" "$3" "$4" "$5" "${6:-}" >"$dir/state.json"
  printf -- '---\nquorvel:\n  id: %s\n  type: task\n  status: active\n  stage: %s\n  phase: %s\n  total_phases: %s\n  priority: normal\n---\n\n# %s\n\n## Story Brief\n\nSomething.\n' \
    "$1" "$3" "$4" "$5" "$2" >"$dir/task.md"
}
task task-wire-the-theme-01hx0000aaaa "Wire the theme switch" implementation 1 3
task task-add-a-login-01hx0000bbbb "Add a login form" scope 0 1
task task-name-the-theme-01hx0000cccc "Name the theme" review 1 1 ',"reviewPayload":{"verdict":"approve","summary":"The theme module does what the scope asks.","filesReviewedCount":1,"phasesReviewedCount":1,"automatedChecks":[{"name":"Unit tests","result":"pass"}],"acceptanceCriteria":[],"headlineFindings":[{"severity":"recommended","impact":"Name the theme once","sourceRef":"theme.js:1"}],"requiredChanges":[],"codeQualityFindings":[],"securityFindings":[],"decisions":[],"revision":1}'
printf '{"projects":[{"path":"%s","name":"project","openedAt":"2026-01-01T00:00:00Z"}]}' "$project" \
  >"$work/home/.local/share/quorvel/recent-projects.json"

window_start "$program"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
record_toasts

keys() { wd POST "/session/$session/actions" "{\"actions\":[{\"type\":\"key\",\"id\":\"kb\",\"actions\":[$1]}]}" >/dev/null; }
press() { keys "{\"type\":\"keyDown\",\"value\":\"$1\"},{\"type\":\"keyUp\",\"value\":\"$1\"}"; }
chord() { keys "{\"type\":\"keyDown\",\"value\":\"$1\"},{\"type\":\"keyDown\",\"value\":\"$2\"},{\"type\":\"keyUp\",\"value\":\"$2\"},{\"type\":\"keyUp\",\"value\":\"$1\"}"; }
TAB='\uE004'
ENTER='\uE007'
ESCAPE='\uE00C'
CONTROL='\uE009'
# Where the keyboard is: the focused element, described.
focus_js="var e = document.activeElement; if (!e || e === document.body) return 'body'; var d = e.closest('dialog[open]'); return (d ? 'dialog ' + d.getAttribute('aria-label') + ': ' : '') + e.tagName.toLowerCase() + (e.getAttribute('aria-label') ? '[' + e.getAttribute('aria-label') + ']' : '') + (e.id ? '#' + e.id : '') + (e.dataset.taskId ? '{' + e.dataset.taskId + '}' : '') + (e.dataset.diffPath ? '{' + e.dataset.diffPath + '}' : '');"
# tab_to <what> <script answering yes at the wanted element>: Tab until it has the keyboard.
tab_to() {
  local i
  for ((i = 0; i < 80; i++)); do
    [[ $(js "$2") == yes ]] && { log "ok: keyboard on $1 after $i Tab presses"; return 0; }
    press "$TAB"
  done
  fail "Tab never reached $1 (keyboard on $(js "$focus_js"))"
}

# The window manager's title of the program's window.
wm_name() {
  local id
  id=$(xwininfo -root -tree | awk '/\("quorvel" / && $2 ~ /"quorvel>/ {print $1; exit}')
  [[ -n $id ]] || { echo "no window"; return; }
  xprop -id "$id" WM_NAME | sed -e 's/^WM_NAME([A-Z_]*) = "//' -e 's/"$//'
}
wait_wm_name() {
  local want=$1 got="" deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    got=$(wm_name)
    [[ $got == "$want" ]] && { log "ok: window title '$want'"; return 0; }
    sleep 0.2
  done
  fail "window title: expected '$want', the window manager has '$got'"
}

# The project, from the start screen's recent list.
tab_to "the recent project" "return document.activeElement && document.activeElement.classList.contains('recent__item') ? 'yes' : 'no';"
press "$ENTER"
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
log "after opening the project the keyboard is on: $(js "$focus_js")"
wait_wm_name "quorvel>"

# One implementer runs: the title names its phase.
impl=task-wire-the-theme-01hx0000aaaa
scope=task-add-a-login-01hx0000bbbb
reply=$(backend_call start_stage_agent "{taskId: '$impl', stage: 'implementation', mode: null, resumeSessionId: null}")
[[ $reply != failed* ]] || fail "starting the implementer: $reply"
wait_wm_name "quorvel> — Implementing Phase 2 of 3"

# The task, opened from its row with Enter: the keyboard goes into its panel.
wait_for "task row" "return document.querySelector('nav.sidebar [data-task-id=\\\"$impl\\\"]') ? 'yes' : 'no';" "yes" 30
js "document.querySelector('nav.sidebar [data-task-id=\\\"$impl\\\"]').focus(); return '';" >/dev/null
press "$ENTER"
wait_for "keyboard in the task's panel" "var a = document.activeElement; var p = a && a.closest('.tab-area'); return p ? p.getAttribute('aria-label') : 'not in a panel';" "Wire the theme switch" 20
screenshot "$out_dir/01_task_panel_1280x800.png"

# Settings from the sidebar's button: Escape brings the keyboard back to the button.
js "document.querySelector('button[aria-label=\\\"Open settings\\\"]').focus(); return '';" >/dev/null
press "$ENTER"
wait_for "settings open" "$focus_js" "dialog Settings: button[Close settings]" 20
# Its Privacy section says what this build sends: nothing, with no analytics service configured;
# the choice shown stays the builder's.
press "$TAB"
wait_for "section list" "$focus_js" "dialog Settings: button#settings-tab-general" 10
press '\uE015'
press '\uE015'
wait_for "privacy section" "$focus_js" "dialog Settings: button#settings-tab-privacy" 10
privacy_js="var p = document.getElementById('settings-panel-privacy'); return p && !p.hidden ? p.textContent : 'none';"
wait_for "privacy says nothing is sent" "var t = (function () { $privacy_js })(); return t.indexOf('No usage data is sent: analytics are not configured in this build.') >= 0 && t.indexOf('We send:') < 0 ? 'yes' : t;" "yes" 20
screenshot "$out_dir/02_privacy_1280x800.png"
window_size 960 600
screenshot "$out_dir/02_privacy_960x600.png"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
press "$ESCAPE"
wait_for "settings closed, keyboard back on its button" "$focus_js" "button[Open settings]" 20
# And with Control+Comma from the panel: back in the panel.
js "document.querySelector('.tab-area').focus(); return '';" >/dev/null
chord "$CONTROL" ","
wait_for "settings open by key" "$focus_js" "dialog Settings: button[Close settings]" 20
press "$ESCAPE"
wait_for "keyboard back in the panel" "var a = document.activeElement; return a && a.closest('.tab-area') ? 'panel' : 'not in a panel';" "panel" 20

# The diff viewer, from the Changes tab: Escape brings the keyboard back to the file's row.
# (The agent's terminal, between the panel's header and these tabs, keeps Tab for the agent: the
# keyboard is put on the tab as the builder's Shift+Tab from the pane below would.)
js "document.getElementById('intel-tab-changes').focus(); return '';" >/dev/null
press "$ENTER"
wait_for "change listed" "return document.querySelector('.diff-file[data-diff-path=\\\"theme.js\\\"]') ? 'yes' : 'no';" "yes" 60
tab_to "the changed file" "var a = document.activeElement; return a && a.dataset.diffPath === 'theme.js' ? 'yes' : 'no';"
press "$ENTER"
wait_for "diff viewer" "var d = document.querySelector('dialog[aria-label=\\\"Changes to theme.js\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 20
screenshot "$out_dir/03_diff_viewer_1280x800.png"
window_size 960 600
screenshot "$out_dir/04_diff_viewer_960x600.png"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
press "$ESCAPE"
wait_for "diff viewer closed, keyboard back on the file" "$focus_js" "button[theme.js, Low risk — open diff]{theme.js}" 20

# Quick open and Escape: back on the file's row.
chord "$CONTROL" p
wait_for "quick open" "$focus_js" "dialog Quick open: input[Search files]" 20
press "$ESCAPE"
wait_for "quick open closed" "$focus_js" "button[theme.js, Low risk — open diff]{theme.js}" 20

# A second agent: the title counts them.
reply=$(backend_call start_stage_agent "{taskId: '$scope', stage: 'scope', mode: null, resumeSessionId: null}")
[[ $reply != failed* ]] || fail "starting the scope agent: $reply"
wait_wm_name "quorvel> — 2 agents running"

# A review finding's link opens the change where the finding points; its report makes way for the
# file list, so on Escape the keyboard goes to the file's row there.
review=task-name-the-theme-01hx0000cccc
reply=$(backend_call start_stage_agent "{taskId: '$review', stage: 'review', mode: null, resumeSessionId: null}")
[[ $reply != failed* ]] || fail "starting the reviewer: $reply"
for _ in $(seq 1 100); do [[ $(git -C "$project" log --format=%s -1 "feature/$review" 2>/dev/null) == theme ]] && break; sleep 0.2; done
wait_wm_name "quorvel> — 3 agents running"
js "document.querySelector('nav.sidebar [data-task-id=\\\"$review\\\"]').focus(); return '';" >/dev/null
press "$ENTER"
wait_for "keyboard in the review's panel" "var a = document.activeElement; var p = a && a.closest('.tab-area'); return p ? p.getAttribute('aria-label') : 'not in a panel';" "Name the theme" 20
wait_for "the finding's link" "return document.querySelector('button[aria-label=\\\"View change at theme.js:1\\\"]') ? 'yes' : 'no';" "yes" 30
js "document.querySelector('button[aria-label=\\\"View change at theme.js:1\\\"]').focus(); return '';" >/dev/null
press "$ENTER"
wait_for "diff viewer at the finding" "$focus_js" "dialog Changes to theme.js: button[Close diff viewer]" 30
screenshot "$out_dir/05_review_jump_1280x800.png"
press "$ESCAPE"
wait_for "keyboard on the finding's file" "$focus_js" "button[theme.js, Low risk — open diff]{theme.js}" 20

# Quick open with a file chosen: the keyboard goes into the file's tab.
chord "$CONTROL" p
wait_for "quick open" "$focus_js" "dialog Quick open: input[Search files]" 20
keys '{"type":"keyDown","value":"R"},{"type":"keyUp","value":"R"},{"type":"keyDown","value":"E"},{"type":"keyUp","value":"E"},{"type":"keyDown","value":"A"},{"type":"keyUp","value":"A"},{"type":"keyDown","value":"D"},{"type":"keyUp","value":"D"}'
wait_for "README found" "var o = document.querySelector('[role=option][aria-selected=true]'); return o ? o.querySelector('.quick-open__path').textContent : 'none';" "README.md" 20
press "$ENTER"
wait_for "keyboard in the file's tab" "var a = document.activeElement; var p = a && a.closest('.tab-area'); return p ? p.getAttribute('aria-label') : 'not in a tab';" "README.md" 20

# A new chat: its terminal takes the keys.
chord "$CONTROL" n
wait_for "new session chooser" "$focus_js" "button" 20
press c
wait_for "chat terminal has the keyboard" "var a = document.activeElement; return a && a.closest('.session-view[data-session-kind=chat] .xterm') ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/06_new_chat_1280x800.png"
window_size 960 600
screenshot "$out_dir/07_new_chat_960x600.png"

errors=$(js "return (window.__toasts || []).filter(function (t) { return /fail|could not|error/i.test(t); }).join(' | ');")
[[ -z $errors ]] || fail "the page showed: $errors"
log "passed"
