#!/usr/bin/env bash
# Real-window test of the sidebar's file explorer and the file viewer: the builder opens the Files
# section of a freshly set-up project, opens a folder, opens a source file in a tab (line numbers,
# highlighting, its language and size) and then a binary file, which the viewer refuses to show.
# Screenshots at 1280x800 and 960x600; at the smaller size the viewer must still fit the window.
#
#   files_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin files-flow "$@"

# The setup screen needs an agent CLI; this test starts no agent.
agent_cli_on_path <<'AGENT'
exit 0
AGENT
# With an origin, as a builder's clone has, nothing asks to connect one over the viewer.
project=$work/project
make_project "$project" "$work/origin.git"
mkdir -p "$project/src/tides" "$project/docs"
cat >"$project/src/tides/height.ts" <<'TS'
// The water's height at a given hour, from the day's two tides.
export function tideHeight(low: number, high: number, hour: number): number {
  const phase = (hour / 12.42) * 2 * Math.PI;
  return low + ((high - low) * (1 - Math.cos(phase))) / 2;
}
TS
# A line whose override characters would make it read, on screen, otherwise than it runs.
printf '/* \342\200\256 } \342\201\246if (hour > 24)\342\201\251 \342\201\246 reject late hours */\n' >>"$project/src/tides/height.ts"
printf '# Notes\n\nTide tables come from the harbour office.\n' >"$project/docs/notes.md"
printf 'PNG\0\0\1\2binary' >"$project/chart.bin"
git -C "$project" add -A
git -C "$project" -c user.name=b -c user.email=b@example.com commit -q -m files
git -C "$project" push -q origin main

window_open_project "$program" "$project"
record_toasts

row() { printf "document.querySelector('[role=tree] [data-path=\\\\\"%s\\\\\"]')" "$1"; }
click_row() {
  wait_for "tree row $1" "return $(row "$1") ? 'yes' : 'no';" "yes" 20
  js "$(row "$1").click(); return '';" >/dev/null
}

# The Files section starts closed; opened, it lists the repository's top level.
js "var b = document.querySelector('button[aria-label=\\\"Expand Files\\\"]'); if (b) b.click(); return '';" >/dev/null
wait_for "top level listed" "var t = document.querySelector('[role=tree]'); return t ? Array.from(t.querySelectorAll(':scope > div > .tree-row')).map(function (r) { return r.getAttribute('data-path'); }).filter(function (p) { return p[0] !== '.'; }).join(' ') : 'none';" "docs src chart.bin README.md" 30
click_row src
click_row src/tides
click_row src/tides/height.ts

# The file opens in its own tab: path, numbered lines, highlighted code, language and size.
viewer="document.querySelector('.file-viewer')"
wait_for "file tab" "var t = document.querySelector('[role=tab][aria-selected=true] .tab__label'); return t ? t.textContent : 'none';" "height.ts" 20
wait_for "file viewer" "var v = $viewer; return v && v.querySelector('.file-viewer__path').textContent === 'src/tides/height.ts' && v.textContent.indexOf('export function tideHeight') >= 0 ? 'yes' : 'no';" "yes" 20
wait_for "line numbers" "return $viewer.querySelectorAll('.file-viewer__gutter button').length + '';" "7" 10
wait_for "highlighted" "return $viewer.querySelector('.file-viewer__code span') ? 'yes' : 'no';" "yes" 20
# The highlighted code draws each override as its code point, and holds none of them.
wait_for "overrides shown" "var c = $viewer.querySelector('.file-viewer__code'); return Array.from(c.querySelectorAll('.bidi-control')).map(function (m) { return m.textContent; }).join(' ') + (/[\\u202a-\\u202e\\u2066-\\u2069]/.test(c.textContent) ? ' raw' : '');" "U+202E U+2066 U+2069 U+2066" 20
status=$(js "return Array.from($viewer.querySelectorAll('.file-viewer__status span')).map(function (s) { return s.textContent; }).join('|');")
log "status bar: $status"
[[ $status == Typescript\|7\ lines\|* ]] || fail "the viewer's status is '$status'"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
screenshot "$out_dir/01_file_1280x800.png"

# At the minimum size the code is still on screen, nothing covers it, and the page does not
# scroll sideways.
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
wait_for "minimum size" "return window.innerWidth <= 960 ? 'yes' : String(window.innerWidth);" "yes" 20
fits=$(js "var r = $viewer.querySelector('.file-viewer__code').getBoundingClientRect(); var top = document.elementFromPoint(r.left + 20, r.top + 8); return (r.left >= 0 && r.left < window.innerWidth && r.top >= 0 && r.top < window.innerHeight && r.width > 200 && document.documentElement.scrollWidth <= window.innerWidth && $viewer.contains(top)) ? 'yes' : JSON.stringify(r) + ' scrollWidth=' + document.documentElement.scrollWidth + ' on top: ' + (top ? top.className : 'nothing');")
[[ $fits == yes ]] || fail "the viewer does not fit at 960x600: $fits"
screenshot "$out_dir/02_file_960x600.png"

# A binary file is refused with the backend's text, in place of the code.
click_row chart.bin
wait_for "binary refused" "var v = $viewer; var a = v && v.querySelector('[role=alert]'); return a ? a.textContent : 'none';" "Binary file — cannot display" 20
screenshot "$out_dir/03_binary_960x600.png"

errors=$(js "return (window.__toasts || []).join(' | ');")
[[ -z $errors ]] || fail "the page showed: $errors"
no_console_errors
log "passed"
