#!/usr/bin/env bash
# Real-window test of a chat: the builder starts a chat from the New session chooser, the agent (the
# fake agent CLI on PATH, which speaks to the program's MCP server) records two insights, which show in
# the chat's side panel and name the chat; the builder creates a task from them, which opens with its
# story brief on disk and the chat marked as promoted. Screenshots of the chat, the dialog and the
# speed view's first-run card at 1280x800 and 960x600.
#
#   chat_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin chat-flow "$@"

sdk=$(cd "$here/../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm" 2>/dev/null && pwd) || fail "the MCP SDK is not installed (scripts/deps.sh)"
agent_cli_on_path <<AGENT
exec "$(command -v node)" "$here/fake_agent.mjs" "$sdk" "\$@"
AGENT
project=$work/project
make_project "$project" "$work/origin.git"

window_open_project "$program" "$project"
size() { wd POST "/session/$session/window/rect" "{\"width\":$1,\"height\":$2}" >/dev/null || true; }
wait_for "main view" "return document.querySelector('nav[aria-label=\\\"Main navigation\\\"]') ? 'yes' : 'no';" "yes" 60

# The speed view before any task is shipped: the sample behind the first-run card.
js "document.querySelector('[aria-label=\\\"Toggle Speed panel\\\"]').click(); return '';" >/dev/null
wait_for "speed first-run card" "var p = document.querySelector('[role=progressbar][aria-label=\\\"Tasks shipped toward unlocking statistics\\\"]'); return p ? p.getAttribute('aria-valuenow') : 'none';" "0" 30
screenshot "$out_dir/speed_first_run_1280x800.png"
size 960 600
screenshot "$out_dir/speed_first_run_960x600.png"
js "document.querySelector('[aria-label=\\\"Toggle Speed panel\\\"]').click(); return '';" >/dev/null
size 1280 800

# New session, then C: a chat opens and its agent starts.
js "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'New session'; }).click(); return '';" >/dev/null
wait_for "chooser" "return document.querySelector('[role=menu][aria-label=\\\"New session\\\"]') ? 'yes' : 'no';" "yes" 10
js "document.querySelector('[role=menu][aria-label=\\\"New session\\\"]').dispatchEvent(new KeyboardEvent('keydown', {key: 'c', bubbles: true})); return '';" >/dev/null
wait_for "chat live" "var v = document.querySelector('.session-view[data-session-kind=chat]'); return v && v.textContent.indexOf('Live') >= 0 ? 'yes' : 'no';" "yes" 60
chat_id=$(js "var t = document.querySelector('[role=tabpanel]'); return document.querySelector('[data-chat-id]').getAttribute('data-chat-id');")
[[ $chat_id =~ ^[0-9a-f-]{36}$ ]] || fail "no chat row: '$chat_id'"
[[ -f $project/.quorvel/chats/$chat_id.json ]] || fail "no chat record on disk"

# The agent's insights arrive in the side panel; the first one names the chat.
insights="document.querySelector('aside[aria-label=\\\"Chat insights\\\"]')"
wait_for "two insights" "var a = $insights; var n = a && a.querySelector('[aria-label\$=\\\" insights\\\"]'); return n ? n.getAttribute('aria-label') : '';" "2 insights" 60
wait_for "chat named by its first insight" "var b = document.querySelector('.session-bar__title'); return b ? b.textContent : '';" "Session tokens are kept in local storage" 20
js "$insights.querySelector('.insight__head').click(); return '';" >/dev/null
wait_for "terminal shows the agent" "return ($(terminal_text_js "$chat_id")).indexOf('fake agent: chat') >= 0 ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/chat_01_insights_1280x800.png"
size 960 600
screenshot "$out_dir/chat_01_insights_960x600.png"
size 1280 800

# Create a task from the chat: both insights are selected, a bug among them makes it a bug.
js "document.querySelector('[aria-label=\\\"Create task from this chat\\\"]').click(); return '';" >/dev/null
dialog="document.querySelector('dialog[aria-label=\\\"Create task from chat\\\"]')"
wait_for "dialog" "return $dialog ? 'yes' : 'no';" "yes" 10
wait_for "type guessed" "var r = $dialog.querySelector('[role=radio][aria-checked=true]'); return r ? r.textContent : '';" "Bug" 10
js "Array.from($dialog.querySelectorAll('button')).find(function (b) { return /Story brief preview/.test(b.textContent); }).click(); return '';" >/dev/null
screenshot "$out_dir/chat_02_create_task_1280x800.png"
size 960 600
screenshot "$out_dir/chat_02_create_task_960x600.png"
size 1280 800
js "Array.from($dialog.querySelectorAll('button')).find(function (b) { return b.textContent === 'Create'; }).click(); return '';" >/dev/null
# The setup screen left the tool consent granted, so the new task's scope agent starts without asking.
wait_for "task tab opened" "var t = document.querySelector('[role=tabpanel]'); return t ? t.getAttribute('aria-label') : '';" "Session tokens are kept in local storage" 30

task_dir=$(find "$project/.quorvel/tasks" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[[ -n $task_dir ]] || fail "no task on disk"
grep -q "## Story Brief" "$task_dir/task.md" || fail "the task has no story brief: $(head -c 400 "$task_dir/task.md")"
grep -q "Logout leaves the refresh token behind" "$task_dir/task.md" || fail "the brief lacks the bug"
task_id=$(basename "$task_dir")
for _ in $(seq 1 40); do
  grep -q "\"$task_id\"" "$project/.quorvel/chats/$chat_id.json" && break
  sleep 0.25
done
grep -q "\"$task_id\"" "$project/.quorvel/chats/$chat_id.json" || fail "the chat record does not name the task: $(cat "$project/.quorvel/chats/$chat_id.json")"
wait_for "chat marked promoted" "var r = document.querySelector('[data-chat-id] [aria-label^=\\\"Promoted to\\\"]'); return r ? r.getAttribute('aria-label') : '';" "Promoted to 1 task" 10
screenshot "$out_dir/chat_03_task_1280x800.png"

# Three shipped tasks (copies of this one, completed over the last days) unlock the speed view.
for n in 1 3 9; do
  copy=$project/.quorvel/tasks/$task_id-c$n
  cp -r "$task_dir" "$copy"
  done_at=$(date -u -d "$n days ago" +%Y-%m-%dT%H:%M:%SZ)
  begun_at=$(date -u -d "$((n + 2)) days ago" +%Y-%m-%dT%H:%M:%SZ)
  jq --arg id "$task_id-c$n" --arg d "$done_at" --arg b "$begun_at" '.id = $id | .status = "completed" | .updatedAt = $d | .createdAt = $b' \
    "$task_dir/state.json" >"$copy/state.json"
done
js "document.querySelector('[aria-label=\\\"Toggle Speed panel\\\"]').click(); return '';" >/dev/null
wait_for "speed figures" "var c = document.querySelector('[role=group][aria-label^=\\\"Total points\\\"]'); return c ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/speed_01_figures_1280x800.png"
size 960 600
screenshot "$out_dir/speed_01_figures_960x600.png"
log "passed"
