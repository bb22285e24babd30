#!/usr/bin/env bash
# Memory and backlog in the real window, with the real agent CLI against the scripted model server
# (memory_backlog.json): the scope agent remembers a convention through the memory tool and the
# designer's prompt carries it (read back from the model's request log); the scope agent proposes
# two backlog items, the builder keeps one in the page, the real CLI grooms it through the backlog
# tools, and the builder promotes it to a task whose scope agent starts.
#
#   memory_backlog.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/scenario.sh
source "$here/../lib/scenario.sh"
scenario_begin memory_backlog "$@"

real_cli_start "$here/memory_backlog.json"
project_with_origin
item=bli-remember-the-theme-1
fact="Theme names in this project are written in kebab-case, such as night-sky."

open_past_setup "We could not finish setting up your project"

create_task_in_dialog 'Add a dark mode toggle.\\nThe settings page gets a switch that flips the theme.'
sidebar_task "Add a dark mode toggle."

# The remembered convention is in the project's memory (the CLI asks for its next turn once the
# memory tool has answered).
model_wait_label "proposed" 120
grep -rqF "$fact" "$project/.quorvel/memory" || fail "the remembered fact is not in the project's memory"

# The proposals: the builder keeps the first and dismisses the second.
wait_for "proposal review" "var d = document.querySelector('dialog[aria-label=\\\"Review proposed work\\\"]'); return d && d.open ? d.querySelectorAll('.proposal-card').length + '' : 'no';" "2" 120
js "document.querySelector('dialog[aria-label=\\\"Review proposed work\\\"] [role=group][aria-label=\\\"Animate the theme change\\\"] button[aria-label=\\\"Dismiss this item\\\"]').click(); return '';" >/dev/null
wait_for "one kept" "return $(button_js 'Save 1 item') ? 'yes' : 'no';" "yes" 10
panel_shots 01_proposals
click_when_ready "Save 1 item"
# The real CLI grooms the kept item through the backlog tools; the page shows its new title.
model_wait_label "groomed" 180
wait_for "the groomed item" "return document.querySelector('[data-testid=backlog-section] button[aria-label^=\\\"Open backlog item: Keep the theme per device\\\"]') ? 'yes' : 'no';" "yes" 60
grep -q "groomingStatus: completed" "$project/.quorvel/backlog/$item.md" || fail "the item is not groomed"
grep -q "epic: Polish" "$project/.quorvel/backlog/$item.md" || fail "the groomer's fields are not on the item"
[[ $(find "$project/.quorvel/backlog" -name 'bli-animate-*' | wc -l) == 0 ]] || fail "the dismissed proposal became an item"
grep -q "Captured by scope agent during task" "$project/.quorvel/backlog/$item.md" || fail "the kept item names no provenance"

# The next stage's prompt carries the remembered convention.
model_wait_label "scope done" 60
click_when_ready "Approve Scope" 60
model_wait_label "designer started" 180
designer_saw=$(jq -c --arg fact "$fact" 'select((.system | tostring | contains("# Designer Agent")) and (.messages | tostring | contains($fact)) or (.system | tostring | contains("# Designer Agent")) and (.system | tostring | contains($fact)))' "$model_dir/requests.jsonl" | wc -l)
((designer_saw > 0)) || fail "the designer's prompt does not carry the remembered convention"

# The builder promotes the groomed item: a task from it, its scope agent started.
js "Array.from(document.querySelectorAll('[data-testid=backlog-section] button')).find(function (x) { return x.textContent === 'Backlog'; }).click(); return '';" >/dev/null
wait_for "backlog view" "return document.querySelectorAll('[data-testid=backlog-row]').length + '';" "1" 60
js "document.querySelector('[data-testid=backlog-row]').click(); return '';" >/dev/null
wait_for "inspect panel" "var p = document.querySelector('[data-testid=backlog-inspect-panel]'); return p ? (p.querySelector('input[id^=epic-]') || {}).value || '' : '';" "Polish" 20
panel_shots 02_groomed_item
click_selector '[data-testid=start-scoping-button]'
wait_for "start scoping dialog" "var d = document.querySelector('dialog[open]'); return d && d.textContent.indexOf('This creates a real task') >= 0 ? 'yes' : 'no';" "yes" 20
js "Array.from(document.querySelectorAll('dialog[open] button')).find(function (x) { return x.textContent.indexOf('Start scoping') >= 0; }).click(); return '';" >/dev/null
wait_for "the promoted task's tab" "var t = document.querySelector('[role=tab][aria-selected=true]'); return t && t.textContent.indexOf('Keep the theme per device') >= 0 ? 'yes' : 'no';" "yes" 60
grep -q "promotedTaskId" "$project/.quorvel/backlog/$item.md" || fail "the item does not name its task"
model_wait_label "second scope started" 180
panel_shots 03_promoted_task
no_error_toasts
log "passed in ${SECONDS}s"
