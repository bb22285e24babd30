#!/usr/bin/env bash
# Real-window test of a first setup whose program is killed (kill -9) while it initialises the
# repository: its sign-in probe, the slow step, hangs after `.quorvel/` was made. The program is
# started again on the same folder: the setup screen finishes what the killed run left (the
# analysis it never started runs now) instead of offering the generated defaults.
#
#   setup_killed.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin setup-killed "$@" project/.quorvel/project-profile/status.json

held_pid=""
end_held_probe() {
  if [[ -s $work/held.pid ]]; then
    held_pid=$(cat "$work/held.pid")
    kill "$held_pid" 2>/dev/null || true
  fi
}
trap 'status=$?; end_held_probe; set +e; (exit "$status"); window_test_exit' EXIT

# The backend's probe, made once .quorvel/ is there, hangs until the test lets it go.
setup_agent_on_path "    if [ -f .quorvel/config.yaml ] && [ ! -e '$work/released' ]; then
      echo \$\$ >'$work/held.pid'
      exec sleep 600
    fi
    echo pong"

project=$work/project
make_project "$project"

window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "initialising, at the sign-in probe" "var s = document.querySelector('[data-init-step]'); return s ? s.getAttribute('data-init-step') : 'none';" "analysis" 120
deadline=$((SECONDS + 60))
while [[ ! -s $work/held.pid ]]; do
  ((SECONDS < deadline)) || fail "the backend's sign-in probe never started"
  sleep 0.2
done
[[ -f $project/.quorvel/config.yaml ]] || fail "the repository was not initialised before the probe"

# kill -9 of the program (the driver's child), then of the probe it left behind.
app_pid=$(ps -o pid= --ppid "$driver_pid" | tr -d ' ' | head -n 1)
[[ -n $app_pid ]] || fail "the program's process was not found"
kill -9 "$app_pid"
end_held_probe
touch "$work/released"
window_cleanup
log "killed the program ($app_pid) while it initialised"

window_start "$program" "\"--path\",\"$project\""
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "the setup screen again" "return document.querySelector('.setup-screen') ? 'yes' : 'no';" "yes" 60
wait_for "project ready" "var h = document.querySelector('.setup-screen__title'); return h ? h.textContent : 'none';" "Your project is ready" 120
grep -q 'source: extracted' "$project/.quorvel/project.md" || fail "the analysis did not run after the restart"
screenshot "$out_dir/01_finished_after_kill_1280x800.png"
log "passed"
