#!/usr/bin/env bash
# Real-window test of quitting while a dialog of the window is open: with the About dialog shown
# from the menu bar (keyboard: F10, then the first menu's first item; Escape closes it again), a
# termination request (as at logout) still ends the program within a few seconds, through its
# exit steps (the open project's port file is removed), and a second request meanwhile does no
# harm.
#
#   quit_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin quit-flow "$@"
command -v xwininfo >/dev/null || fail "xwininfo is not installed"

window_open_agentless_project

# The About dialog, opened from the menu bar as a builder with a keyboard would; Escape closes it.
about_windows() { xwininfo -root -tree 2>/dev/null | grep -c '"About' || true; }
open_about() {
  python3 "$here/../lib/xkeys.py" F10 Return Return
  local deadline=$((SECONDS + 20))
  until (($(about_windows) > 0)); do
    ((SECONDS < deadline)) || fail "the About dialog did not open"
    sleep 0.2
  done
  log "ok: About dialog open"
}
[[ $(about_windows) == 0 ]] || fail "an About window before the menu was used"
open_about
python3 "$here/../lib/xkeys.py" Escape
deadline=$((SECONDS + 10))
until (($(about_windows) == 0)); do
  ((SECONDS < deadline)) || fail "Escape did not close the About dialog"
  sleep 0.2
done
log "ok: About dialog closed"
open_about
[[ -f $project/.quorvel/.mcp-port ]] || fail "no port file while the project is open"

ui=$(program_tree_pids | head -n 1 || true)
[[ -n $ui ]] || fail "no program process"
ended() { ! kill -0 "$ui" 2>/dev/null || [[ $(awk '{print $3}' "/proc/$ui/stat" 2>/dev/null) == Z ]]; }
kill -TERM "$ui"
sleep 0.2
kill -HUP "$ui" 2>/dev/null || true
deadline=$((SECONDS + 15))
until ended; do
  ((SECONDS < deadline)) || fail "the program still runs 15 s after it was asked to end with the About dialog open"
  sleep 0.1
done
log "ok: the program ended with the dialog open"
[[ ! -e $project/.quorvel/.mcp-port ]] || fail "the port file stayed: the exit steps did not run"
log "ok: exit steps ran"
# The program is gone: its WebDriver session with it.
session=""
