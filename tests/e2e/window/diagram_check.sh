#!/usr/bin/env bash
# Real-window test of the diagram checks the page answers for agents, and of the stage panel's
# frame: an agent's tool calls over the program's MCP server (the SDK's client, as an agent makes
# them) check a valid, a broken and a flowchart whose labels hold punctuation, and each verdict
# comes back from the page's own renderer within seconds; the architecture panel draws such a
# flowchart; the divider's grip of a running stage's panel sits at the window's vertical centre;
# the collaboration dialog's git step gives this Linux machine's commands, though the window's
# user agent names macOS. Screenshots at 1280x800 and 960x600.
#
#   diagram_check.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin diagram-check "$@"

sdk=$(cd "$here/../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm" 2>/dev/null && pwd) || fail "the MCP SDK is not installed (scripts/deps.sh)"
# The stage agent only has to run: the panel shows its terminal beside the content.
window_open_project_with_waiting_agent "fake agent ready"

# ---- an agent checks three diagrams -------------------------------------------------------------
# The first check loads the renderer into the page. On a starved machine that alone can outlast the
# backend's 20 s wait (the agent then hears that nobody answered, and the page's late answer is
# refused), so checks are repeated until one is answered; the checks after that are timed.
check() { node "$here/diagram_agent.mjs" "$sdk" "$project/.quorvel/.mcp-port" "$@" 2>>"$work/agent.log"; }
warm_ups=0
until [[ $(check "warm-up=graph LR"$'\n'"  A --> B" | tee -a "$work/warm-up.out") == *'"text":"VALID: '* ]]; do
  warm_ups=$((warm_ups + 1))
  ((warm_ups < 4)) || fail "the page answered no diagram check: $(cat "$work/warm-up.out" "$work/agent.log")"
done
log "the renderer answered after $(jq -s 'map(.ms) | add' "$work/warm-up.out") ms ($warm_ups check(s) not answered in time before)"
flowchart=$'graph TD\n  A[Save (draft)] -->|yes, now| B{Ready?}\n  B --> C[Done]'
check "valid=graph LR"$'\n'"  A[Start] --> B[Done]" \
  "broken=graph TD"$'\n'"  A[Start --> B((" \
  "labels=$flowchart" >"$work/agent.out" || fail "the agent's tool calls failed: $(cat "$work/agent.log")"
cat "$work/agent.out" >&2
verdict() { jq -r --arg l "$1" 'select(.label == $l) | "\(.isError) \(.text)"' "$work/agent.out"; }
[[ $(verdict valid) == "false VALID: the diagram renders successfully. You can submit it." ]] || fail "valid diagram: $(verdict valid)"
[[ $(verdict labels) == "false VALID: the diagram renders successfully. You can submit it." ]] || fail "flowchart with punctuation in its labels: $(verdict labels)"
broken=$(verdict broken)
[[ $broken == "true INVALID: the Mermaid diagram failed to render. Fix the diagram and resubmit. Mermaid error: "?* ]] || fail "broken diagram: $broken"
[[ $broken != *"Mermaid error: Mermaid render failed" ]] || fail "the broken diagram's answer lacks the renderer's own error: $broken"
slowest=$(jq -s 'map(.ms) | max' "$work/agent.out")
log "diagram checks answered in at most $slowest ms"
# Answered by the page, not by the backend giving up: well inside the 20 s wait even when the
# machine is so busy that drawing takes seconds (a second or two when it is not).
((slowest < 15000)) || fail "a diagram check took $slowest ms"
# Nothing of the off-screen renders is left in the page.
[[ $(js "return String(document.querySelectorAll('[id^=mermaid-validate], [id^=dmermaid-validate]').length);") == 0 ]] ||
  fail "the checks left their renders in the page"

# ---- a running stage: the divider's grip at the window's vertical centre ------------------------
task_id=$(create_task_via_backend "Draw the flow" "Diagram")
start_scoping_from_sidebar "$task_id"
wait_for "agent running" "return $(terminal_text_js "$task_id").indexOf('fake agent ready') >= 0 ? 'yes' : 'no';" "yes" 60
# How far the grip's centre is from the window's vertical centre, in whole pixels.
grip_offset="var g = document.querySelector('.split__grip'); if (!g) return 'no grip'; var r = g.getBoundingClientRect(); return String(Math.round(Math.abs((r.top + r.bottom) / 2 - window.innerHeight / 2)) <= 1 ? 'centred' : 'off by ' + Math.round((r.top + r.bottom) / 2 - window.innerHeight / 2));"
wait_for "grip centred at 1280x800" "$grip_offset" "centred" 10
screenshot "$out_dir/01_stage_grip_1280x800.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
wait_for "smaller window" "return window.innerWidth <= 960 ? 'yes' : 'no';" "yes" 10
wait_for "grip centred at 960x600" "$grip_offset" "centred" 10
screenshot "$out_dir/02_stage_grip_960x600.png"

# ---- the architecture panel draws a flowchart whose labels hold punctuation ---------------------
# The task's architecture as the architect's tool stores it, written straight into its record.
state=$project/.quorvel/tasks/$task_id/state.json
jq --arg d "$flowchart" '.stage = "architecture" | .architectureIntel = {pass: "full", summary: "Save drafts before review.", diagram: $d, scorecard: [], phases: []}' \
  "$state" >"$state.new" && mv "$state.new" "$state"
wait_for "architecture diagram" "var c = document.querySelector('[data-testid=arch-mermaid-hero] svg'); var e = document.querySelector('.diagram--error'); return c ? 'drawn' : e ? 'error: ' + e.textContent : 'waiting';" "drawn" 30
labels=$(js "return Array.prototype.map.call(document.querySelectorAll('[data-testid=arch-mermaid-hero] svg text'), function (t) { return t.textContent.trim(); }).filter(Boolean).join('|');")
[[ $labels == *"Save (draft)"* && $labels == *"yes, now"* ]] || fail "the diagram does not show its labels as written: $labels"
screenshot "$out_dir/03_architecture_diagram_960x600.png"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "larger window" "return window.innerWidth >= 1200 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/04_architecture_diagram_1280x800.png"

# ---- no git: the install step names this system's commands --------------------------------------
js "window.__quorvelHost.emit('quorvel:sync-onboarding-needed', {gitPresent: {kind: 'fail', reason: {kind: 'gitNotInstalled'}, remediation: 'Install git.'}, remoteConfigured: {kind: 'pass'}, authAvailable: {kind: 'pass'}, pushAllowed: {kind: 'pass'}}); return '';" >/dev/null
dialog="document.querySelector('dialog[aria-label=\\\"Set up quorvel for collaboration\\\"]')"
wait_for "install git step" "var d = $dialog; return d ? Array.prototype.map.call(d.querySelectorAll('.collab__command code'), function (c) { return c.textContent; }).join('|') : 'none';" "$ sudo apt install git|$ sudo dnf install git" 10
[[ $(js "return navigator.userAgent.indexOf('Mac OS') >= 0 && $dialog.textContent.indexOf('brew') < 0 ? 'linux commands' : 'no';") == "linux commands" ]] ||
  fail "the install step followed the user agent"
screenshot "$out_dir/05_install_git_1280x800.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
wait_for "smaller window" "return window.innerWidth <= 960 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/06_install_git_960x600.png"

# The page's answers to checks the backend had given up on are refused, and the page says so.
no_console_errors '\[mermaid-validate\] failed to report result No pending mermaid validation for request_id'
log "ok"
