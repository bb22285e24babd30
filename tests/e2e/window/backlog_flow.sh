#!/usr/bin/env bash
# Real-window test of the backlog: a new project receives 2,000 groomed items; the builder
# captures an idea from the sidebar, a fake groomer classifies it through the program's backlog
# tools, the backlog view lists it, filters and groups (timed), inspects it and starts it as a
# task; the fake scope agent proposes an idea, which the builder keeps. Screenshots at 1600x1000
# and at 960x600.
#
#   backlog_flow.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
window_test_begin backlog-flow "$@"

# The agent CLI: a groomer run (headless, its first message names the item) goes to the fake
# groomer, every stage agent to the fake stage agent.
sdk=$(cd "$here/../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm" 2>/dev/null && pwd) || fail "the MCP SDK is not installed (scripts/deps.sh)"
agent_cli_on_path --headless-too <<AGENT
case "\$2" in
  "Groom backlog item"*) exec "$(command -v node)" "$here/fake_groomer.mjs" "$sdk" "\$@" ;;
esac
QUORVEL_FAKE_PROPOSE=1 exec "$(command -v node)" "$here/fake_agent.mjs" "$sdk" "\$@"
AGENT

project=$work/project
# With an origin, so no collaboration set-up dialog comes over the view while the test clicks.
make_project "$project" "$work/origin.git"
window_open_project "$program" "$project"
wait_for "backlog section" "return document.querySelector('[data-testid=backlog-section]') ? 'yes' : 'no';" "yes" 30
# 2,000 groomed items, written as the program writes them.
python3 - "$project/.quorvel/backlog" <<'PY'
import os, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
epics = ["Auth", "Billing", "Reports", "Onboarding", "Search"]
for i in range(1, 2001):
    labels = "".join(f"\n- l{(i * k) % 13}" for k in (1, 2))
    size = "" if i % 6 == 0 else f"\nsize: {['xs', 's', 'm', 'l', 'xl'][i % 5]}"
    with open(os.path.join(folder, f"bli-seeded-idea-{i}.md"), "w") as f:
        f.write(f"---\nid: bli-seeded-idea-{i}\nrawText: ''\ntitle: Seeded idea {i} about {epics[i % 5].lower()}\n"
                f"type: {['task', 'bug', 'improvement'][i % 3]}\nepic: {epics[i % 5]}\nmodule: mod-{i % 9}{size}\n"
                f"labels:{labels}\ngroomingStatus: completed\ncreatedAt: 2026-01-{1 + i % 28:02d}T{i % 24:02d}:{i % 60:02d}:00Z\n"
                f"---\n\nA seeded idea number {i}.\n")
PY

# Capture an idea from the sidebar.
js "document.querySelector('[data-testid=backlog-section] button[aria-label=\\\"Capture an idea\\\"]').click(); return '';" >/dev/null
wait_for "capture dialog" "var d = document.querySelector('dialog[aria-label=\\\"Capture an idea\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 20
js "var t = document.querySelector('dialog[aria-label=\\\"Capture an idea\\\"] textarea'); var set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, '  Fix login button on mobile\\\\nIt does nothing when tapped.  '); t.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
screenshot "$out_dir/01_capture.png"
js "Array.from(document.querySelectorAll('dialog[aria-label=\\\"Capture an idea\\\"] button')).find(function (x) { return x.textContent === 'Save'; }).click(); return '';" >/dev/null
# The capture's change event refreshes the list: the seeded items and the new one.
wait_for "backlog section" "var s = document.querySelector('[data-testid=backlog-section] .nav-section__count'); return s ? s.textContent : '';" "2001" 60
wait_for "the groomed item in the store" "var b = document.querySelector('[data-testid=backlog-section] button[aria-label^=\\\"Open backlog item: Fix login button on mobile It\\\"]'); return b ? 'yes' : 'no';" "yes" 60

# The backlog view.
js "Array.from(document.querySelectorAll('[data-testid=backlog-section] button')).find(function (x) { return x.textContent === 'Backlog'; }).click(); return '';" >/dev/null
# The view draws only the rows in sight: its title counts them all.
wait_for "backlog view" "var h = document.querySelector('.backlog-view__header h2'); return h ? h.textContent.replace(/[^0-9]/g, '') : '';" "2001" 60
wait_for "rows in sight" "return document.querySelectorAll('[data-testid=backlog-row]').length > 0 ? 'yes' : 'no';" "yes" 30
screenshot "$out_dir/02_view.png"

