#!/usr/bin/env bash
# Real-window test of a crash of the page's web process while an agent runs: the window loads the
# page again and says so above the page, and the agent keeps running in the backend. The driver
# ends its session when the page crashes, so what follows the crash is read from the window shell's
# records and the agent's own output file; the whole screen is saved for a look.
#
#   web_process_crash.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin web-process-crash "$@"

# The fake agent counts, on its terminal and into a file, until the test asks it to stop.
mkdir -p "$work/fb"
agent_cli_on_path <<AGENT
i=0
while [ ! -e "$work/stop" ]; do
  i=\$((i + 1))
  echo "tick-\$i-end"
  echo "\$i" >"$work/ticks"
  sleep 0.2
done
touch "$work/stopped"
AGENT

project=$work/project
make_project "$project"
# The window shell's own records, which the test reads, are off by default.
export QUORVEL_LOG="info,quorvel::platform::shell=debug"
WINDOW_XVFB_ARGS="-fbdir $work/fb"
window_open_project "$program" "$project"
task_id=$(create_task_via_backend "Keep running" "Crash")
start_scoping_from_sidebar "$task_id"
wait_for "the agent's output" "return $(terminal_text_js "$task_id").indexOf('tick-3-end') >= 0 ? 'yes' : 'no';" "yes" 60
started_before=$(grep -c "Page started" "$work/driver.log")

# The crash: the page's web process dies (killed: the engine handles a SIGSEGV sent from outside).
web_pid=""
for pid in $(program_tree_pids); do
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces ]] && web_pid=$pid
done
[[ -n $web_pid ]] || fail "no web process found"
kill -KILL "$web_pid"
log "web process $web_pid killed"
session=""  # the driver has ended it

# The window notices, loads the page again and tells the builder.
until_logged() {
  local what=$1 pattern=$2 deadline=$((SECONDS + 60))
  until grep -q "$pattern" "$work/driver.log"; do
    ((SECONDS < deadline)) || fail "$what"
    sleep 0.2
  done
  log "ok: $what"
}
until_logged "the crash answered by loading the page again" "The page's web process ended.*reason=\"crashed\".*reloading=\"true\""
until_logged "the builder told" "Told the builder.*was loaded again"
deadline=$((SECONDS + 60))
until (($(grep -c "Page started" "$work/driver.log") > started_before)); do
  ((SECONDS < deadline)) || fail "the page did not start again"
  sleep 0.2
done
log "ok: the page started again"

# The agent ran on through it all.
ticks=$(cat "$work/ticks")
deadline=$((SECONDS + 30))
until (($(cat "$work/ticks") > ticks + 2)); do
  ((SECONDS < deadline)) || fail "the agent stopped with the page"
  sleep 0.2
done
log "ok: the agent runs on"
sleep 1
python3 "$here/../lib/screen_png.py" "$work/fb/Xvfb_screen0" "$out_dir/web_process_crash_after.png"
# The agent stops writing into the scratch folder before the folder goes.
touch "$work/stop"
deadline=$((SECONDS + 30))
until [[ -e $work/stopped ]]; do
  ((SECONDS < deadline)) || fail "the agent did not stop"
  sleep 0.2
done
log "PASSED"
