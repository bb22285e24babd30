#!/usr/bin/env bash
# Real-window test of the edges a newcomer meets before the first task, from the start screen with
# three recent folders:
#   - the home folder (whose .quorvel is the builder's own settings folder) is refused in words,
#     and nothing of a project is written into that settings folder;
#   - a folder that is no git repository but has a .quorvel goes to the setup screen's git check,
#     not to the main screen, which says what to do and cannot be continued past;
#   - a repository opened before the agent CLI is installed waits at the gate; the builder then
#     installs it by hand onto the login shell's PATH, and the screen finds it without a restart
#     and starts the analysis;
#   - while the project is initialised the window keeps answering and says what is going on (the
#     sign-in probe, slow here, runs off the window's thread);
#   - the analysis agents, signed in, write nothing: the screen says so, without blaming sign-in;
#   - a folder inside the repository is refused in the backend's words, which wrap.
# Screenshots at 1280x800 and 960x600.
#
#   project_edges.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin project-edges "$@" project/.quorvel/project-profile/status.json

mkdir -p "$work/home/.local/share/quorvel" "$work/hand/bin"
git config --file "$work/home/.gitconfig" user.name "Test Builder"
git config --file "$work/home/.gitconfig" user.email "builder@example.com"
# No agent CLI anywhere yet: the login shell's profile names no folder holding one.
printf '# the builder profile\n' >"$work/home/.profile"

loose=$work/projects/loose
mkdir -p "$loose/.quorvel"
printf 'version: 1\n' >"$loose/.quorvel/config.yaml"
project=$work/project
make_project "$project" "$work/origin.git"
nested=$project/packages/$(printf 'a-very-long-folder-name-%.0s' 1 2 3 4 5 6 7 8)
mkdir -p "$nested"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
rows = [("home", f"{work}/home"), ("loose", f"{work}/projects/loose"), ("project", f"{work}/project"),
        ("nested", f"{work}/project/packages/" + "a-very-long-folder-name-" * 8)]
projects = [{"path": p, "name": n, "openedAt": f"2026-01-0{i + 1}T00:00:00Z"} for i, (n, p) in enumerate(rows)]
with open(f"{work}/home/.local/share/quorvel/recent-projects.json", "w") as f:
    json.dump({"projects": projects}, f)
PY

window_start "$program"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
record_toasts
open_recent() { js "Array.from(document.querySelectorAll('.recent__item')).find(function (b) { return b.querySelector('.recent__name').textContent === '$1'; }).click(); return '';" >/dev/null; }
screen_js="return document.querySelector('nav.sidebar') ? 'main' : document.querySelector('.setup-screen') ? 'setup' : document.querySelector('.start-screen') ? 'start' : 'other';"

# The home folder: refused on the start screen, in words that say why.
wait_for "recent projects" "return document.querySelectorAll('.recent__item').length + '';" "4" 30
open_recent home
wait_for "home folder refused" "var e = document.querySelector('.start-screen [role=alert]'); return e ? e.textContent : 'none';" \
  "Cannot open your home folder ($work/home) as a project: its .quorvel folder holds quorvel's own settings for your account, not a project's. Open a repository folder instead." 30
[[ $(js "$screen_js") == start ]] || fail "the home folder did not stay on the start screen"
for name in tasks backlog memory config.yaml .mcp-port; do
  [[ ! -e $work/home/.quorvel/$name ]] || fail "a project's $name was written into the per-user folder"
done
screenshot "$out_dir/01_home_refused_1280x800.png"

# A folder outside git with a .quorvel: the setup screen, whose git check holds it there.
open_recent loose
wait_for "loose folder at the setup screen" "$screen_js" "setup" 30
wait_for "git check" "return document.body.textContent.indexOf('quorvel could not detect any branches in this repo.') >= 0 ? 'yes' : 'no';" "yes" 30
wait_for "what to do about it" "var a = document.querySelector('.setup-screen__alert p'); return a && a.textContent.indexOf('quorvel needs a git repository with at least one commit') === 0 ? 'yes' : 'no';" "yes" 30
[[ $(js "return document.body.textContent.indexOf('using the standard project setup') >= 0 ? 'yes' : 'no';") == no ]] ||
  fail "a folder outside git was said to use the standard project setup"
[[ $(js "var b = Array.from(document.querySelectorAll('.setup-screen__continue button')); return b.length === 1 && b[0].disabled ? 'off' : 'on';") == off ]] ||
  fail "a folder outside git could be continued into"
