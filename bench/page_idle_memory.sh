#!/usr/bin/env bash
# Idle memory of the window with a project of N tasks open and one task shown, side by side with a
# Chromium app window (Debian's chromium) of the same built page given the same answers, and with
# a bare web view of a static page (the floor under any page). PSS of each whole process tree and
# of the page's own process (the web process; Chromium's renderer), measured one window at a time
# after the window has been idle. Not a test. Use a Release build.
#
#   page_idle_memory.sh <path to quorvel> [tasks, default 50] [idle seconds, default 20]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(readlink -f "$1")
tasks=${2:-50}
idle=${3:-20}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-mem.XXXXXX")
WINDOW_LOG_NAME=memory
# shellcheck source=../tests/e2e/lib/window.sh
source "$here/../tests/e2e/lib/window.sh"
# shellcheck source=lib/anchor.sh
source "$here/lib/anchor.sh"
bare_pid=""
xvfb2_pid=""
cleanup() {
  anchor_cleanup
  stop_pid "$bare_pid"
  stop_pid "$xvfb2_pid"
  window_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
anchor_check
port=$((20000 + RANDOM % 30000))
answers=$work/answers.json

# --- The program: a project with N tasks, one task shown. ---------------------------------------
project=$work/project
make_project "$project"
window_start "$program" "\"--path\",\"$project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
setup=$(create_tasks_js "$project" "$tasks" "Measure idle memory")
task_id=$(js_async "$setup")
[[ $task_id != failed:* && -n $task_id ]] || fail "setting up the project: $task_id"
log "$tasks tasks; the one shown: $task_id"

# --- The same answers for Chromium: its page's commands go to the program and are recorded. ----
js "location.reload(); return '';" >/dev/null
wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 60
anchor_serve "$port" "$answers" record
chromium_start "http://127.0.0.1:$port/?open=$task_id"
for _ in $(seq 1 600); do [[ -f $answers.opened ]] && break; sleep 0.2; done
[[ -f $answers.opened ]] || fail "Chromium did not show the task while recording (see $work/chromium.log)"
sleep 3
chromium_stop
anchor_stop_server
rm -f "$answers.opened"
log "recorded $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["exact"]))' "$answers") answers"

# --- The program, alone: reloaded, the task shown, idle. ----------------------------------------
js "location.reload(); return '';" >/dev/null
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 60
wait_for "task row" "var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return document.querySelector('[data-task-id=\\\"$task_id\\\"]') ? 'yes' : 'no';" "yes" 60
js "document.querySelector('[data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
sleep "$idle"
ours_lines=$(program_tree_pss_lines)
ours_total=$(program_tree_pss_kib)
ours_page=$(awk '$3 ~ /WebKitWebProces/ {s += $2} END {print s + 0}' <<<"$ours_lines")
log "program:"$'\n'"$ours_lines"
window_cleanup

# --- Chromium, alone, on a display of its own. ---------------------------------------------------
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display2" 2>/dev/null &
xvfb2_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display2 ]] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' <"$work/display2")"
anchor_serve "$port" "$answers"
chromium_start "http://127.0.0.1:$port/?open=$task_id"
for _ in $(seq 1 600); do [[ -f $answers.opened ]] && break; sleep 0.2; done
[[ -f $answers.opened ]] || fail "Chromium did not show the task (see $work/chromium.log)"
sleep "$idle"
chromium_pids=$(tree_pids "$chromium_pid" | tr '\n' ' ')
# shellcheck disable=SC2086
chromium_total=$(pss_kib $chromium_pids)
chromium_page=$(pss_kib "$(chromium_renderer_pid)")
log "chromium: $(wc -w <<<"$chromium_pids") processes"
anchor_cleanup

# --- The floor: a bare web view of a static page, with the program's settings and with defaults. -
cc -O2 -o "$work/bare_webview" "$here/lib/bare_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
printf '<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head><body style="background:#0c0c0f;color:#fafaf9;font-family:sans-serif"><h1>quorvel</h1><p>A static page.</p></body></html>\n' >"$work/static.html"
floor() {
  "$work/bare_webview" "$@" "$work/static.html" >/dev/null 2>&1 &
  bare_pid=$!
  sleep "$idle"
  local pids
  pids=$(tree_pids "$bare_pid" | tr '\n' ' ')
  # shellcheck disable=SC2086
  pss_kib $pids
  kill "$bare_pid" 2>/dev/null || true
  wait "$bare_pid" 2>/dev/null || true
  bare_pid=""
}
floor_ours=$(floor)
floor_defaults=$(floor --defaults)

mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "idle memory, $tasks tasks, one shown, PSS after $idle s idle:"
echo "  program:  whole tree $(mib "$ours_total"), web process $(mib "$ours_page")"
echo "  chromium: whole tree $(mib "$chromium_total"), renderer $(mib "$chromium_page")"
echo "  ratio (program / chromium): whole tree $(ratio "$ours_total" "$chromium_total"), page $(ratio "$ours_page" "$chromium_page")"
echo "  bare web view, static page: program's settings $(mib "$floor_ours"), engine defaults $(mib "$floor_defaults")"
