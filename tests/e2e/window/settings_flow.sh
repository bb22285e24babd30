#!/usr/bin/env bash
# Real-window test of the settings dialog: a repository is set up from the setup screen; Settings
# opens from the sidebar; choosing the current-branch strategy is shown at once and lands in
# .quorvel/config.yaml; with the configuration file made unwritable a change is refused, the dialog
# shows the earlier choice again and the backend's error in a toast, and the file keeps what it had.
# Escape closes one overlay at a time (the sync log, then Settings). Screenshots of each section at
# 1280x800 and at the minimum size 960x600.
#
#   settings_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin settings-flow "$@"

# The setup screen needs an agent CLI; any agent it starts just waits.
agent_cli_on_path <<'AGENT'
exec sleep 600
AGENT
project=$work/project
make_project "$project" "$work/origin.git"
config=$project/.quorvel/config.yaml

window_open_project "$program" "$project"
size() { wd POST "/session/$session/window/rect" "{\"width\":$1,\"height\":$2}" >/dev/null || true; }

button_js() { printf "Array.from(document.querySelectorAll('button')).find(function (b) { return b.getAttribute('aria-label') === '%s' || (b.textContent || '').trim() === '%s'; })" "$1" "$1"; }
click() { js "var b = $(button_js "$1"); if (b) b.click(); return b ? 'yes' : 'no';"; }
# A real key press, as the builder's keyboard sends it.
press() {
  wd POST "/session/$session/actions" "{\"actions\":[{\"type\":\"key\",\"id\":\"kb\",\"actions\":[{\"type\":\"keyDown\",\"value\":\"$1\"},{\"type\":\"keyUp\",\"value\":\"$1\"}]}]}" >/dev/null
}
ESCAPE='\uE00C'
toast_js() { printf "return (window.__toasts || []).some(function (t) { return t.indexOf('%s') === 0; }) ? 'yes' : 'no';" "$1"; }
dialogs_js="return Array.from(document.querySelectorAll('dialog[open]')).map(function (d) { return d.getAttribute('aria-label'); }).join(',');"
checked_js() { printf "var r = document.querySelector('input[name=branchStrategy][value=%s]'); return r && r.checked ? 'yes' : 'no';" "$1"; }
# Nothing of the open panel lies outside the dialog or under another control's box.
fits_js="var d = document.querySelector('dialog[open] .settings'); var p = d && d.querySelector('.settings__panel[data-active]'); if (!p) return 'no panel'; var box = d.getBoundingClientRect(); var bad = Array.from(p.querySelectorAll('button, input, label')).filter(function (e) { var r = e.getBoundingClientRect(); return r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1); }).map(function (e) { return e.textContent || e.getAttribute('aria-label'); }); return bad.length ? 'cut: ' + bad.join('|') : 'fits';"

wait_for "main screen" "return $(button_js 'Open settings') ? 'yes' : 'no';" "yes" 90
record_toasts
[[ $(click 'Open settings') == yes ]] || fail "no Open settings button"
wait_for "settings open" "$dialogs_js" "Settings" 10
wait_for "configuration loaded" "var i = document.getElementById('settings-run-command'); return i && !i.disabled ? 'yes' : 'no';" "yes" 30
wait_for "close button has the keyboard" "return document.activeElement && document.activeElement.getAttribute('aria-label') || '';" "Close settings" 10
wait_for "general fits at 1280x800" "$fits_js" "fits" 5
screenshot "$out_dir/settings_01_general_1280x800.png"

# A new project works in worktrees, so the assets editor shows; "Current Branch" is shown at once
# and saved to the project configuration.
strategy_is() { grep -Eq "^ +branch_strategy: $1\$" "$config"; }
js "document.getElementById('settings-tab-sync').click(); return '';" >/dev/null
wait_for "worktree strategy to start with" "$(checked_js worktree)" "yes" 10
wait_for "worktree assets editor shown" "return $(button_js 'Add file or folder') ? 'yes' : 'no';" "yes" 10
wait_for "git sync fits at 1280x800" "$fits_js" "fits" 5
screenshot "$out_dir/settings_02_sync_worktree_1280x800.png"
js "document.querySelector('input[name=branchStrategy][value=current]').click(); return '';" >/dev/null
wait_for "saved" "$(toast_js 'Settings saved')" "yes" 20
strategy_is current || fail "config.yaml does not hold the current-branch strategy: $(cat "$config")"
wait_for "assets editor gone with the worktree strategy" "return $(button_js 'Add file or folder') ? 'yes' : 'no';" "no" 10

