#!/usr/bin/env bash
# Real-window test of the start screen: started without a project, with a git identity and three
# recent projects (one with markup characters in its name and path), the screen shows them and the
# builder, and its first paint came from the HTML, before the page's script had run (the frame
# the HTML carries was filled in from the answers handed in with it). Screenshots at 1280x800 and
# 960x600.
#
#   start_screen.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin start-screen "$@"

mkdir -p "$work/home/.local/share/quorvel"
agent_cli_on_path </dev/null
names=(alpha 'b&c <d>' gamma)
for name in "${names[@]}"; do git init -q "$work/projects/$name"; done
python3 - "$work" "${names[@]}" <<'PY'
import json, sys
work, names = sys.argv[1], sys.argv[2:]
projects = [{"path": f"{work}/projects/{n}", "name": n, "openedAt": f"2026-01-0{i + 1}T00:00:00Z"} for i, n in enumerate(names)]
with open(f"{work}/home/.local/share/quorvel/recent-projects.json", "w") as f:
    json.dump({"projects": projects}, f)
PY

window_start "$program"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120

got=$(js "return Array.prototype.map.call(document.querySelectorAll('.recent__item'), function (b) { return b.querySelector('.recent__name').textContent + '=' + b.querySelector('.recent__path').textContent; }).join('|');")
want="alpha=$work/projects/alpha|b&c <d>=$work/projects/b&c <d>|gamma=$work/projects/gamma"
[[ $got == "$want" ]] || fail "recent projects: expected '$want', got '$got'"
[[ $(js "return document.getElementById('builder-name').textContent;") == "Test Builder" ]] || fail "the builder is not shown"
# What assistive technology reads: the word mark, the line, the button and each recent project.
got=$(js "return [document.querySelector('.start-screen [role=img]').getAttribute('aria-label'), document.querySelector('.start-screen__lede').textContent, document.querySelector('.start-screen .btn').textContent.trim()].concat(Array.prototype.map.call(document.querySelectorAll('.recent__item'), function (b) { return b.getAttribute('aria-label'); })).join('|');")
want="quorvel>|Open a repository to get started|Open repository|alpha — $work/projects/alpha|b&c <d> — $work/projects/b&c <d>|gamma — $work/projects/gamma"
[[ $got == "$want" ]] || fail "start screen texts: expected '$want', got '$got'"

# The page's script ends before DOMContentLoaded; a first paint before it was the HTML's frame.
order=$(js "var p = performance.getEntriesByName('first-contentful-paint')[0]; var n = performance.getEntriesByType('navigation')[0]; return p && n ? (p.startTime < n.domContentLoadedEventStart ? 'frame first' : 'script first: paint ' + Math.round(p.startTime) + ' ms, script done ' + Math.round(n.domContentLoadedEventStart) + ' ms') : 'no timing';")
[[ $order == "frame first" ]] || fail "the start screen was not painted from the HTML: $order"
screenshot "$out_dir/01_start_screen_1280x800.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
wait_for "smaller window" "return window.innerWidth <= 960 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/02_start_screen_960x600.png"
log "ok"
