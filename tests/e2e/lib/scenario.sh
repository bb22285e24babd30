#!/usr/bin/env bash
# Page steps shared by the whole-product scenarios (tests/e2e/scenarios/), sourced after window.sh
# and real_cli.sh. The caller sets `work`, `out_dir` and, once it has one, `project`.

# The scenario's EXIT trap: `trap 'scenario_exit <name>' EXIT`. On failure a screenshot, the toasts
# the page showed, the task's last events and the logs; then the window, the model server and every
# process of the test end (one still running fails the test), and $work goes.
scenario_exit() {
  local status=$? name=$1 f
  if ((status != 0)) && [[ -n $session ]]; then
    screenshot "$out_dir/${name}_failure.png" 2>/dev/null || true
    log "toasts shown: $(js "return (window.__toasts || []).join(' | ');" 2>/dev/null || true)"
  fi
  window_cleanup
  real_cli_stop || status=1
  if ((status != 0)); then
    for f in "${project:-$work/none}"/.quorvel/tasks/*/state.json; do
      [[ -f $f ]] || continue
      log "---- the task's last events"
      jq -c '.events[-16:][] | del(.worktree_snapshot)' "$f" >&2 || true
    done
    if [[ -f $work/model/requests.jsonl ]]; then
      log "---- model requests (turn, label, last message)"
      jq -c '[.n, .turn, .label, (.messages[-1].content | tostring | .[0:160])]' "$work/model/requests.jsonl" >&2 || true
    fi
    for f in "$work"/*.log; do
      [[ -f $f ]] || continue
      log "---- $(basename "$f") (last 40 lines)"
      tail -n 40 "$f" >&2 || true
    done
  fi
  cp "$work"/*.log "$out_dir"/ 2>/dev/null || true
  cp "$work/model/requests.jsonl" "$out_dir"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}

# Every toast the page shows from here on is kept in window.__toasts as "<variant>: <message>".
watch_toasts() {
  js "window.__toasts = []; new MutationObserver(function () { document.querySelectorAll('.toast__message').forEach(function (t) { var s = (t.parentElement.getAttribute('data-variant') || 'info') + ': ' + t.textContent; if (window.__toasts.indexOf(s) < 0) window.__toasts.push(s); }); }).observe(document.body, {childList: true, subtree: true}); return '';" >/dev/null
}
no_error_toasts() {
  local errors
  errors=$(js "return (window.__toasts || []).filter(function (t) { return t.indexOf('error: ') === 0; }).join(' | ');")
  [[ -z $errors ]] || fail "the page showed: $errors"
}
# no_console_errors [pattern of the errors the scenario causes on purpose]
no_console_errors() {
  local errors
  errors=$(grep -E "CONSOLE ([A-Z]+ )?ERROR" "$work/driver.log" | grep -vE "${1:-^$}" || true)
  [[ -z $errors ]] || { printf '%s\n' "$errors" >&2; fail "the page logged console errors"; }
}

button_js() { printf "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.trim() === '%s' && !b.disabled; })" "$1"; }
click_when_ready() {
  wait_for "button '$1'" "return $(button_js "$1") ? 'yes' : 'no';" "yes" "${2:-30}"
  js "$(button_js "$1").click(); return '';" >/dev/null
}
click_selector() { js "document.querySelector('$1').click(); return '';" >/dev/null; }
text_in_js() { printf "var e = document.querySelector('%s'); return e && e.textContent.indexOf('%s') >= 0 ? 'yes' : 'no';" "$1" "$2"; }
active_stage_js="var t = document.querySelector('.stage-tab[data-state=active]'); return t ? t.getAttribute('data-stage') : 'none';"

# A panel at the two window sizes a builder is likely to use.
panel_shots() {
  local name=$1
  wd POST "/session/$session/window/rect" '{"width":960,"height":600}' >/dev/null
  screenshot "$out_dir/${name}_960.png"
  wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
  screenshot "$out_dir/${name}_1280.png"
}

# New session -> Task, the description typed (through React's own value setter so the dialog sees
# it; a JavaScript string literal's content), Create.
create_task_in_dialog() {
  js "Array.from(document.querySelectorAll('button')).find(function (x) { return x.textContent.indexOf('New session') >= 0; }).click(); return '';" >/dev/null
  wait_for "session chooser" "return document.querySelector('[role=menu][aria-label=\\\"New session\\\"]') ? 'yes' : 'no';" "yes" 10
  js "document.querySelector('[role=menu][aria-label=\\\"New session\\\"] [role=menuitem]').click(); return '';" >/dev/null
  wait_for "new-task dialog" "var d = document.querySelector('dialog[aria-label=\\\"Create task\\\"]'); return d && d.open ? 'yes' : 'no';" "yes" 20
  js "var t = document.querySelector('#new-task-text'); var set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, '$1'); t.dispatchEvent(new Event('input', {bubbles: true})); return '';" >/dev/null
  js "Array.from(document.querySelectorAll('dialog button')).find(function (x) { return x.textContent.trim() === 'Create'; }).click(); return '';" >/dev/null
}

# The setup result the main screen shows once after project setup settled: its title must be the
# one given; the builder closes it with "Got it".
close_setup_result() {
  wait_for "setup result" "var d = document.querySelector('dialog[aria-label=\\\"Project setup result\\\"]'); return d && d.open ? d.querySelector('h2').textContent : 'none';" "$1" 60
  js "Array.from(document.querySelectorAll('dialog[aria-label=\\\"Project setup result\\\"] button')).find(function (b) { return b.textContent.trim() === 'Got it'; }).click(); return '';" >/dev/null
  wait_for "setup result closed" "var d = document.querySelector('dialog[aria-label=\\\"Project setup result\\\"]'); return d && d.open ? 'open' : 'closed';" "closed" 10
}

# After the program was killed: the driver's session is ended and a new one starts the program
# again with the same arguments (a JSON array's items).
session_again() {
  local program=$1 extra_args=${2:-} reply args='"--automation"'
  curl -s -m 20 -X DELETE "$base/session/$session" >/dev/null 2>&1 || true
  [[ -n $extra_args ]] && args="$args,$extra_args"
  reply=$(wd POST /session "{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$program\",\"args\":[$args]}}}}")
  session=$(printf '%s' "$reply" | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
  [[ -n $session ]] || fail "no new session: $reply"
  log "session $session"
}

# A builder's clone: make_project's repository at $work/project with a bare origin at
# $work/origin.git that holds main (the sync needs one to be online). Sets `project`.
project_with_origin() {
  project=$work/project
  make_project "$project"
  git init -q --bare -b main "$work/origin.git"
  git -C "$project" remote add origin "$work/origin.git"
  git -C "$project" push -q -u origin main
}