# A refused save: the configuration file's place is taken by a folder, which cannot be read, so the
# save is refused and nothing lands.
mv "$config" "$work/config.yaml.kept"
mkdir "$config"
js "document.querySelector('input[name=branchStrategy][value=worktree]').click(); return '';" >/dev/null
wait_for "refusal shown with the backend's text" "$(toast_js 'Settings not saved: .quorvel/config.yaml was left as it is')" "yes" 20
# The notice joins the top layer after the dialog, so it is drawn above it, not under its backdrop
# (hit testing cannot tell: everything outside a modal dialog is inert).
wait_for "refusal raised above the dialog" "var s = document.querySelector('.toasts'); return s.matches(':popover-open') && s.textContent.indexOf('Settings not saved') >= 0 ? 'yes' : 'no';" "yes" 5
screenshot "$out_dir/settings_03_refused_toast_1280x800.png"
wait_for "the earlier choice is shown again" "$(checked_js current)" "yes" 10
rmdir "$config"
mv "$work/config.yaml.kept" "$config"
strategy_is current || fail "config.yaml changed by a refused write: $(cat "$config")"
size 960 600
wait_for "git sync fits at 960x600" "$fits_js" "fits" 5
screenshot "$out_dir/settings_03_refused_reverted_960x600.png"
# Once the file can be written again the same choice lands.
js "document.querySelector('input[name=branchStrategy][value=worktree]').click(); return '';" >/dev/null
wait_for "worktree saved again" "$(checked_js worktree)" "yes" 20
for _ in $(seq 1 40); do strategy_is worktree && break; sleep 0.25; done
strategy_is worktree || fail "config.yaml does not hold the worktree strategy: $(cat "$config")"
# A carry-over file typed into the assets editor, as the builder types: saved at once; it does not
# exist yet, so it carries the "not found yet" mark.
field=$(wd POST "/session/$session/element" '{"using":"css selector","value":"div.assets-editor button.btn"}' | sed -n 's/.*"element-[^"]*":"\([^"]*\)".*/\1/p')
[[ -n $field ]] || fail "no add button in the assets editor"
wd POST "/session/$session/element/$field/click" '{}' >/dev/null
input=$(wd POST "/session/$session/element" '{"using":"css selector","value":"input[aria-label=\"Worktree asset path\"]"}' | sed -n 's/.*"element-[^"]*":"\([^"]*\)".*/\1/p')
[[ -n $input ]] || fail "no path field after Add file or folder"
wd POST "/session/$session/element/$input/value" '{"text":"config/local.env\uE007"}' >/dev/null
for _ in $(seq 1 40); do grep -q 'config/local.env' "$config" && break; sleep 0.25; done
grep -q 'config/local.env' "$config" || fail "config.yaml does not list the new asset: $(cat "$config")"
wait_for "missing mark on the new asset" "return document.querySelector('.assets-editor').textContent.indexOf('Not found yet') >= 0 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/settings_04_sync_worktree_960x600.png"

for section in general permissions privacy danger; do
  js "document.getElementById('settings-tab-$section').click(); return '';" >/dev/null
  wait_for "$section fits at 960x600" "$fits_js" "fits" 10
  screenshot "$out_dir/settings_05_${section}_960x600.png"
done
size 1280 800
js "document.getElementById('settings-tab-permissions').click(); return '';" >/dev/null
click 'Audit grant' >/dev/null
wait_for "audit pane lists the deny rules" "var p = document.getElementById('ecosystem-grant-audit-pane'); return p && p.textContent.indexOf('DENY · 16 rules · always on') >= 0 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/settings_06_permissions_1280x800.png"

# Escape closes one overlay at a time: the sync log first, then Settings.
js "document.getElementById('settings-tab-sync').click(); return '';" >/dev/null
click 'Open sync log...' >/dev/null
wait_for "sync log over settings" "$dialogs_js" "Settings,Sync log" 10
screenshot "$out_dir/settings_07_sync_log_1280x800.png"
press "$ESCAPE"
wait_for "escape closed the sync log only" "$dialogs_js" "Settings" 10
press "$ESCAPE"
wait_for "escape closed settings" "$dialogs_js" "" 10
log "passed"
