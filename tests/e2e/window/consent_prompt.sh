#!/usr/bin/env bash
# Real-window test of the tool consent asked when the main view first shows: on a machine where it
# was never asked, opening a set-up project asks once with "Allow" focused; "Allow" writes the agent
# CLI's rule and records the grant. Screenshot at 1280x800.
#
#   consent_prompt.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin consent-prompt "$@"

agent_cli_on_path <<'AGENT'
exec sleep 600
AGENT
project=$work/project
make_project "$project" "$work/origin.git"
window_open_project "$program" "$project"
# As on a machine where the consent was never asked: neither its record nor the agent CLI's rule.
rm -f "$HOME/.quorvel/mcp-consent.json" "$HOME/.claude/settings.json"
dialog_js="var d = document.querySelector('dialog[aria-label=\\\"Allow quorvel to run its own tools\\\"]'); return d && d.open ? 'open' : 'closed';"
js "location.reload(); return '';" >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "consent asked" "$dialog_js" "open" 60
wait_for "Allow has the keyboard" "return document.activeElement ? document.activeElement.textContent : '';" "Allow" 10
screenshot "$out_dir/consent_1280x800.png"
js "Array.from(document.querySelectorAll('dialog[open] button')).find(function (b) { return b.textContent === 'Allow'; }).click(); return '';" >/dev/null
wait_for "consent answered" "$dialog_js" "closed" 30
jq -e '.permissions.allow | index("mcp__quorvel__*")' "$HOME/.claude/settings.json" >/dev/null || fail "the grant did not reach the agent CLI's settings"
[[ $(jq -r .status "$HOME/.quorvel/mcp-consent.json") == granted ]] || fail "the grant was not recorded"
log "passed"
