#!/usr/bin/env bash
# Real-window test of the status bar following the project's background sync: a repository with a
# bare origin is initialised from the setup screen; the bar shows the branch in sync; "Refresh now"
# commits the queued state files and shows the branch one commit ahead; "Push" publishes it and the
# bar is in sync again, with the commit on origin. Screenshots at 1280x800 and 960x600.
#
#   sync_status.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin sync-status "$@" 'project/.quorvel/sync-log.json'

# The agent CLI the setup screen waits for; no agent runs here.
agent_cli_on_path <<'AGENT'
exec sleep 600
AGENT
project=$work/project
make_project "$project" "$work/origin.git"

# "Pull only" leaves pushing to the builder, as the steps below expect.
window_open_project "$program" "$project" \
  "Array.from(document.querySelectorAll('.segmented__option')).find(function (x) { return x.textContent === 'Pull only'; }).click();"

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

# Out of the remote's reach, the checks run again take the sync offline for the network ("Retry
# now"), not for credentials, and the set-up dialog asks for the network, not a sign-in. Back in
# reach, its "Re-check" closes it and the branch is in sync again.
git -C "$project" remote set-url origin https://unreachable.invalid/r.git
backend_call run_readiness_probes "{}" >/dev/null
wait_for "offline for the network" "$state_js" "offlineAuto" 60
dialog="document.querySelector('dialog[aria-label=\\\"Set up quorvel for collaboration\\\"]')"
wait_for "set-up dialog asks for the network" "var d = $dialog; return d ? (d.textContent.indexOf('Reach your remote') >= 0 && d.textContent.indexOf('We reached your remote') < 0 ? 'network' : d.textContent) : 'none';" "network" 30
screenshot "$out_dir/sync_05_unreachable_960x600.png"
git -C "$project" remote set-url origin "$work/origin.git"
js "Array.from($dialog.querySelectorAll('button')).find(function (b) { return b.textContent === 'Re-check'; }).click(); return '';" >/dev/null
wait_for "set-up dialog closed" "return $dialog ? 'open' : 'closed';" "closed" 30
wait_for "in sync once the remote is back" "$state_js" "inSync" 60
log "passed"
