#!/usr/bin/env bash
# Faults in the real window, with the real agent CLI against the scripted model server (faults.json):
# - the scope agent's model call fails with a server error and its retry loses the stream halfway:
#   the CLI retries each, the model's log holds every attempt, and the scope is written;
# - the designer's model keeps failing: the CLI gives up and waits, the page shows the agent stalled
#   with the CLI's error, and the builder's note makes it try again;
# - an outsider reaches the MCP server with a wrong token and with a foreign Host header while the
#   implementer works: both are refused and nothing is written;
# - the program is killed with -9 while the implementer waits for the model, and started again:
#   the task, its worktree and the work in it are as they were, no agent of the killed program is
#   left, and the builder resumes the implementer, which goes on to ask for the phase's approval.
#
#   faults.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/scenario.sh
source "$here/../lib/scenario.sh"
scenario_begin faults "$@"
sdk=$(cd "$here/../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm" 2>/dev/null && pwd) || fail "the MCP SDK is not installed (scripts/deps.sh)"

real_cli_start "$here/faults.json"
# One retry of its own, as a builder's CLI might be set.
export CLAUDE_CODE_MAX_RETRIES=1
project_with_origin

open_past_setup "We could not finish setting up your project"

create_task_in_dialog 'Add a dark mode toggle.\\nThe settings page gets a switch that flips the theme.'
sidebar_task "Add a dark mode toggle."
state=$project/.quorvel/tasks/$task_id/state.json

# 1. A server error, then a dropped stream: the CLI tries again each time (the model's log holds
# every attempt) and the scope arrives.
wait_for "scope in the preview" "var p = document.querySelector('.preview'); return p && p.textContent.indexOf('flips the theme between light and dark') >= 0 ? 'yes' : 'no';" "yes" 180
for label in "server error" "dropped stream"; do
  (($(model_requests_with "\"label\":\"$label\"") == 1)) || fail "the model's log does not hold the attempt that met the $label"
done
panel_shots 01_scope_after_retries
model_wait_label "scope done" 60
click_when_ready "Approve Scope" 60

# 2. A model that keeps failing: the designer's CLI gives up after its one retry, prints its error
# and waits. The design panel says the agent stalled, with that error; the builder's note through
# Interject makes it try again, and the design arrives.
model_wait_label "designer failing again" 180
wait_for "stall shown" "var n = document.querySelector('[data-testid=agent-stalled]'); return n && n.textContent.indexOf('Design agent stalled') >= 0 && n.textContent.indexOf('API Error: 500') >= 0 ? 'yes' : 'no';" "yes" 120
panel_shots 02_design_stalled
js "Array.from(document.querySelectorAll('[data-testid=agent-stalled] button')).find(function (b) { return b.textContent.trim() === 'Interject'; }).click(); return '';" >/dev/null
wait_for "interject box" "return document.querySelector('[role=dialog][aria-label=Interject] textarea') ? 'yes' : 'no';" "yes" 10
js "var t = document.querySelector('[role=dialog][aria-label=Interject] textarea'); var set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, 'The model is back, try again.'); t.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
click_when_ready "Send note" 10
wait_for "stall cleared" "return document.querySelector('[data-testid=agent-stalled]') ? 'shown' : 'gone';" "gone" 30
model_wait_label "design done" 180
(($(model_requests_with 'The model is back, try again.') > 0)) || fail "the builder's note never reached the model"
click_when_ready "Approve Design" 60

wait_for "task in architecture" "$active_stage_js" "architecture" 90
model_wait_label "architecture done" 180
click_when_ready "Approve Architecture" 60

# 3. While the implementer works, an outsider tries the MCP server.
wait_for "task in implementation" "$active_stage_js" "implementation" 90
model_wait_label "half way" 180
port=$(head -n 1 "$project/.quorvel/.mcp-port")
intruder=$(node "$here/mcp_intruder.mjs" "$sdk" "$port" "$task_id")
log "intruder: $intruder"
jq -e '.wrongToken.refused | test("Authentication required for this tool")' <<<"$intruder" >/dev/null || fail "a wrong token was not refused: $intruder"
jq -e '.foreignHost.status == 403 and .foreignHost.body == "Invalid Host header"' <<<"$intruder" >/dev/null || fail "a foreign Host was not refused: $intruder"
! grep -q "written by an intruder" "$state" || fail "the intruder's progress was recorded"

