#!/usr/bin/env bash
# What the whole-product scenarios (tests/e2e/scenarios/) share: their start and end, and the page
# steps they take. Sourcing it sources window.sh and real_cli.sh too.

# shellcheck source=window.sh
source "$(dirname "${BASH_SOURCE[0]}")/window.sh"
# shellcheck source=real_cli.sh
source "$(dirname "${BASH_SOURCE[0]}")/real_cli.sh"

# The start of a scenario script, given its name and its own arguments (<path to quorvel> <output
# dir>): sets program, out_dir, work and the log name, and makes scenario_exit its EXIT trap.
scenario_begin() {
  local name=$1
  program=$(readlink -f "$2")
  out_dir=$3
  mkdir -p "$out_dir"
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-scenario.XXXXXX")
  WINDOW_LOG_NAME=${name//_/-}
  # shellcheck disable=SC2064
  trap "scenario_exit $name" EXIT
}

# The program started on $project, a repository without .quorvel/, at 1280x800 and taken through
# the setup screen: the agent CLI gate, initialising and project setup; then Continue with the tool
# consent the screen offers granted, the setup result (its title given) closed, toasts watched.
open_past_setup() {
  window_start "$program" "\"--path\",\"$project\""
  wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
  wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
  wait_for "setup settled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? 'yes' : 'no';" "yes" 180
  [[ $(js "return document.querySelector('.setup-screen__consent input').checked ? 'yes' : 'no';") == yes ]] || fail "the tool consent is not offered granted"
  js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null
  wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
  close_setup_result "$1"
  watch_toasts
}

# Waits for the only task to show in the sidebar under the title given; sets task_id.
sidebar_task() {
  wait_for "task in the sidebar" "var r = document.querySelector('nav.sidebar [data-task-id]'); if (!r) { var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return 'none'; } return r.querySelector('.task-row__title').textContent;" "$1" 60
  task_id=$(js "return document.querySelector('nav.sidebar [data-task-id]').getAttribute('data-task-id');")
  log "task $task_id"
}

# The scenario's EXIT trap: `trap 'scenario_exit <name>' EXIT`. On failure a screenshot, the toasts
# the page showed, the task's last events and the logs; then the window, the model server and every
# process of the test end (one still running fails the test), and $work goes.
scenario_exit() {
  local status=$? name=$1 f
  if ((status != 0)) && [[ -n $session ]]; then
    # In a subshell: a page that no longer answers must not end this report early.
    (screenshot "$out_dir/${name}_failure.png") 2>/dev/null || true
    log "toasts shown: $( (js "return (window.__toasts || []).join(' | ');") 2>/dev/null || true)"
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

# A builder's clone: make_project's repository at $work/project with a bare origin at
# $work/origin.git that holds main (the sync needs one to be online). Sets `project`.
project_with_origin() {
  project=$work/project
  make_project "$project"
  git init -q --bare -b main "$work/origin.git"
  git -C "$project" remote add origin "$work/origin.git"
  git -C "$project" push -q -u origin main
}