screenshot "$out_dir/02_not_a_repository_1280x800.png"
js "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'Change repository'; }).click(); return '';" >/dev/null
wait_for "back at the start screen" "$screen_js" "start" 30

# The repository, before the agent CLI exists: the gate says it is missing.
open_recent project
wait_for "project at the setup screen" "$screen_js" "setup" 30
wait_for "gate: not installed" "return document.body.textContent.indexOf('Claude Code not installed') >= 0 ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/03_gate_missing_1280x800.png"

# Installed by hand: a folder of its own, put on the login shell's PATH. Signed in; its sign-in
# probe takes a while; the analysis agents end without writing anything.
cat >"$work/hand/bin/claude" <<'AGENT'
#!/bin/sh
case "$1" in --version) echo "2.1.120 (fake)"; exit 0 ;; esac
if [ "$1" = -p ] && [ "$2" = ping ]; then sleep 5; echo pong; exit 0; fi
[ "$1" = -p ] && exit 0
exec sleep 600
AGENT
chmod +x "$work/hand/bin/claude"
printf 'export PATH="%s:$PATH"\n' "$work/hand/bin" >>"$work/home/.profile"

# Found without a restart; the analysis starts. While the project is initialised (its sign-in
# probe, five seconds here) the screen says what is going on and the window answers at once.
wait_for "initialising, step shown" "var s = document.querySelector('[data-init-step]'); return s ? s.textContent.trim() : 'none';" \
  "Checking your Claude Code sign-in and starting the analysis…" 90
started=$(date +%s%N)
js "return 'pong';" >/dev/null
took=$((($(date +%s%N) - started) / 1000000))
log "a call to the page while the project was initialised took $took ms"
((took < 2500)) || fail "the window stopped answering for $took ms while the project was initialised"
screenshot "$out_dir/04_initialising_1280x800.png"
[[ -f $project/.quorvel/config.yaml ]] || fail "the repository was not initialised"

# The agents end without writing their files: said as it is, with the retry; sign-in not blamed.
wait_for "setup failed" "var h = document.querySelector('.setup-screen__title'); return h ? h.textContent : 'none';" "We could not finish setting up your project" 120
alert=$(js "var a = document.querySelector('.setup-screen__alert p'); return a ? a.textContent : 'none';")
[[ $alert == *"the analysis agents finished without writing their files"* ]] || fail "setup failure said: $alert"
[[ $alert != *"signed in"* ]] || fail "setup failure blamed the sign-in: $alert"
[[ $(js "return Array.from(document.querySelectorAll('.setup-screen__alert button')).map(function (b) { return b.textContent.trim(); }).join('|');") == "Retry setup" ]] ||
  fail "no Retry setup on the failure"
screenshot "$out_dir/05_agents_wrote_nothing_1280x800.png"
window_size 960 600
screenshot "$out_dir/06_agents_wrote_nothing_960x600.png"
wide=$(js "return document.documentElement.scrollWidth <= window.innerWidth ? 'yes' : String(document.documentElement.scrollWidth);")
[[ $wide == yes ]] || fail "the setup screen scrolls sideways at 960x600: $wide"

# A folder inside the repository: initialising it is refused, and the screen says so in the
# backend's words (a long path among them) without scrolling sideways, and cannot be continued.
js "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'Change repository'; }).click(); return '';" >/dev/null
wait_for "back at the start screen" "$screen_js" "start" 30
open_recent nested
wait_for "nested folder refused" "var a = document.querySelector('.setup-screen__alert p'); return a && a.textContent.indexOf('quorvel could not set up this folder: Not the top folder of a git repository') === 0 ? 'yes' : 'no';" "yes" 90
[[ $(js "var b = Array.from(document.querySelectorAll('.setup-screen__continue button')); return b.length === 1 && b[0].disabled ? 'off' : 'on';") == off ]] ||
  fail "a folder that could not be initialised could be continued into"
[[ ! -e $nested/.quorvel ]] || fail "a .quorvel was made inside the repository's folder"
wide=$(js "return document.documentElement.scrollWidth <= window.innerWidth ? 'yes' : String(document.documentElement.scrollWidth);")
screenshot "$out_dir/07_inside_a_repository_960x600.png"
[[ $wide == yes ]] || fail "the refusal scrolls the setup screen sideways at 960x600: $wide"
log "passed"
