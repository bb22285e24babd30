#!/usr/bin/env bash
# The git processes that opening a project starts: the program started on a set-up project with a
# few tasks, through to the main screen with its task rows and a few quiet seconds after; every git
# run in that time (through a wrapper on the builder's PATH) with its arguments and when it started
# and ended, in ms from the first. Not a test.
#
#   page_open_project_git.sh <path to quorvel> [tasks, default 20] [seconds after the rows, default 3]
set -euo pipefail
# shellcheck source=lib/page_bench.sh
source "$(dirname "$0")/lib/page_bench.sh"
page_bench_begin open-project-git "$1"
tasks=${2:-20}
quiet=${3:-3}

page_bench_agent
page_bench_project "$work/project" "$tasks" "Existing task"
window_cleanup

# From here on every git run goes through the wrapper (the program takes PATH from the login shell).
real_git=$(command -v git)
cat >"$work/bin/git" <<EOF
#!/bin/sh
start=\$(date +%s%3N)
"$real_git" "\$@"
status=\$?
printf '%s %s %s\n' "\$start" "\$(date +%s%3N)" "\$*" >>"$work/git.log"
exit \$status
EOF
chmod +x "$work/bin/git"
: >"$work/git.log"
started=$(date +%s%3N)
window_start "$program" "\"--path\",\"$work/project\""
wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
page_bench_task_row "$task_id"
shown=$(date +%s%3N)
sleep "$quiet"
count=$(wc -l <"$work/git.log")
echo "opening a project of $tasks tasks: $count git runs from the start to ${quiet}s after the task rows showed ($((shown - started)) ms after the start); load $(cut -d' ' -f1-3 /proc/loadavg)"
sort -n "$work/git.log" | awk -v t0="$started" '{ s = $1 - t0; e = $2 - t0; $1 = ""; $2 = ""; printf "  %6d-%6d ms %s\n", s, e, $0 }'