# Filtering and grouping 2,001 rows, timed in the page: from the input event to the end of the
# render it causes (React renders a discrete event's update in a microtask queued during the event,
# so a microtask queued after it runs once the table holds the new rows).
timing=$(js_async "var done = arguments[arguments.length - 1]; var i = document.querySelector('input[aria-label=\\\"Search backlog\\\"]'); var set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; var out = []; function rows() { return document.querySelectorAll('[data-testid=backlog-row]').length; } function step(act, next) { var t0 = performance.now(); act(); queueMicrotask(function () { out.push((performance.now() - t0).toFixed(1) + 'ms/' + rows() + ' rows'); setTimeout(next, 50); }); } step(function () { set.call(i, 'login'); i.dispatchEvent(new Event('input', {bubbles: true})); }, function () { step(function () { set.call(i, ''); i.dispatchEvent(new Event('input', {bubbles: true})); }, function () { step(function () { Array.from(document.querySelectorAll('[aria-label=\\\"Group by\\\"] button')).find(function (x) { return x.textContent === 'Epic'; }).click(); }, function () { done(out.join(' ')); }); }); });")
log "search 'login', search cleared, group by epic: $timing"
echo "$timing" >"$out_dir/timing.txt"
wait_for "grouped" "return document.querySelectorAll('.backlog-group__header').length > 0 ? 'yes' : 'no';" "yes" 10
screenshot "$out_dir/03_grouped.png"
js "Array.from(document.querySelectorAll('[aria-label=\\\"Group by\\\"] button')).find(function (x) { return x.textContent === 'None'; }).click(); return '';" >/dev/null

# Inspect the groomed item: its fields came from the groomer.
js "var r = Array.from(document.querySelectorAll('[data-testid=backlog-row]')).find(function (x) { return x.textContent.indexOf('Fix login button on mobile') >= 0; }); r.click(); return '';" >/dev/null
wait_for "inspect panel" "var p = document.querySelector('[data-testid=backlog-inspect-panel]'); return p ? (p.querySelector('input[id^=epic-]') || {}).value || '' : '';" "Stability" 20
screenshot "$out_dir/04_inspect.png"
wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
screenshot "$out_dir/05_inspect_960x600.png"

# Start scoping: a task is made from the item, its tab opens and the scope agent starts.
js "document.querySelector('[data-testid=start-scoping-button]').click(); return '';" >/dev/null
wait_for "new-task dialog" "var d = document.querySelector('dialog[open]'); return d && d.textContent.indexOf('This creates a real task') >= 0 ? 'yes' : 'no';" "yes" 20
screenshot "$out_dir/06_start_scoping_960x600.png"
js "Array.from(document.querySelectorAll('dialog[open] button')).find(function (x) { return x.textContent.indexOf('Start scoping') >= 0; }).click(); return '';" >/dev/null
wait_for "the task's tab" "var t = document.querySelector('[role=tab][aria-selected=true]'); return t && t.textContent.indexOf('Fix login button on mobile') >= 0 ? 'yes' : 'no';" "yes" 60
ls "$project/.quorvel/tasks" | grep -q . || fail "no task directory"
grep -q "promotedTaskId" "$project"/.quorvel/backlog/bli-fix-login-button-*.md || fail "the item does not name its task"
wd POST "/session/$session/window/rect" '{"width":1600,"height":1000}' >/dev/null

# The scope agent proposes an idea it met; the builder keeps it and it becomes an item.
wait_for "proposal review" "var d = document.querySelector('dialog[aria-label=\\\"Review proposed work\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 60
screenshot "$out_dir/07_proposal.png"
js "Array.from(document.querySelectorAll('dialog[aria-label=\\\"Review proposed work\\\"] button')).find(function (x) { return x.textContent === 'Save 1 item'; }).click(); return '';" >/dev/null
wait_for "the kept item" "return document.querySelector('[data-testid=backlog-section] button[aria-label^=\\\"Open backlog item: Remember the theme per device\\\"]') ? 'yes' : 'no';" "yes" 60
grep -q "Captured by scope agent during task" "$project"/.quorvel/backlog/bli-remember-the-theme-*.md || fail "the kept item's text names no provenance"
screenshot "$out_dir/08_task.png"
log "passed"
