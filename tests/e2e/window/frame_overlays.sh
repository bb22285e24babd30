#!/usr/bin/env bash
# Real-window test of the main screen's frame: quick open (Control+P) finds a file by part of its
# name and opens it in a tab; the shortcuts help opens with its key and Escape closes it; the status
# bar follows the active task tab; the update prompt shows a release found at a local manifest; the
# version gate blocks the window once the agent CLI reports a version below the minimum; the
# collaboration-setup dialog shows its first step. Screenshots at 1280x800 and 960x600.
#
#   frame_overlays.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin frame-overlays "$@"
server_pid=""
finish() {
  local status=$?
  set +e
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  (exit "$status")
  window_test_exit
}
trap finish EXIT

mkdir -p "$work/home" "$work/bin" "$work/updates"
# The agent CLI the setup screen waits for: signed in, its version read from a file the test changes.
echo "2.1.120" >"$work/claude-version"
cat >"$work/bin/claude" <<AGENT
#!/bin/sh
case "\$1" in
  --version) echo "\$(cat "$work/claude-version") (Claude Code)" ;;
  -p) [ "\$2" = ping ] && echo pong ;;
  *) exec sleep 600 ;;
esac
exit 0
AGENT
chmod +x "$work/bin/claude"
printf 'export PATH="%s:$PATH"\n' "$work/bin" >"$work/home/.profile"
git config --file "$work/home/.gitconfig" user.name "Test Builder"
git config --file "$work/home/.gitconfig" user.email "builder@example.com"

# A release newer than any build, announced by a manifest on the loopback interface. The server binds
# a port the kernel picks and reports it: a guessed port can be taken by another test's connection.
python3 -c '
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
' "$work/updates" "$work/updates.port" >"$work/updates.log" 2>&1 &
server_pid=$!
port=$(port_from_file "$work/updates.port" "$server_pid" "the update server")
cat >"$work/updates/latest.json" <<JSON
{"version":"99.1.0","notes":"Faster start-up.","pub_date":"2026-12-01T00:00:00Z",
 "platforms":{"linux-x86_64":{"url":"http://127.0.0.1:$port/quorvel","signature":"unused"}}}
JSON
export QUORVEL_UPDATE_ENDPOINT="http://127.0.0.1:$port/latest.json"
QUORVEL_UPDATE_PUBKEY=$(python3 -c "import base64, os; print(base64.b64encode(b'Ed' + os.urandom(40)).decode())")
export QUORVEL_UPDATE_PUBKEY

project=$work/project
make_project "$project"
mkdir -p "$project/src/app" "$project/docs"
printf 'int main() { return 0; }\n' >"$project/src/app/launcher_main.cpp"
printf '# Notes\n' >"$project/docs/notes.md"
git -C "$project" add -A
git -C "$project" -c user.name=b -c user.email=b@example.com commit -q -m files
git init -q --bare -b main "$work/origin.git"
git -C "$project" remote add origin "$work/origin.git"
git -C "$project" push -q -u origin main

window_start "$program" "\"--path\",\"$project\""
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null || true
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "setup settled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? 'yes' : 'no';" "yes" 120
js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
log "idle marker: $(js "return document.documentElement.hasAttribute('data-app-idle') ? 'set' : 'clear';")"

# Real keys through the driver: Control+P opens quick open with the focus in its field.
keys() { wd POST "/session/$session/actions" "{\"actions\":[{\"type\":\"key\",\"id\":\"kb\",\"actions\":[$1]}]}" >/dev/null; }
chord() { # chord <modifier code> <key>
  keys "{\"type\":\"keyDown\",\"value\":\"$1\"},{\"type\":\"keyDown\",\"value\":\"$2\"},{\"type\":\"keyUp\",\"value\":\"$2\"},{\"type\":\"keyUp\",\"value\":\"$1\"}"
}
type_text() {
  local text=$1 acts="" i ch
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    acts+="${acts:+,}{\"type\":\"keyDown\",\"value\":\"$ch\"},{\"type\":\"keyUp\",\"value\":\"$ch\"}"
  done
  keys "$acts"
}
CONTROL='\uE009'
SHIFT='\uE008'
ENTER='\uE007'
ESCAPE='\uE00C'

