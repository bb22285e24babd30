#!/usr/bin/env bash
# Real-window test of a repository's first setup: the program opens a folder without .quorvel/
# given with --path; the setup screen checks the agent CLI (a fake on PATH, signed in), initialises
# the repository, which starts project setup; the fake extractors write a profile and a design
# system; the screen reports the project ready with the detected local file in the carry-over list;
# Continue saves the choices and leads on. Screenshots at 1280x800 and at the minimum size 960x600,
# where the Continue button must still be reachable.
#
#   setup_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin setup-flow "$@" project/.quorvel/project-profile/status.json project/.quorvel/design-system/status.json

setup_agent_on_path '    echo pong'

project=$work/project
make_project "$project"
printf '.env\n' >"$project/.gitignore"
printf 'API_KEY=local\n' >"$project/.env"
git -C "$project" add .gitignore
git -C "$project" -c user.name=b -c user.email=b@example.com commit -q -m ignore

window_start "$program" "\"--path\",\"$project\""
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120

# The gate passes, setup runs and settles: the profile was extracted.
wait_for "project ready" "var h = document.querySelector('.setup-screen__title'); return h ? h.textContent : 'none';" "Your project is ready" 120
wait_for "continue enabled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? b.textContent.trim() : 'no';" "Continue to quorvel" 30
[[ $(js "return document.querySelector('.assets-editor code') ? document.querySelector('.assets-editor code').textContent : 'none';") == ".env" ]] ||
  fail "the detected .env is not in the carry-over list"
[[ -f $project/.quorvel/config.yaml ]] || fail "the repository was not initialised"
screenshot "$out_dir/01_setup_1280x800.png"

# At the minimum window size the screen scrolls and Continue can still be brought into view.
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
wait_for "minimum size" "return window.innerWidth <= 960 ? 'yes' : String(window.innerWidth);" "yes" 20
js "document.querySelector('.setup-screen__continue button').scrollIntoView({block: 'center'}); return '';" >/dev/null
fits=$(js "var r = document.querySelector('.setup-screen__continue button').getBoundingClientRect(); return (r.left >= 0 && r.right <= window.innerWidth && r.top >= 0 && r.bottom <= window.innerHeight) ? 'yes' : JSON.stringify(r);")
[[ $fits == yes ]] || fail "Continue does not fit at 960x600: $fits"
wide=$(js "return document.documentElement.scrollWidth <= window.innerWidth ? 'yes' : String(document.documentElement.scrollWidth);")
[[ $wide == yes ]] || fail "the setup screen scrolls sideways at 960x600: $wide"
screenshot "$out_dir/02_setup_960x600.png"

# Continue: the choices are saved and the builder reaches the main screen.
js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
grep -q 'branch_strategy: worktree' "$project/.quorvel/config.yaml" || fail "the git settings were not saved"
grep -q -- '- .env' "$project/.quorvel/config.yaml" || fail "the carry-over files were not saved"
screenshot "$out_dir/03_main_960x600.png"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
screenshot "$out_dir/04_main_1280x800.png"
log "passed"
