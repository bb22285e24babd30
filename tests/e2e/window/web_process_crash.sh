#!/usr/bin/env bash
# Real-window test of a crash of the page's web process while an agent runs: the window loads the
# page again and says so above it, the agent keeps running in the backend, and the reloaded page
# finds its session again and shows its output.
#
#   web_process_crash.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(readlink -f "$1")
out_dir=$2
mkdir -p "$out_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-crash.XXXXXX")
WINDOW_LOG_NAME=web-process-crash
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
finish() {
  local status=$?
  if ((status != 0)) && [[ -n $session ]]; then screenshot "$out_dir/web_process_crash_failure.png" 2>/dev/null || true; fi
  window_cleanup
  if ((status != 0)); then
    for f in "$work"/*.log; do
      [[ -f $f ]] || continue
      log "---- $(basename "$f") (last 40 lines)"
      tail -n 40 "$f" >&2 || true
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# The fake agent counts until the test ends it.
mkdir -p "$work/bin" "$work/home"
cat >"$work/bin/claude" <<AGENT
#!/bin/sh
case "\$1" in
  --version) echo "2.1.120 (fake)"; exit 0 ;;
esac
i=0
while :; do
  i=\$((i + 1))
  echo "tick-\$i-end"
  sleep 0.2
done
AGENT
chmod +x "$work/bin/claude"
printf 'export PATH="%s:$PATH"\n' "$work/bin" >"$work/home/.profile"

project=$work/project
make_project "$project"
window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
setup="var done = arguments[arguments.length - 1]; var ipc = window.webkit.messageHandlers.ipc; var call = function (c, a) { return ipc.postMessage(JSON.stringify({cmd: c, args: a})); }; call('init_quorvel', {path: '$project'}).then(function () { return call('open_project', {path: '$project'}); }).then(function () { return call('create_task', {title: 'Keep running', taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: 'Crash', images: null, baseBranchOverride: null}); }).then(function (r) { done(JSON.parse(r).id); }, function (e) { done('failed:' + String(e && e.message || e)); });"
task_id=$(js_async "$setup")
[[ $task_id != failed:* && -n $task_id ]] || fail "setting up the project: $task_id"
js "location.reload(); return '';" >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 60
wait_for "task row" "return document.querySelector('[data-task-id=\\\"$task_id\\\"]') ? 'yes' : 'no';" "yes" 30
js "document.querySelector('[data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
start_button="Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.indexOf('Start Scoping') >= 0; })"
wait_for "start button" "return $start_button ? 'yes' : 'no';" "yes" 30
js "$start_button.click(); return '';" >/dev/null
wait_for "the agent's output" "return $(terminal_text_js "$task_id").indexOf('tick-3-end') >= 0 ? 'yes' : 'no';" "yes" 60
sessions="var done = arguments[arguments.length - 1]; window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'list_pty_sessions'})).then(function (r) { done(JSON.parse(r).filter(function (s) { return s.status === 'running'; }).map(function (s) { return s.sessionId; }).join(',')); }, function (e) { done('failed:' + e); });"
before=$(js_async "$sessions")
[[ -n $before && $before != failed:* ]] || fail "no running session before the crash: $before"

# The crash: the page's web process ends by a segmentation fault.
web_pid=""
for pid in $(program_tree_pids); do
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces ]] && web_pid=$pid
done
[[ -n $web_pid ]] || fail "no web process found"
kill -SEGV "$web_pid"
log "web process $web_pid sent SIGSEGV"

# The window notices, and the page comes back by itself (the driver's session follows the view).
deadline=$((SECONDS + 30))
until grep -q "The page's web process ended" "$work/driver.log"; do
  ((SECONDS < deadline)) || fail "the window did not notice the crash"
  sleep 0.2
done
grep -q "The page's web process ended.*reason=\"crashed\".*reloading=\"true\"" "$work/driver.log" ||
  fail "the crash was not answered by loading the page again"
wait_for "the page back after the crash" "return document.documentElement.dataset.ready || '';" "1" 60
grep -q "Told the builder.*was loaded again" "$work/driver.log" || fail "the builder was not told"

# The agent ran on: the same session is running, and the reloaded page shows its new output.
after=$(js_async "$sessions")
[[ ,$after, == *,$before,* ]] || fail "the agent's session did not survive: before $before, after $after"
wait_for "task row after the crash" "return document.querySelector('[data-task-id=\\\"$task_id\\\"]') ? 'yes' : 'no';" "yes" 30
js "document.querySelector('[data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
count_js="var m = $(terminal_text_js "$task_id").match(/tick-(\\\\d+)-end/g); return m ? m[m.length - 1] : '';"
first=$(js "$count_js")
wait_for "new agent output after the crash" "var m = $(terminal_text_js "$task_id").match(/tick-(\\\\d+)-end/g); return m && m[m.length - 1] !== '$first' ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/web_process_crash_after.png"
log "PASSED"
