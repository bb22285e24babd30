#!/usr/bin/env bash
# Real-window smoke test: starts Xvfb and WebKitWebDriver, lets the driver start the program with
# "--automation" in a temporary HOME, and checks through the standard WebDriver HTTP API that the
# page loads without console errors, a command round trip returns the build information, the
# start-up identity event reaches the page, a shell command outside the page's permissions is
# refused while an allowed one works, a project initialised and opened from the page answers its
# path, and a screenshot can be taken (saved to the output dir).
#
#   smoke.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin smoke "$@"
window_start "$program"

# The page loads and renders.
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120

# A command round trip: the build information.
wait_for "build information" \
  "var e = document.getElementById('build-info'); return e && e.textContent.indexOf('0.9.2') >= 0 ? 'yes' : (e ? e.textContent : 'missing');" \
  "yes" 60

# The start-up identity event reaches the page (not only the cached identity command).
wait_for "identity event" \
  "var e = document.getElementById('builder-name'); return e ? e.textContent + '/' + (e.dataset.origin || '') : 'missing';" \
  "Local builder/event" 90

# Shell commands outside the page's permissions are refused with the permission text; unknown
# commands are rejected by name; an allowed one works.
ipc_script() {
  printf '%s' "var done = arguments[arguments.length - 1]; window.webkit.messageHandlers.ipc.postMessage(JSON.stringify($1)).then(function (r) { done('resolved:' + r); }, function (e) { done('rejected:' + (e && e.message !== undefined ? e.message : String(e))); });"
}
expect_ipc() {
  local message=$1 want=$2 got
  got=$(js_async "$(ipc_script "$message")")
  [[ $got == "$want" ]] || fail "ipc $message: expected '$want', got '$got'"
  log "ok: $want"
}
expect_ipc "{cmd: 'plugin:process|exit', args: {code: 0}}" "rejected:Command plugin:process|exit not allowed by ACL"
expect_ipc "{cmd: 'plugin:shell|execute', args: {program: 'sh'}}" "rejected:Command plugin:shell|execute not allowed by ACL"
expect_ipc "{cmd: 'no_such_command', args: {}}" "rejected:Command no_such_command not found"
expect_ipc "{cmd: 'plugin:window|set_title', args: {label: 'main', value: 'smoke title'}}" "resolved:null"
expect_ipc "{cmd: 'plugin:window|title', args: {label: 'main'}}" 'resolved:"smoke title"'

# Navigation away from the app's origin is refused: the same document stays.
js "window.__smokeMarker = 'kept'; window.location.href = 'https://example.invalid/elsewhere'; return '';" >/dev/null
sleep 1
wait_for "navigation away refused" \
  "return (location.href.indexOf('quorvel://localhost/') === 0 ? 'app' : location.href) + '/' + (window.__smokeMarker || 'reloaded');" \
  "app/kept" 10

# Opening a project from the page: the scan comes back with the project's path, and the project
# is initialised and opened like a builder would.
project=$work/project
mkdir -p "$project"
git -C "$project" init -q -b main
open_script="var done = arguments[arguments.length - 1]; var ipc = window.webkit.messageHandlers.ipc; ipc.postMessage(JSON.stringify({cmd: 'init_quorvel', args: {path: '$project'}})).then(function () { return ipc.postMessage(JSON.stringify({cmd: 'open_project', args: {path: '$project'}})); }).then(function (r) { var info = JSON.parse(r); done(info.path + '|' + info.hasQuorvel); }, function (e) { done('rejected:' + (e && e.message !== undefined ? e.message : String(e))); });"
got=$(js_async "$open_script")
[[ $got == "$project|true" ]] || fail "open_project from the page: expected '$project|true', got '$got'"
[[ -f $project/.quorvel/config.yaml ]] || fail "open_project: no .quorvel/config.yaml in the project"
log "ok: open_project from the page answered the project's path"

# Without a GPU the window's own process loads no GL driver (the page is drawn without
# compositing and its frames come in shared memory); the web process, which cannot start without
# one, loads its own.
gpu=no
for node in /dev/dri/renderD*; do [[ -r $node && -w $node ]] && gpu=yes; done
if [[ $gpu == no ]]; then
  ui_pid="" web_pid=""
  for pid in $(program_tree_pids); do
    [[ -n $ui_pid ]] || ui_pid=$pid
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces ]] && web_pid=$pid
  done
  [[ -n $web_pid ]] || fail "no web process under the program"
  grep -q '/dri/' "/proc/$web_pid/maps" || fail "the web process has no GL driver: nothing to compare with"
  if grep -q '/dri/' "/proc/$ui_pid/maps"; then fail "the window's process loaded a GL driver: $(grep -o '/[^ ]*/dri/[^ ]*' "/proc/$ui_pid/maps" | sort -u | tr '\n' ' ')"; fi
  log "ok: no GL driver in the window's process"
fi

# A screenshot of the window.
page_screenshot_to "$out_dir/smoke.png"
[[ $(head -c 8 "$out_dir/smoke.png" | od -An -tx1 | tr -d ' \n') == "89504e470d0a1a0a" ]] || fail "screenshot is not a PNG"
log "ok: screenshot saved to $out_dir/smoke.png"

# No console errors from the page (the program writes console messages to its output in
# automation mode; the driver's log holds them).
no_console_errors
log "ok: no console errors"
log "passed"
