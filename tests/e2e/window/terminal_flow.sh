#!/usr/bin/env bash
# Real-window test of an agent's terminal: a fake agent CLI started from the scope panel's button
# prints into the task's terminal, answers what the builder types into it, and keeps printing while
# the builder looks at another tab; back on the task, the same widget shows every line exactly once.
# Then a burst far larger than one delivery to the page: what the widget holds afterwards is the
# burst's last lines exactly as the agent wrote them, in order, none missing.
#
#   terminal_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin terminal-flow "$@"

# The fake agent: greets (with characters of two, three and four bytes), echoes one line the
# builder types, then counts until told to stop by the file the test writes, then prints a burst
# of numbered, coloured lines when told to, and waits.
burst_lines=30000
agent_cli_on_path <<AGENT
printf '\033[32mfake agent ready\033[0m: type something\n'
echo "tide café ✓ 🌊 end"
read -r line
echo "agent heard: \$line"
i=0
while [ ! -f "$work/stop" ]; do
  i=\$((i + 1))
  echo "tick-\$i-end"
  echo "\$i" >"$work/ticks"
  sleep 0.2
done
echo "ticks done at \$i"
while [ ! -f "$work/burst" ]; do sleep 0.1; done
awk 'BEGIN { for (i = 1; i <= $burst_lines; i++) printf "\033[3%dm%06d\033[0m burst payload %d\n", i % 8, i, i * 7 }'
echo "burst done"
exec sleep 600
AGENT

project=$work/project
make_project "$project"
window_open_project "$program" "$project"
task_id=$(create_task_via_backend "Watch the agent" "Terminal")
start_scoping_from_sidebar "$task_id"

# Wait for the agent's first line, or for the start's failure.
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  state=$(js "if ($(terminal_text_js "$task_id").indexOf('fake agent ready') >= 0) return 'ready'; var e = document.querySelector('.card--error[role=alert]'); return e ? 'error:' + e.textContent : 'waiting';")
  [[ $state == waiting ]] || break
  sleep 0.5
done
[[ $state != error:* ]] || fail "the agent did not start: ${state#error:}"
[[ $state == ready ]] || fail "no agent output in the terminal (last: $state)"
log "ok: agent output in the terminal"
# The window sends the output as one character per byte; the page must put the characters back.
wait_for "characters of several bytes" "return $(terminal_text_js "$task_id").indexOf('tide café ✓ 🌊 end') >= 0 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/01_agent_ready.png"

# Keystrokes typed into the widget reach the agent.
js "window.__quorvel_terminal_pool_v1__.entries.get('$task_id').terminal.input('hello from the builder\\\\r'); return '';" >/dev/null
wait_for "the agent heard the builder" "return $(terminal_text_js "$task_id").indexOf('agent heard: hello from the builder') >= 0 ? 'yes' : 'no';" "yes" 30
wait_for "ticks" "return $(terminal_text_js "$task_id").indexOf('tick-3-end') >= 0 ? 'yes' : 'no';" "yes" 30

# Another tab in front: the task's widget is parked, output goes on.
widget_mark="var e = window.__quorvel_terminal_pool_v1__.entries.get('$task_id'); if (!e.terminal.__mark) e.terminal.__mark = Math.random().toString(36).slice(2); return e.terminal.__mark;"
mark=$(js "$widget_mark")
js "document.querySelector('[role=tab][aria-selected=true] .tab__close').click(); return '';" >/dev/null
wait_for "task tab closed" "return document.querySelectorAll('[role=tab]').length + '';" "0" 10
wait_for "widget parked" "var e = window.__quorvel_terminal_pool_v1__.entries.get('$task_id'); return e && !e.attached && e.host.parentElement && e.host.parentElement.hasAttribute('data-quorvel-terminal-pool-anchor') ? 'yes' : 'no';" "yes" 10
hidden_from=$(js "var m = $(terminal_text_js "$task_id").match(/tick-(\\\\d+)-end/g); return m ? m[m.length - 1] : '';")
# Ten more lines go out while the widget is parked.
parked_at=${hidden_from//[!0-9]/}
deadline=$((SECONDS + 30))
until (($(cat "$work/ticks") >= ${parked_at:-0} + 10)); do
  ((SECONDS < deadline)) || fail "the agent printed nothing while its widget was parked"
  sleep 0.2
done
touch "$work/stop"
js "document.querySelector('nav.sidebar [data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
wait_for "back on the task" "return document.querySelector('.stage-panel') ? 'yes' : 'no';" "yes" 20
wait_for "ticks done" "return $(terminal_text_js "$task_id").indexOf('ticks done') >= 0 ? 'yes' : 'no';" "yes" 30
[[ $(js "$widget_mark") == "$mark" ]] || fail "the task's terminal widget was rebuilt instead of reused"
counts=$(js "var t = $(terminal_text_js "$task_id"); var m = t.match(/tick-\\\\d+-end/g) || []; var seen = {}, twice = [], missing = []; m.forEach(function (x) { if (seen[x]) twice.push(x); seen[x] = 1; }); var last = +(t.match(/ticks done at (\\\\d+)/) || [0, 0])[1]; for (var i = 1; i <= last; i++) if (!seen['tick-' + i + '-end']) missing.push(i); return 'last=' + last + ' twice=' + twice.join(',') + ' missing=' + missing.join(',');")
log "parked from $hidden_from; $counts"
[[ $counts == *" twice= missing=" ]] || fail "lines shown twice or lost: $counts"
screenshot "$out_dir/02_back_on_the_task.png"

# The burst (about 1 MB): the widget holds its last lines (its history and screen), each exactly as
# written, in order, the last one last. Any lost, repeated or reordered piece of output breaks the run.
touch "$work/burst"
wait_for "burst done" "return $(terminal_text_js "$task_id").indexOf('burst done') >= 0 ? 'yes' : 'no';" "yes" 120
burst=$(js "var e = window.__quorvel_terminal_pool_v1__.entries.get('$task_id'); var b = e.terminal.buffer.active, nums = [], bad = 0, gaps = 0; for (var i = 0; i < b.length; i++) { var l = b.getLine(i); var m = l && /^(\\\\d{6}) burst payload (\\\\d+)\$/.exec(l.translateToString(true)); if (!m) continue; if (+m[2] !== +m[1] * 7) bad++; if (nums.length && +m[1] !== nums[nums.length - 1] + 1) gaps++; nums.push(+m[1]); } return 'kept=' + (nums.length >= e.terminal.options.scrollback ? 'all' : nums.length) + ' last=' + nums[nums.length - 1] + ' gaps=' + gaps + ' bad=' + bad;")
log "burst of $burst_lines lines: $burst"
[[ $burst == "kept=all last=$burst_lines gaps=0 bad=0" ]] || fail "the widget does not hold the burst as written: $burst"

no_console_errors
log "passed"
