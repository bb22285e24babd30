#!/usr/bin/env bash
# Real-window test of the status bar following the project's background sync: a repository with a
# bare origin is initialised from the setup screen; the bar shows the branch in sync; "Refresh now"
# commits the queued state files and shows the branch one commit ahead; "Push" publishes it and the
# bar is in sync again, with the commit on origin. Screenshots at 1280x800 and 960x600.
#
#   sync_status.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(readlink -f "$1")
out_dir=$2
mkdir -p "$out_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-sync.XXXXXX")
WINDOW_LOG_NAME=sync-status
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
finish() {
  local status=$?
  if ((status != 0)) && [[ -n $session ]]; then screenshot "$out_dir/sync_status_failure.png" 2>/dev/null || true; fi
  window_cleanup
  if ((status != 0)); then
    for f in "$work"/*.log "$work"/project/.quorvel/sync-log.json; do
      [[ -f $f ]] || continue
      log "---- $(basename "$f") (last 40 lines)"
      tail -n 40 "$f" >&2 || true
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

install_signed_in_agent_cli
project=$work/project
make_project_with_origin "$project" "$work/origin.git"

window_start "$program" "\"--path\",\"$project\""
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null || true
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
# The setup screen initialises the repository once the agent CLI is ready and lets the builder go on
# once project setup has settled; "Pull only" leaves pushing to the builder, as the steps below expect.
wait_for "setup settled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? 'yes' : 'no';" "yes" 120
js "Array.from(document.querySelectorAll('.segmented__option')).find(function (x) { return x.textContent === 'Pull only'; }).click(); return '';" >/dev/null
js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null

segment="document.querySelector('.status-bar .sync-segment')"
state_js="var s = $segment; return s ? s.getAttribute('data-sync-state') : 'none';"
chip_js="var c = document.querySelector('.status-bar .sync-chip'); return c ? c.textContent : '';"
pick() {
  js "$segment.click(); return '';" >/dev/null
  wait_for "sync menu" "return document.querySelector('[role=menu][aria-label=\\\"Sync actions\\\"]') ? 'yes' : 'no';" "yes" 10
  js "Array.from(document.querySelectorAll('[role=menu][aria-label=\\\"Sync actions\\\"] [role=menuitem]')).find(function (b) { return b.textContent === '$1'; }).click(); return '';" >/dev/null
}

# Online against origin and nothing to publish yet: in sync.
wait_for "sync segment in sync" "$state_js" "inSync" 90
wait_for "project segment" "var b = document.querySelector('.status-bar button'); return b ? b.textContent : '';" "project" 10
screenshot "$out_dir/sync_01_in_sync_1280x800.png"

# Refresh: the queued state files are committed first, then origin is asked; one commit ahead.
js "$segment.click(); return '';" >/dev/null
wait_for "menu offers a refresh" "var m = document.querySelector('[role=menu][aria-label=\\\"Sync actions\\\"]'); return m ? m.getAttribute('data-state') : 'none';" "inSync" 10
screenshot "$out_dir/sync_02_menu_1280x800.png"
js "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return '';" >/dev/null
pick "Refresh now"
wait_for "one commit ahead" "$state_js" "aheadOnly" 60
wait_for "ahead chip" "$chip_js" "1↑" 10
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null || true
screenshot "$out_dir/sync_03_ahead_960x600.png"

# Push: origin takes the commit and the bar is in sync again.
pick "Push (1 commit)"
wait_for "in sync after the push" "$state_js" "inSync" 60
[[ $(git -C "$work/origin.git" log -1 --format=%s main) == "chore(quorvel): scaffold baseline" ]] ||
  fail "origin's main is at '$(git -C "$work/origin.git" log -1 --format=%s main)'"
screenshot "$out_dir/sync_04_pushed_960x600.png"
log "passed"