# 4. kill -9 while the implementer waits for the model; then the program starts again.
model_wait_label "holding" 60
grep -q toggleTheme "$project/.quorvel-worktrees/$task_id/src/theme.js" || fail "the implementer's file is not in the worktree"
# The agent CLI names its process "claude".
agent_pids=$(for p in $(marked_pids); do [[ $(cat "/proc/$p/comm" 2>/dev/null) == claude ]] && echo "$p"; done || true)
[[ -n $agent_pids ]] || fail "no agent of the program is running"
root=$(pgrep -P "$driver_pid" | head -n 1)
[[ -n $root ]] || fail "the program is not running"
# The implementer's MCP configuration, holding the server's token, in a private folder named after
# the program.
configs=$(compgen -G "$XDG_RUNTIME_DIR/quorvel/s-$root-*/mcp-config.json" || true)
[[ -n $configs ]] || fail "no private MCP configuration of the program ($root): $(ls -R "$XDG_RUNTIME_DIR" 2>&1)"
log "killing the program ($root) with -9; its agents: $(echo $agent_pids)"
kill -9 "$root"
wait_for_gone() {
  local deadline=$((SECONDS + 30)) p
  for p in "$@"; do
    while kill -0 "$p" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    kill -0 "$p" 2>/dev/null && fail "process $p of the killed program is still running"
  done
  return 0
}
wait_for_gone $agent_pids
# The killed program could not remove its agents' configuration.
[[ -n $(compgen -G "$XDG_RUNTIME_DIR/quorvel/s-$root-*" || true) ]] || fail "the killed program's private folder is already gone"
# The window, its driver and display go with the killed program; a new set starts it again.
window_cleanup
window_start "$program" "\"--path\",\"$project\""
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "main screen again" "if (document.querySelector('nav.sidebar')) return 'yes'; var b = document.querySelector('.setup-screen__continue button'); if (b && !b.disabled) b.click(); return document.querySelector('.setup-screen__title') ? 'setup: ' + document.querySelector('.setup-screen__title').textContent : 'no';" "yes" 120
watch_toasts

# The new start removed what the killed program left in the private runtime folder.
deadline=$((SECONDS + 30))
while [[ -n $(compgen -G "$XDG_RUNTIME_DIR/quorvel/s-$root-*" || true) ]] && ((SECONDS < deadline)); do sleep 0.2; done
[[ -z $(compgen -G "$XDG_RUNTIME_DIR/quorvel/s-$root-*" || true) ]] || fail "the killed program's MCP configuration is left: $configs"

# Nothing torn: the record parses and holds the half-way progress, the worktree is registered with
# git on its branch with the file, no git lock is left, no half-written file is left in .quorvel.
jq -e '.stage == "implementation"' "$state" >/dev/null || fail "the task is no longer in implementation"
grep -q "The module is written" "$state" || fail "the progress before the kill is lost"
git -C "$project" worktree list --porcelain | grep -qx "worktree $project/.quorvel-worktrees/$task_id" || fail "git lost the worktree"
[[ $(git -C "$project/.quorvel-worktrees/$task_id" rev-parse --abbrev-ref HEAD) == "feature/$task_id" ]] || fail "the worktree is not on its branch"
grep -q toggleTheme "$project/.quorvel-worktrees/$task_id/src/theme.js" || fail "the work in the worktree is lost"
[[ -z $(find "$project/.git" -name '*.lock') ]] || fail "a git lock is left: $(find "$project/.git" -name '*.lock')"
[[ -z $(find "$project/.quorvel" -name '*.tmp*') ]] || fail "a half-written file is left: $(find "$project/.quorvel" -name '*.tmp*')"

# The builder opens the task again and resumes the implementer.
click_task_row "$task_id"
wait_for "task open again" "$active_stage_js" "implementation" 90
panel_shots 03_after_restart
resume=$(js "var b = Array.from(document.querySelectorAll('button')).find(function (b) { return /^(Start phase 1|Resume|Resume Session)$/.test(b.textContent.trim()) && !b.disabled; }); if (!b) return 'none'; b.click(); return b.textContent.trim();")
log "resumed with '$resume'"
[[ $resume != none ]] || fail "the page offers no way to resume the implementer"
wait_for "manual checks" "$(text_in_js 'section[aria-label=\"Manual tests\"]' 'Open settings and flip')" "yes" 180
model_wait_label "phase approval asked" 60
(($(model_requests_with 'root.classList.toggle') > 0)) || fail "the resumed implementer did not find the work in the worktree"
panel_shots 04_resumed
no_error_toasts
log "passed in ${SECONDS}s"
