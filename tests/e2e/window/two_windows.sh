#!/usr/bin/env bash
# Real-window test of two windows (two processes of the program) on one project. The first runs a
# task's scope agent; the second, opened on the same folder, lists the task under Active elsewhere,
# shows it read only with a card saying where its agent runs, "Running in another window" in
# the status bar and a running tab, and offers no start. Asked through the backend all the same,
# the second window starts no second agent in the task's worktree. Once the first window's agent stops, the second
# window offers the start again.
#
#   two_windows.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin two-windows "$@"

second_driver="" second_session="" second_base=""
end_second() {
  [[ -z $second_session ]] || curl -s -m 20 -X DELETE "$second_base/session/$second_session" >/dev/null 2>&1 || true
  [[ -z $second_driver ]] || { kill "$second_driver" 2>/dev/null || true; wait "$second_driver" 2>/dev/null || true; }
}
# On failure the second window's screenshot first; then it ends, and the first window's exit runs.
trap 'status=$?; set +e
  if ((status != 0)) && [[ -n $second_session && $session == "$second_session" ]]; then
    screenshot "$out_dir/two-windows_second_failure.png"
  fi
  end_second
  [[ -z ${first_session:-} ]] || { session=$first_session; base=$first_base; }
  (exit "$status"); window_test_exit' EXIT

# The stage agent says it started and waits, as a scoping agent does while it works.
window_open_project_with_waiting_agent "scoping agent at work"
id=$(create_task_via_backend "Share the harbour" "Two windows on one project")
start_scoping_from_sidebar "$id"
agents_in_worktree() {
  local n=0 p
  for p in $(pgrep -f "sleep 600" || true); do
    [[ $(readlink "/proc/$p/cwd" 2>/dev/null) == "$project/.quorvel-worktrees/$id" ]] && n=$((n + 1))
  done
  echo "$n"
}
deadline=$((SECONDS + 60))
until [[ $(agents_in_worktree) == 1 ]]; do
  ((SECONDS < deadline)) || fail "the first window's scope agent never started"
  sleep 0.2
done
first_session=$session
first_base=$base

# The second window: another driver, the same display, the same folder.
for _ in $(seq 1 10); do
  port=$((20000 + RANDOM % 30000))
  curl -s -m 1 "http://127.0.0.1:$port/" >/dev/null 2>&1 && continue
  WebKitWebDriver --port="$port" >"$work/driver2.log" 2>&1 &
  second_driver=$!
  second_base="http://127.0.0.1:$port"
  for _ in $(seq 1 100); do
    curl -s -m 2 "$second_base/status" >/dev/null 2>&1 && break
    sleep 0.1
  done
  curl -s -m 2 "$second_base/status" >/dev/null 2>&1 && break
  kill "$second_driver" 2>/dev/null || true
  second_driver=""
done
[[ -n $second_driver ]] || fail "a second WebKitWebDriver did not start"
caps="{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$program\",\"args\":[\"--automation\",\"--path\",\"$project\"]}}}}"
second_session=$(curl -sS -m 120 -X POST -H 'Content-Type: application/json' --data "$caps" "$second_base/session" |
  sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
[[ -n $second_session ]] || fail "no session for the second window"
session=$second_session base=$second_base
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null || true
wait_for "second window ready" "return document.documentElement.dataset.ready || '';" "1" 120
record_toasts

# The first window's heartbeat (every 10 s) reaches the second as a peer.
wait_for "the task under Active elsewhere" "var b = document.querySelector('button[aria-label=\\\"Expand Active elsewhere\\\"]'); if (b) b.click(); var r = document.querySelector('[data-testid=active-elsewhere-row]'); if (!r) return 'none'; r.click(); return 'yes';" "yes" 60
wait_for "the card saying where the agent runs" "var c = document.querySelector('[data-testid=task-elsewhere]'); return c ? c.textContent.trim() : 'none';" \
  "This task is being worked on in another windowIts scope agent is running in another window of this project (Test Builder). Work on the task there; this window shows it read only until that agent stops." 30
wait_for "the status bar" "var s = document.querySelector('.status-bar__agent'); return s ? s.textContent : 'none';" "Scope · Running in another window" 20
[[ $(js "var t = document.querySelector('[data-testid=tab-activity-indicator]'); return t ? t.getAttribute('data-state') : 'none';") == running ]] ||
  fail "the task's tab does not show its agent running"
[[ $(js "return Array.from(document.querySelectorAll('button')).some(function (b) { return /Start Scoping|Resume Scoping/.test(b.textContent); }) ? 'offered' : 'none';") == none ]] ||
  fail "the second window offers to start the agent the first one runs"
screenshot "$out_dir/01_second_window_1280x800.png"

# Asked all the same (a stale page, a tool), the backend starts no second agent in the worktree.
got=$(backend_call start_stage_agent "{taskId: '$id', stage: 'scope', mode: null, resumeSessionId: null}")
[[ $got == "failed:Task $id has its scope agent running in another window of this project (Test Builder): stop it there first, or work on the task in that window." ]] ||
  fail "a second start: $got"
sleep 1
[[ $(agents_in_worktree) == 1 ]] || fail "two agents work in the task's worktree"

# The first window stops its agent: the second offers the start again once the heartbeat says so.
session=$first_session base=$first_base
sid=$(backend_call list_pty_sessions "{}" | jq -r --arg id "$id" '.[] | select(.taskId == $id) | .sessionId' | head -n 1)
[[ -n $sid ]] || fail "the first window lists no session of the task"
got=$(backend_call abort_stage "{sessionId: '$sid'}")
[[ $got != failed:* ]] || fail "stopping the first window's agent: $got"
session=$second_session base=$second_base
wait_for "the start offered again" "return document.querySelector('[data-testid=task-elsewhere]') ? 'card' : (Array.from(document.querySelectorAll('button')).some(function (b) { return /Start Scoping|Resume Scoping/.test(b.textContent); }) ? 'offered' : 'none');" "offered" 40
no_console_errors
log "passed"
