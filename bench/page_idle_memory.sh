#!/usr/bin/env bash
# Idle memory of the window with a project of N tasks open and one task shown, side by side with a
# Chromium app window (Debian's chromium) of the same built page given the same answers, and with
# a bare web view of a static page (the floor under any page). PSS of each whole process tree and
# of the page's own process (the web process; Chromium's renderer), measured one window at a time
# after the window has been idle. Not a test. Use a Release build.
#
#   page_idle_memory.sh <path to quorvel> [tasks, default 50] [idle seconds, default 20]
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
bare_pid=""
stop_bare() { stop_pid "$bare_pid"; page_bench_stop_display2; }
page_bench_begin memory "$1" stop_bare
tasks=${2:-50}
idle=${3:-20}
anchor_check
port=$((20000 + RANDOM % 30000))
answers=$work/answers.json

# --- The program: a project with N tasks, one task shown. ---------------------------------------
page_bench_agent
page_bench_project "$work/project" "$tasks" "Measure idle memory"

# --- The same answers for Chromium: its page's commands go to the program and are recorded. ----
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
page_bench_reload
page_bench_open_task "$task_id"
sleep "$idle"
ours_lines=$(program_tree_pss_lines)
ours_total=$(program_tree_pss_kib)
ours_page=$(awk '$3 ~ /WebKitWebProces/ {s += $2} END {print s + 0}' <<<"$ours_lines")
log "program:"$'\n'"$ours_lines"
window_cleanup

# --- Chromium, alone, on a display of its own. ---------------------------------------------------
page_bench_display2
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
page_bench_bare_webview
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
