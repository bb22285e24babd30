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
  scenario_work=$work
  WINDOW_LOG_NAME=${name//_/-}
  # shellcheck disable=SC2064
  trap "scenario_exit $name" EXIT
}

# The program started on $project, a repository without .quorvel/, at 1280x800 and taken through
# the setup screen: the agent CLI gate, initialising and project setup, whose outcome the screen's
# heading must give (the text given) once Continue is offered; then Continue with the tool consent
# the screen offers granted, and toasts watched. The builder saw the outcome on the setup screen, so
# the main screen shows no setup result on top.
open_past_setup() {
  window_start "$program" "\"--path\",\"$project\""
  past_setup "$1"
}
# The same steps on a window already started.
past_setup() {
  wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
  wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
  wait_for "setup settled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? 'yes' : 'no';" "yes" 180
  wait_for "setup outcome" "var h = document.querySelector('.setup-screen__title'); return h ? h.textContent : 'none';" "$1" 5
  [[ $(js "return document.querySelector('.setup-screen__consent input').checked ? 'yes' : 'no';") == yes ]] || fail "the tool consent is not offered granted"
  js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null
  wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
  [[ $(js "var d = document.querySelector('dialog[aria-label=\\\"Project setup result\\\"]'); return d && d.open ? 'open' : 'closed';") == closed ]] ||
    fail "the main screen shows the setup result the builder saw already"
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
  local status=$? name=$1 f b
  # A builder's window that failed to start leaves $work at its own folder.
  work=$scenario_work
  if ((${#builder_names[@]})); then
    # The window driven last may have started only partly: what it did start is kept first.
    builder_save "$current_builder"
    for b in "${builder_names[@]}"; do
      builder_use "$b"
      scenario_window_end "$status" "${name}_$b"
    done
  else
    scenario_window_end "$status" "$name"
  fi
  real_cli_stop || status=1
  if ((status != 0)); then
    for f in "${project:-$work/none}"/.quorvel/tasks/*/state.json; do
      [[ -f $f ]] || continue
      log "---- the task's last events"
      jq -c '.events[-16:][] | del(.worktree_snapshot)' "$f" >&2 || true
    done
    # What the setup's runs recorded of themselves (profile and design system).
    while IFS= read -r f; do
      log "---- ${f#"$work"/}: $(tr -d '\n' < "$f")"
    done < <(find "$work" -maxdepth 5 -path '*/.quorvel/*/status.json' 2>/dev/null)
    if [[ -f $work/model/requests.jsonl ]]; then
      log "---- model requests (turn, label, last message)"
      jq -c '[.n, .turn, .label, (.messages[-1].content | tostring | .[0:160])]' "$work/model/requests.jsonl" >&2 || true
    fi
    for f in "$work"/*.log "$work"/*/*.log; do
      [[ -f $f ]] || continue
      log "---- ${f#"$work"/} (last 40 lines)"
      tail -n 40 "$f" >&2 || true
    done
  fi
  cp "$work"/*.log "$out_dir"/ 2>/dev/null || true
  for b in "${builder_names[@]}"; do
    for f in "$work/$b"/*.log; do [[ -f $f ]] && cp "$f" "$out_dir/${b}_$(basename "$f")"; done
  done
  cp "$work/model/requests.jsonl" "$out_dir"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}

# The end of the window being driven: on failure a screenshot and the toasts it showed, then the
# window ends. scenario_window_end <exit status> <name of the screenshot>
scenario_window_end() {
  if (($1 != 0)) && [[ -n $session ]]; then
    # In a subshell: a page that no longer answers must not end this report early.
    (screenshot "$out_dir/${2}_failure.png") 2>/dev/null || true
    log "toasts shown: $( (js "return (window.__toasts || []).join(' | ');") 2>/dev/null || true)"
  fi
  window_cleanup
}

# Several builders, each with a window of their own: a builder's display, driver log and HOME live
# in $work/<builder>/. builder_start <builder> <project> starts the program there on the project and
# makes it the window the helpers drive; builder_use <builder> switches to another one.
builder_names=()
declare -A builder_session=() builder_base=() builder_driver=() builder_xvfb=()
builder_start() {
  local name=$1 top=$work
  [[ " ${builder_names[*]} " == *" $name "* ]] || builder_names+=("$name")
  [[ -z ${current_builder:-} ]] || builder_save "$current_builder"
  session="" base="" driver_pid="" xvfb_pid="" current_builder=$name
  mkdir -p "$work/$name"
  work=$top/$name
  window_start "$program" "\"--path\",\"$2\""
  work=$top
  builder_save "$name"
}
builder_save() {
  builder_session[$1]=$session builder_base[$1]=$base builder_driver[$1]=$driver_pid builder_xvfb[$1]=$xvfb_pid
}
builder_use() {
  [[ -z ${current_builder:-} ]] || builder_save "$current_builder"
  session=${builder_session[$1]:-} base=${builder_base[$1]:-} driver_pid=${builder_driver[$1]:-} xvfb_pid=${builder_xvfb[$1]:-}
  current_builder=$1
}
# Ends the builder's window (its program with it).
builder_stop() {
  builder_use "$1"
  window_cleanup
  builder_save "$1"
}
# window.sh's no_console_errors for a builder's window: builder_console_clean <builder> [ERE]
builder_console_clean() {
  local top=$work
  work=$top/$1
  no_console_errors "${2:-}" || { work=$top; return 1; }
  work=$top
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

# A builder's clone: make_project's repository at $work/project with a bare origin at
# $work/origin.git that holds main (the sync needs one to be online). Sets `project`.
project_with_origin() {
  project=$work/project
  make_project "$project"
  git init -q --bare -b main "$work/origin.git"
  git -C "$project" remote add origin "$work/origin.git"
  git -C "$project" push -q -u origin main
}
