#!/usr/bin/env bash
# Real-window test of a builder's first steps: the program opens a repository given with --path,
# the builder initialises it, creates a task through the new-task dialog, sees it in the sidebar,
# opens it, starts its scope stage (a fake agent CLI on PATH plays the agent) and sees the agent's
# terminal and the scope it writes, approves it and every later stage (the diff of the change
# included) and completes the task. Screenshots of each step are saved to the output directory.
#
#   task_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(readlink -f "$1")
out_dir=$2
mkdir -p "$out_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-flow.XXXXXX")
WINDOW_LOG_NAME=task-flow
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
finish() {
  local status=$?
  if ((status != 0)) && [[ -n $session ]]; then
    screenshot "$out_dir/task_flow_failure.png" 2>/dev/null || true
    log "toasts shown: $(js "return (window.__toasts || []).join(' | ');" 2>/dev/null || true)"
  fi
  window_cleanup
  if ((status != 0)); then
    for f in "$work"/project/.quorvel/tasks/*/state.json; do
      [[ -f $f ]] || continue
      log "---- the task's last events"
      jq -c '.events[-16:][] | del(.worktree_snapshot)' "$f" >&2 || true
    done
    for f in "$work"/*.log; do
      [[ -f $f ]] || continue
      log "---- $(basename "$f") (last 40 lines)"
      tail -n 40 "$f" >&2 || true
    done
  fi
  cp "$work"/*.log "$out_dir"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# The fake agent CLI: connects to the program's MCP server and writes its stage's content there
# (the SDK client the MCP test installs), changes a file in implementation, then waits.
sdk=$(cd "$here/../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm" 2>/dev/null && pwd) || fail "the MCP SDK is not installed (scripts/deps.sh)"
mkdir -p "$work/bin"
cat >"$work/bin/claude" <<AGENT
#!/bin/sh
exec "$(command -v node)" "$here/fake_agent.mjs" "$sdk" "\$@"
AGENT
chmod +x "$work/bin/claude"
export PATH="$work/bin:$PATH"
# The program takes PATH from the builder's login shell, which reads the profile of the HOME
# window_start sets up.
mkdir -p "$work/home"
printf 'export PATH="%s:$PATH"\n' "$work/bin" >"$work/home/.profile"
# Approvals commit in the task worktree under the builder's git identity.
git config --file "$work/home/.gitconfig" user.name "Test Builder"
git config --file "$work/home/.gitconfig" user.email "builder@example.com"

project=$work/project
make_project "$project"

window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120

# A repository without .quorvel/ opens on the setup screen, which initialises it once the agent CLI
# is ready and lets the builder continue once project setup has settled (this agent writes no profile).
wait_for "setup settled" "var b = Array.from(document.querySelectorAll('.setup-screen__continue button')).find(function (x) { return !x.disabled; }); return b ? b.textContent.trim() : 'no';" "Continue without starter tasks" 120
screenshot "$out_dir/01_setup.png"
js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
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
js "window.__toasts = []; new MutationObserver(function () { document.querySelectorAll('.toast__message').forEach(function (t) { if (window.__toasts.indexOf(t.textContent) < 0) window.__toasts.push(t.textContent); }); }).observe(document.body, {childList: true, subtree: true}); return '';" >/dev/null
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

# Approving the scope moves the task to design and starts its agent; each later stage is approved
# from its own panel once the agent wrote its content.
click_when_ready "Approve Scope"
for step in "design:architecture" "architecture:implementation"; do
  stage=${step%%:*} next=${step##*:}
  wait_for "task in $stage" "$active_stage_js" "$stage" 30
  wait_for "$stage content" "var c = document.querySelector('.stage-content[data-stage=$stage] .prose'); return c && c.textContent.trim() ? 'yes' : 'no';" "yes" 60
  wait_for "$stage agent in the terminal" "return $(terminal_text_js "$task_id").indexOf('done with $stage') >= 0 ? 'yes' : 'no';" "yes" 30
  screenshot "$out_dir/06_${stage}.png"
  click_when_ready "Approve and start $next"
done

# Implementation: the agent's change shows in the diff, and opens side by side.
wait_for "task in implementation" "$active_stage_js" "implementation" 30
wait_for "implementation content" "var c = document.querySelector('.stage-content[data-stage=implementation] .prose'); return c && c.textContent.trim() ? 'yes' : 'no';" "yes" 60
wait_for "changed file in the diff" "var r = document.querySelector('.diff-file[data-diff-path=\\\"src/theme.js\\\"]'); if (!r) { var b = $(button_js 'Retry'); if (b) b.click(); } return r ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/07_implementation.png"
js "document.querySelector('.diff-file[data-diff-path=\\\"src/theme.js\\\"]').click(); return '';" >/dev/null
wait_for "diff viewer" "var d = document.querySelector('dialog[aria-label=\\\"Changes to src/theme.js\\\"]'); return d && d.textContent.indexOf('toggleTheme') >= 0 ? 'yes' : 'no';" "yes" 10
# The dialog is drawn a moment after it opens.
sleep 0.5
screenshot "$out_dir/08_diff.png"
js "document.querySelector('button[aria-label=\\\"Close diff viewer\\\"]').click(); return '';" >/dev/null
# The agent handed its one phase over: approving it commits the work and arms the stage's gate.
click_when_ready "Approve phase 1"
click_when_ready "Approve and start review"

# Review: the reviewed change (committed by the approval) and the verdict.
wait_for "task in review" "$active_stage_js" "review" 30
wait_for "review content" "var c = document.querySelector('.stage-content[data-stage=review] .prose'); return c && c.textContent.indexOf('The toggle does what the scope asks') >= 0 ? 'yes' : 'no';" "yes" 60
wait_for "reviewed file in the diff" "return document.querySelector('.diff-file[data-diff-path=\\\"src/theme.js\\\"]') ? 'yes' : 'no';" "yes" 30
wait_for "button 'Approve and start release'" "return $(button_js "Approve and start release") ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/09_review.png"
click_when_ready "Approve and start release"

# Release: complete the task; the change is merged into the base branch.
wait_for "task in release" "$active_stage_js" "release" 30
wait_for "release notes" "var c = document.querySelector('.stage-content[data-stage=release] .prose'); return c && c.textContent.indexOf('Dark mode') >= 0 ? 'yes' : 'no';" "yes" 60
wait_for "button 'Complete Task'" "return $(button_js "Complete Task") ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/10_release.png"
click_when_ready "Complete Task"
wait_for "completion view" "return document.querySelector('[data-testid=completion-view] [data-testid=merge-milestone]') ? 'yes' : 'no';" "yes" 60
screenshot "$out_dir/11_completed.png"
no_error_toasts
git -C "$project" show main:src/theme.js | grep -q toggleTheme || fail "the change is not on main"
[[ ! -d $project/.quorvel-worktrees/$task_id ]] || fail "the task worktree is still there"

if grep -E "CONSOLE ([A-Z]+ )?ERROR" "$work/driver.log" >/dev/null; then
  grep -E "CONSOLE ([A-Z]+ )?ERROR" "$work/driver.log" >&2
  fail "the page logged console errors"
fi
log "passed"