js "document.body.focus(); return '';" >/dev/null
chord "$CONTROL" p
wait_for "quick open" "var d = document.querySelector('dialog[aria-label=\\\"Quick open\\\"]'); return d && d.open && document.activeElement === d.querySelector('input') ? 'yes' : 'no';" "yes" 10
type_text "launmain"
wait_for "the file is found" "var o = document.querySelector('[role=option][aria-selected=true]'); return o ? o.querySelector('.quick-open__path').textContent : 'none';" "src/app/launcher_main.cpp" 20
wait_for "matched letters marked" "return Array.from(document.querySelectorAll('[role=option][aria-selected=true] .quick-open__name mark')).map(function (m) { return m.textContent; }).join('|');" "laun|main" 5
screenshot "$out_dir/frame_01_quick_open_1280x800.png"
keys "{\"type\":\"keyDown\",\"value\":\"$ENTER\"},{\"type\":\"keyUp\",\"value\":\"$ENTER\"}"
wait_for "quick open closed" "return document.querySelector('dialog[aria-label=\\\"Quick open\\\"]') ? 'open' : 'closed';" "closed" 10
wait_for "file tab open" "var t = document.querySelector('[role=tab][aria-selected=true] .tab__label'); return t ? t.textContent : 'none';" "launcher_main.cpp" 10
wait_for "file shown" "return document.body.textContent.indexOf('int main()') >= 0 ? 'yes' : 'no';" "yes" 20

# The shortcuts help: Control+Shift+? opens it; Escape closes it and nothing else.
js "document.body.focus(); return '';" >/dev/null
keys "{\"type\":\"keyDown\",\"value\":\"$CONTROL\"},{\"type\":\"keyDown\",\"value\":\"$SHIFT\"},{\"type\":\"keyDown\",\"value\":\"?\"},{\"type\":\"keyUp\",\"value\":\"?\"},{\"type\":\"keyUp\",\"value\":\"$SHIFT\"},{\"type\":\"keyUp\",\"value\":\"$CONTROL\"}"
wait_for "shortcuts help" "var d = document.querySelector('dialog[aria-label=\\\"Keyboard shortcuts\\\"]'); return d && d.open ? Array.from(d.querySelectorAll('h3')).map(function (h) { return h.textContent; }).join(',') : 'none';" "Global,Tabs,Navigation" 10
screenshot "$out_dir/frame_02_shortcuts_1280x800.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null || true
screenshot "$out_dir/frame_03_shortcuts_960x600.png"
keys "{\"type\":\"keyDown\",\"value\":\"$ESCAPE\"},{\"type\":\"keyUp\",\"value\":\"$ESCAPE\"}"
wait_for "shortcuts help closed" "return document.querySelector('dialog[aria-label=\\\"Keyboard shortcuts\\\"]') ? 'open' : 'closed';" "closed" 10
wait_for "file tab kept" "return document.querySelectorAll('[role=tab]').length + '';" "1" 5

