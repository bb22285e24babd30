#!/usr/bin/env bash
# Real-window test of the memory tab: a project with three completed tasks and a few memory
# entries; the builder opens Memory from the sidebar, inspects an entry, edits its summary in
# place and replaces it by a successor; the store on disk shows both. Screenshots at the full
# size and at 960 x 600 are saved to the output directory.
#
#   memory_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin memory-flow "$@"

window_open_agentless_project

# Three completed tasks unlock the memory tab; four entries over three categories fill it.
for n in 1 2 3; do
  dir=$project/.quorvel/tasks/task-done-$n
  mkdir -p "$dir"
  printf '{"id":"task-done-%s","status":"completed","stage":"release","phase":0,"totalPhases":1,"createdAt":"2026-01-0%sT00:00:00Z","updatedAt":"2026-01-0%sT00:00:00Z","completedAt":"2026-01-0%sT00:00:00Z","events":[]}' "$n" "$n" "$n" "$n" >"$dir/state.json"
  printf -- '---\nquorvel:\n  id: task-done-%s\n  type: task\n  status: completed\n  stage: release\n  phase: 0\n  total_phases: 1\n  priority: normal\n---\n\n# Shipped thing %s\n' "$n" "$n" >"$dir/task.md"
done
entry() { # id category summary content importance helpful noise
  printf '{"id":"%s","category":"%s","summary":"%s","content":"%s","importance":%s,"sourceTaskId":"task-done-1","createdAt":"2026-01-02T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z","useCount":3,"archived":false,"helpfulCount":%s,"noiseCount":%s,"misleadingCount":0}\n' "$@"
}
mkdir -p "$project/.quorvel/memory"
{
  entry 01JMEMORYENTRY00000000000A convention "Tabs for indentation" "Every source file uses tabs." 0.6 1 1
  entry 01JMEMORYENTRY00000000000B decision "Store tides as text" "Simple to read back." 0.8 0 0
  entry 01JMEMORYENTRY00000000000C mistake "Forgot the time zone" "Harbour times are local." 0.9 3 0
  entry 01JMEMORYENTRY00000000000D pattern "Exports through barrels" "Named exports only." 0.45 0 0
} >"$project/.quorvel/memory/entries.jsonl"

wait_for "memory button" "return document.querySelector('button[aria-label^=\\\"Open memory\\\"]') ? 'yes' : 'no';" "yes" 30
js "document.querySelector('button[aria-label^=\\\"Open memory\\\"]').click(); return '';" >/dev/null
wait_for "memory entries" "return document.querySelectorAll('[data-testid=memory-entry-row]').length + '';" "4" 60
screenshot "$out_dir/01_memory.png"

row='[data-entry-id=\\\"01JMEMORYENTRY00000000000A\\\"]'
js "document.querySelector('$row').click(); return '';" >/dev/null
wait_for "inspect panel" "return document.querySelector('[data-testid=memory-inspect-panel]') ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/02_inspect.png"

# Typing goes through React's own value setter; leaving the field commits it. The blur comes in a
# later script, as a builder's click elsewhere would: in the same one it could reach the field
# before the page had taken in the typed text.
js "var i = document.querySelector('#mem-summary-01JMEMORYENTRY00000000000A'); i.focus(); var set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(i, 'Tabs, width four'); i.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
js "document.querySelector('#mem-summary-01JMEMORYENTRY00000000000A').blur(); return '';" >/dev/null
wait_for "summary stored" "var r = document.querySelector('$row .memory-row__summary'); return r ? r.textContent : '';" "Tabs, width four" 20
grep -q '"summary":"Tabs, width four"' "$project/.quorvel/memory/entries.jsonl" || fail "the edit is not in entries.jsonl"

js "Array.from(document.querySelectorAll('[data-testid=memory-inspect-panel] button')).find(function (b) { return b.textContent.trim() === 'Supersede'; }).click(); return '';" >/dev/null
wait_for "supersede form" "return document.querySelector('[data-testid=memory-supersede-form]') ? 'yes' : 'no';" "yes" 10
js "var s = document.querySelector('#supersede-summary-01JMEMORYENTRY00000000000A'); var set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(s, 'Four spaces for indentation'); s.dispatchEvent(new Event('input', {bubbles: true})); var c = document.querySelector('#supersede-content-01JMEMORYENTRY00000000000A'); var tset = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; tset.call(c, 'The review asked for spaces.'); c.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
screenshot "$out_dir/03_supersede.png"
js "Array.from(document.querySelectorAll('[data-testid=memory-supersede-form] button')).find(function (b) { return b.textContent.trim() === 'Create successor'; }).click(); return '';" >/dev/null
wait_for "successor selected" "var i = document.querySelector('[data-testid=memory-inspect-panel] input[id^=mem-summary-]'); return i ? i.value : '';" "Four spaces for indentation" 20
[[ $(grep -c 'Four spaces for indentation' "$project/.quorvel/memory/entries.jsonl") == 1 ]] || fail "the successor is not in entries.jsonl"
grep -q '"supersededBy"' "$project/.quorvel/memory/entries.jsonl" || fail "the original is not linked to its successor"
grep -q 'Four spaces for indentation' "$project/.quorvel/memory/project-facts.md" || fail "project-facts.md was not rendered"
wait_for "original left the list" "return document.querySelectorAll('[data-testid=memory-entry-row]').length + '';" "4" 10
screenshot "$out_dir/04_successor.png"

wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
screenshot "$out_dir/05_small.png"

errors=$(js "return (window.__toasts || []).filter(function (t) { return t.indexOf('Failed') >= 0 || t.indexOf('poisoned') >= 0; }).join(' | ');")
[[ -z $errors ]] || fail "the page showed: $errors"
no_console_errors
log "passed"
