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

program=$(readlink -f "$1")
out_dir=$2
mkdir -p "$out_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-smoke.XXXXXX")
xvfb_pid=""
driver_pid=""
session=""
base=""

log() { printf 'smoke: %s\n' "$*" >&2; }
# shellcheck source=../lib/page_screenshot.sh
source "$(cd "$(dirname "$0")" && pwd)/../lib/page_screenshot.sh"

cleanup() {
  local status=$?
  if [[ -n $session ]]; then curl -s -m 20 -X DELETE "$base/session/$session" >/dev/null 2>&1 || true; fi
  if [[ -n $driver_pid ]]; then kill "$driver_pid" 2>/dev/null || true; wait "$driver_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if ((status != 0)); then
    for f in "$work"/*.log; do
      [[ -f $f ]] || continue
      log "---- $(basename "$f") (last 60 lines)"
      tail -n 60 "$f" >&2 || true
    done
  fi
  cp "$work"/*.log "$out_dir"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  log "FAILED: $*"
  exit 1
}

for tool in Xvfb WebKitWebDriver curl base64; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# --- Display -------------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb reported no display"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# --- The program's environment: a fresh HOME, no identity from outside ----------------------
export HOME=$work/home
mkdir -p "$HOME"
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export SHELL=/bin/sh GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
unset GH_TOKEN GITHUB_TOKEN GH_ENTERPRISE_TOKEN GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_COMMITTER_NAME \
  GIT_COMMITTER_EMAIL QUORVEL_CRASH_REPORT_DSN DBUS_SESSION_BUS_ADDRESS || true
# Leaks inside the toolkit are not ours; everything else the sanitizers report still fails.
export ASAN_OPTIONS=detect_leaks=0

# --- Driver --------------------------------------------------------------------------------
for _ in $(seq 1 10); do
  port=$((20000 + RANDOM % 30000))
  # A port something else already answers on is not ours to use.
  if curl -s -m 1 "http://127.0.0.1:$port/" >/dev/null 2>&1; then continue; fi
  WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
  driver_pid=$!
  base="http://127.0.0.1:$port"
  for _ in $(seq 1 100); do
    curl -s -m 2 "$base/status" >/dev/null 2>&1 && break
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$driver_pid" 2>/dev/null && curl -s -m 2 "$base/status" >/dev/null 2>&1; then break; fi
  kill "$driver_pid" 2>/dev/null || true
  wait "$driver_pid" 2>/dev/null || true
  driver_pid=""
done
[[ -n $driver_pid ]] || fail "WebKitWebDriver did not start"

# --- WebDriver helpers -------------------------------------------------------------------------
# POST/GET returning the response body; a transport failure fails the test.
wd() {
  local method=$1 path=$2 body=${3:-}
  if [[ -n $body ]]; then
    curl -sS -m 120 -X "$method" -H 'Content-Type: application/json' --data "$body" "$base$path"
  else
    curl -sS -m 120 -X "$method" "$base$path"
  fi
}

# The "value" of a response that is a string (only \" and \\ escapes occur in ours).
string_value() { sed -n 's/^{"value":"\(.*\)"}$/\1/p' | sed -e 's/\\"/"/g' -e 's/\\\\/\\/g'; }

js() { wd POST "/session/$session/execute/sync" "{\"script\":\"$1\",\"args\":[]}" | string_value; }
js_async() { wd POST "/session/$session/execute/async" "{\"script\":\"$1\",\"args\":[]}" | string_value; }

# Polls a script until it returns the expected text or the time is up.
wait_for() {
  local what=$1 script=$2 want=$3 seconds=$4 got=""
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    got=$(js "$script" || true)
    [[ $got == "$want" ]] && { log "ok: $what"; return 0; }
    sleep 0.5
  done
  fail "$what: expected '$want', last saw '$got'"
}

# --- Session -----------------------------------------------------------------------------------
caps="{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$program\",\"args\":[\"--automation\"]}}}}"
reply=$(wd POST /session "$caps")
session=$(printf '%s' "$reply" | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
[[ -n $session ]] || fail "no session: $reply"
log "session $session on $DISPLAY"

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

# A screenshot of the window.
page_screenshot_to "$out_dir/smoke.png"
[[ $(head -c 8 "$out_dir/smoke.png" | od -An -tx1 | tr -d ' \n') == "89504e470d0a1a0a" ]] || fail "screenshot is not a PNG"
log "ok: screenshot saved to $out_dir/smoke.png"

# No console errors from the page (the program writes console messages to its output in
# automation mode; the driver's log holds them).
if grep -E "CONSOLE ([A-Z]+ )?ERROR" "$work/driver.log" >/dev/null; then
  grep -E "CONSOLE ([A-Z]+ )?ERROR" "$work/driver.log" >&2
  fail "the page logged console errors"
fi
log "ok: no console errors"

wd DELETE "/session/$session" >/dev/null
session=""
log "passed"