# Two tasks; the status bar names whichever task tab is active.
# A command sent the way the page sends it; prints the JSON answer (or what the expression in $2
# makes of it, as r), or "error: <text>".
host_call() {
  js_async "var done = arguments[arguments.length - 1]; window.webkit.messageHandlers.ipc.postMessage(JSON.stringify($1)).then(function (r) { done(${2:-r}); }, function (e) { done('error: ' + e); });"
}
create_task() {
  local reply
  reply=$(host_call "{cmd: 'create_task', args: {title: '$1', taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: null, images: null, baseBranchOverride: null}}" "JSON.parse(r).id")
  [[ -n $reply && $reply != error* ]] || fail "create_task $1: $reply"
  printf '%s' "$reply"
}
first=$(create_task "Add a login form")
second=$(create_task "Fix the logout button")
[[ -n $first && -n $second ]] || fail "no task ids: '$first' '$second'"
log "tasks $first $second"
task_js="var s = document.querySelector('.status-bar .status-bar__task'); return s ? s.textContent : 'none';"
agent_js="var s = document.querySelector('.status-bar .status-bar__agent'); return s ? s.textContent : 'none';"
click_task_row "$first"
wait_for "status bar names the first task" "$task_js" "Add a login form" 30
wait_for "agent state of the first task" "$agent_js" "Scope · Idle" 10
click_task_row "$second"
wait_for "status bar follows to the second task" "$task_js" "Fix the logout button" 30
screenshot "$out_dir/frame_04_status_bar_960x600.png"
# No agent runs: the native window title says so.
title=$(host_call "{cmd: 'plugin:window|title'}" "JSON.parse(r)")
[[ $title == "quorvel>" ]] || fail "window title is '$title'"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null || true
screenshot "$out_dir/frame_05_status_bar_1280x800.png"
js "document.querySelector('[role=tab] .tab__label').click(); return '';" >/dev/null
wait_for "no task segment on a file tab" "$task_js" "none" 10

# The update prompt: the release at the local manifest is offered at the foot of the sidebar.
wait_for "update prompt" "var c = document.querySelector('.update-card'); return c ? c.textContent.indexOf('v99.1.0') >= 0 ? 'yes' : c.textContent : 'none';" "yes" 60
screenshot "$out_dir/frame_06_update_prompt_1280x800.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null || true
screenshot "$out_dir/frame_07_update_prompt_960x600.png"

# The collaboration-setup dialog as the backend's readiness event opens it.
js "window.__quorvelHost.emit('quorvel:sync-onboarding-needed', {gitPresent: {kind: 'pass'}, remoteConfigured: {kind: 'pass'}, authAvailable: {kind: 'fail', reason: {kind: 'authMissing'}, remediation: 'Sign in with gh auth login.'}, pushAllowed: {kind: 'fail', reason: {kind: 'pushAuthMissing'}, remediation: 'Add credentials.'}}); return '';" >/dev/null
wait_for "collaboration setup" "var d = document.querySelector('dialog[aria-label=\\\"Set up quorvel for collaboration\\\"]'); return d ? d.querySelector('[role=progressbar]').textContent : 'none';" "Step 1 of 2" 10
screenshot "$out_dir/frame_08_collaboration_960x600.png"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null || true
screenshot "$out_dir/frame_09_collaboration_1280x800.png"
js "document.querySelector('dialog[aria-label=\\\"Set up quorvel for collaboration\\\"]').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return '';" >/dev/null
wait_for "collaboration setup closed" "return document.querySelector('dialog[aria-label=\\\"Set up quorvel for collaboration\\\"]') ? 'open' : 'closed';" "closed" 20

# The version gate: the agent CLI now reports a version below the minimum; on the next start of the
# page the main screen is blocked and Escape does not close the gate.
echo "2.1.97" >"$work/claude-version"
js "location.reload(); return '';" >/dev/null || true
wait_for "version gate" "var d = document.querySelector('dialog[aria-label=\\\"Update Claude Code to continue\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 120
keys "{\"type\":\"keyDown\",\"value\":\"$ESCAPE\"},{\"type\":\"keyUp\",\"value\":\"$ESCAPE\"}"
sleep 1
wait_for "version gate stays" "var d = document.querySelector('dialog[aria-label=\\\"Update Claude Code to continue\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 5
screenshot "$out_dir/frame_10_version_gate_1280x800.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null || true
screenshot "$out_dir/frame_11_version_gate_960x600.png"
echo "2.1.98" >"$work/claude-version"
js "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent === 'Re-check version'; }).click(); return '';" >/dev/null
wait_for "version gate lifted" "return document.querySelector('dialog[aria-label=\\\"Update Claude Code to continue\\\"]') ? 'open' : 'closed';" "closed" 30
log "passed"
