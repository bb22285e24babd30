#!/usr/bin/env bash
# Helpers for driving the real window under Xvfb through WebKitWebDriver, sourced by the window
# tests and the page benchmarks. The caller sets `work` (a scratch directory) and calls
# window_start <program> <extra program args as a JSON array>; window_cleanup runs on exit.

xvfb_pid=""
driver_pid=""
session=""
base=""
# shellcheck source=page_screenshot.sh
source "$(dirname "${BASH_SOURCE[0]}")/page_screenshot.sh"

# Each line carries the seconds since the test began, so a slow run shows where its time went.
log() { printf '%s: [%3ds] %s\n' "${WINDOW_LOG_NAME:-window}" "$SECONDS" "$*" >&2; }
fail() {
  log "FAILED: $*"
  exit 1
}

window_cleanup() {
  if [[ -n $session ]]; then curl -s -m 20 -X DELETE "$base/session/$session" >/dev/null 2>&1 || true; fi
  if [[ -n $driver_pid ]]; then kill "$driver_pid" 2>/dev/null || true; wait "$driver_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  session="" driver_pid="" xvfb_pid=""
}

# The start of a window test run as `<script> <path to quorvel> <output dir>`: the name its log
# lines carry, `program`, `out_dir` (made), `work` (a fresh scratch folder) and window_test_exit as
# the EXIT trap. Further arguments are patterns, under $work, of files to show if the test fails.
window_test_begin() {
  WINDOW_LOG_NAME=$1
  program=$(readlink -f "$2")
  out_dir=$3
  mkdir -p "$out_dir"
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-$1.XXXXXX")
  window_failure_files=("${@:4}")
  trap window_test_exit EXIT
}

# The end of a window test. On failure a screenshot of the page (<name>_failure.png in the output
# folder), the toasts it showed (see record_toasts), and the last lines of each log in $work and of
# the files named at the start; the logs are kept in the output folder. Then the window ends and
# $work goes, and the test exits with its own status.
window_test_exit() {
  local status=$? pattern f
  if ((status != 0)) && [[ -n $session ]]; then
    screenshot "$out_dir/${WINDOW_LOG_NAME}_failure.png" 2>/dev/null || true
    log "toasts shown: $(js "return (window.__toasts || []).join(' | ');" 2>/dev/null || true)"
  fi
  window_cleanup
  if ((status != 0)); then
    for pattern in '*.log' "${window_failure_files[@]}"; do
      for f in "$work"/$pattern; do
        [[ -f $f ]] || continue
        log "---- $f (last 40 lines)"
        tail -n 40 "$f" >&2 || true
      done
    done
  fi
  cp "$work"/*.log "$out_dir"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}

# The program's environment in a test: a HOME, XDG folders and runtime folder under $work, no
# credentials or identity of the machine's own.
window_env() {
  export HOME=$work/home
  mkdir -p "$HOME"
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export SHELL=/bin/sh GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
  unset GH_TOKEN GITHUB_TOKEN GH_ENTERPRISE_TOKEN GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_COMMITTER_NAME \
    GIT_COMMITTER_EMAIL QUORVEL_CRASH_REPORT_DSN DBUS_SESSION_BUS_ADDRESS || true
  export ASAN_OPTIONS=detect_leaks=0
}

# A display of its own (Xvfb) for the window: sets xvfb_pid and DISPLAY. The server takes a free
# number itself and writes it, then a newline, once it listens. The file is emptied before the
# server starts and read only once the whole line is there: at a restart in the same work folder
# the file still holds the number of the server just stopped, and a new server slow to start
# would have left that number, or an empty one, to a window that then cannot open its display.
window_display_start() {
  local number_file=$work/display number="" written=0
  : >"$number_file"
  # WINDOW_XVFB_ARGS: more for Xvfb, such as "-fbdir <dir>" for a screenshot of the whole screen.
  # shellcheck disable=SC2086
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp ${WINDOW_XVFB_ARGS:-} 3>"$number_file" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    # `read` succeeds only on a whole line.
    if read -r number <"$number_file"; then
      written=1
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
  done
  [[ $written == 1 && $number =~ ^[0-9]+$ ]] || fail "Xvfb reported no display"
  export DISPLAY=":$number"
}

# A fresh HOME and display, then the driver, then a session that starts the program.
window_start() {
  local program=$1 extra_args=${2:-}
  for tool in Xvfb WebKitWebDriver curl base64; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  window_display_start
  window_env

  local port
  for _ in $(seq 1 10); do
    port=$((20000 + RANDOM % 30000))
    if curl -s -m 1 "http://127.0.0.1:$port/" >/dev/null 2>&1; then continue; fi
    WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
    driver_pid=$!
    base="http://127.0.0.1:$port"
    for _ in $(seq 1 100); do
      curl -s -m 2 "$base/status" >/dev/null 2>&1 && break
      kill -0 "$driver_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$driver_pid" 2>/dev/null && curl -s -m 2 "$base/status" >/dev/null 2>&1; then break; fi
    kill "$driver_pid" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
    driver_pid=""
  done
  [[ -n $driver_pid ]] || fail "WebKitWebDriver did not start"

  local args='"--automation"'
  [[ -n $extra_args ]] && args="$args,$extra_args"
  local caps="{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$program\",\"args\":[$args]}}}}"
  local reply
  reply=$(wd POST /session "$caps")
  session=$(printf '%s' "$reply" | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
  [[ -n $session ]] || fail "no session: $reply"
  log "session $session on $DISPLAY"
}

# A WebDriver call; prints the answer. A call that gets no answer says so before it fails, since a
# script run under `set -e` would otherwise end without a word at the first such call.
wd() {
  local method=$1 path=$2 body=${3:-} status=0
  if [[ -n $body ]]; then
    curl -sS -m 120 -X "$method" -H 'Content-Type: application/json' --data "$body" "$base$path" || status=$?
  else
    curl -sS -m 120 -X "$method" "$base$path" || status=$?
  fi
  ((status == 0)) || log "WebDriver $method $path: no answer (curl exit $status)"
  return "$status"
}

string_value() { sed -n 's/^{"value":"\(.*\)"}$/\1/p' | sed -e 's/\\"/"/g' -e 's/\\\\/\\/g'; }
js() { wd POST "/session/$session/execute/sync" "{\"script\":\"$1\",\"args\":[]}" | string_value; }
js_async() { wd POST "/session/$session/execute/async" "{\"script\":\"$1\",\"args\":[]}" | string_value; }

# port_from_file <file> <pid> <what>: prints the port a server started in the background (process
# <pid>) wrote to <file> once it bound one the kernel picked; fails if it stops or takes over 20 s.
port_from_file() {
  local file=$1 pid=$2 what=$3 deadline=$((SECONDS + 20))
  while [[ ! -s $file ]]; do
    ((SECONDS < deadline)) || fail "$what did not start"
    kill -0 "$pid" 2>/dev/null || fail "$what stopped"
    sleep 0.05
  done
  cat "$file"
}

# wait_for <what> <script> <text wanted> <seconds>: waits until the script (a function body that
# returns a text) returns the text wanted, or fails saying what it last returned. The page runs the
# script itself every 50 ms and answers as soon as it returns the text, so a wait ends when the
# page gets there rather than at the next of the shell's polls (one WebDriver call per 10 s at
# most). A script that acts (clicks, sends a key) may only act as often as before: it is run from
# the shell every half second.
wait_for() {
  local what=$1 script=$2 want=$3 seconds=$4 got="" slice
  local deadline=$((SECONDS + seconds))
  if [[ $script == *"click()"* || $script == *dispatchEvent* ]]; then
    while ((SECONDS < deadline)); do
      got=$(js "$script" || true)
      [[ $got == "$want" ]] && { log "ok: $what"; return 0; }
      sleep 0.5
    done
    fail "$what: expected '$want', last saw '$got'"
  fi
  local wanted=${want//\\/\\\\}
  wanted=${wanted//\"/\\\"}
  while ((SECONDS < deadline)); do
    slice=$(((deadline - SECONDS) * 1000))
    ((slice <= 10000)) || slice=10000
    got=$(wd POST "/session/$session/execute/async" "{\"script\":\"var done = arguments[arguments.length - 1], want = arguments[0], end = Date.now() + arguments[1], seen = ''; var look = function () { try { var r = (function () { $script })(); seen = typeof r === 'string' ? r : ''; } catch (e) { seen = ''; } if (seen === want || Date.now() >= end) done(seen); else setTimeout(look, 50); }; look();\",\"args\":[\"$wanted\",$slice]}" | string_value || true)
    [[ $got == "$want" ]] && { log "ok: $what"; return 0; }
    # An answer before the slice ran out is an error (the page was loading, say): not at once again.
    sleep 0.1
  done
  fail "$what: expected '$want', last saw '$got'"
}

# Clicks the sidebar row of task $1 once it is drawn, opening any collapsed group it may be under:
# after a start the task list comes a moment after the sidebar itself.
click_task_row() {
  wait_for "task $1 in the sidebar" "var r = document.querySelector('nav.sidebar [data-task-id=\\\"$1\\\"]'); if (!r) { ['Idle', 'Archive', 'Running', 'Needs you'].forEach(function (s) { var b = document.querySelector('button[aria-label=\\\"Expand ' + s + '\\\"]'); if (b) b.click(); }); return 'none'; } r.click(); return 'yes';" "yes" 60
}

# A JavaScript expression for the text a pane's pooled terminal widget holds (screen and history),
# read from the widget's buffer: the GPU renderer draws no text into the page.
terminal_text_js() {
  printf '%s' "(function (id) { var p = window.__quorvel_terminal_pool_v1__; var e = p && p.entries.get(id); if (!e) return ''; var b = e.terminal.buffer.active, out = []; for (var i = 0; i < b.length; i++) { var l = b.getLine(i); if (l) out.push(l.translateToString(true)); } return out.join(' '); })('$1')"
}

screenshot() {
  local file=$1
  # What the last change drew: two frames on (a terminal widget paints on the next frame).
  js_async "var done = arguments[arguments.length - 1]; requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(function () { done(''); }, 100); }); });" >/dev/null || true
  page_screenshot_to "$file"
  [[ $(head -c 8 "$file" | od -An -tx1 | tr -d ' \n') == "89504e470d0a1a0a" ]] || fail "screenshot $file is not a PNG"
  log "screenshot $file"
}

# window_size <width> <height>: resizes the window and waits until the page has the new width.
window_size() {
  wd POST "/session/$session/window/rect" "{\"width\":$1,\"height\":$2}" >/dev/null
  wait_for "window ${1}x$2" "return window.innerWidth <= $1 ? 'yes' : String(window.innerWidth);" "yes" 20
}

# The program the driver started and every process below it (the web and network processes).
program_tree_pids() {
  local root
  root=$(pgrep -P "$driver_pid" | head -n 1)
  [[ -n $root ]] || return 0
  local queue=("$root") pid
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$pid"
    while read -r child; do [[ -n $child ]] && queue+=("$child"); done < <(pgrep -P "$pid" || true)
  done
}

# PSS in KiB summed over the program's process tree.
program_tree_pss_kib() {
  local total=0 pid pss
  for pid in $(program_tree_pids); do
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${pss:-0}))
  done
  echo "$total"
}

# One line per process of the program's tree: pid, PSS in KiB, command name.
program_tree_pss_lines() {
  local pid
  for pid in $(program_tree_pids); do
    printf '%s %s %s\n' "$pid" "$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)" "$(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

# A git repository with one commit holding a README on "main"; with a second folder, a bare origin
# there that holds main too, as a builder's clone has (the sync needs one to be online).
make_project() {
  local dir=$1 origin=${2:-}
  mkdir -p "$dir"
  git -C "$dir" init -q -b main
  printf '# Project\n' >"$dir/README.md"
  git -C "$dir" add README.md
  git -C "$dir" -c user.name=b -c user.email=b@example.com commit -q -m init
  if [[ -n $origin ]]; then
    git init -q --bare -b main "$origin"
    git -C "$dir" remote add origin "$origin"
    git -C "$dir" push -q -u origin main
  fi
}

# The agent CLI a window test puts on PATH as $work/bin/claude, for a builder with a git identity.
# It answers the version check and the sign-in probe (signed in) and ends every other headless run
# at once, so project setup settles with nothing extracted; the shell script read from stdin runs
# for the rest, the stage agents. With --headless-too the other headless runs go to it as well.
agent_cli_on_path() {
  mkdir -p "$work/bin" "$work/home"
  {
    printf '#!/bin/sh\n'
    printf 'case "$1" in --version) echo "2.1.120 (fake)"; exit 0 ;; esac\n'
    printf 'if [ "$1" = -p ] && [ "$2" = ping ]; then echo pong; exit 0; fi\n'
    [[ ${1:-} == --headless-too ]] || printf 'if [ "$1" = -p ]; then exit 0; fi\n'
    cat
  } >"$work/bin/claude"
  chmod +x "$work/bin/claude"
  export PATH="$work/bin:$PATH"
  # The program takes PATH from the builder's login shell, which reads the profile of the HOME
  # window_start sets up.
  printf 'export PATH="%s:$PATH"\n' "$work/bin" >"$work/home/.profile"
  git config --file "$work/home/.gitconfig" user.name "Test Builder"
  git config --file "$work/home/.gitconfig" user.email "builder@example.com"
}

# The agent CLI for a first setup, put on PATH as $work/bin/claude: it answers the version check,
# its extractors write a project profile and a design system, every other headless run ends at
# once and an interactive one waits. <ping> is the shell text run for the sign-in probe (it answers
# "pong" when signed in).
setup_agent_on_path() {
  local ping=$1
  mkdir -p "$work/bin" "$work/home"
  cat >"$work/bin/claude" <<AGENT
#!/bin/sh
case "\$1" in
  --version) echo "2.1.120 (fake)"; exit 0 ;;
esac
[ "\$1" = -p ] || exec sleep 600
case "\$2" in
  ping)
$ping ;;
  *"project profile"*)
    mkdir -p .quorvel/project-profile
    printf -- '---\nquorvel:\n  version: 1\n  source: extracted\n---\n\n# Project Profile\n\n## Stack\n- Language: TypeScript\n- Tests: vitest\n\n## Conventions\n- kebab-case files\n\n## Key Dependencies\n- \`react\`: the page\n' >.quorvel/project.md ;;
  *"design system"*)
    printf '# Design System\n\n## Overview\nA calm slate palette.\n\n## Colors\n- slate-900\n' >.quorvel/design-system/design-system.md ;;
esac
exit 0
AGENT
  chmod +x "$work/bin/claude"
  # The program takes PATH from the builder's login shell.
  printf 'export PATH="%s:$PATH"\n' "$work/bin" >"$work/home/.profile"
}

# Starts the program on <project>, a repository without .quorvel/, at 1280x800 and takes it through
# the setup screen as a builder would: the screen waits for the agent CLI (agent_cli_on_path),
# initialises the repository and runs project setup; once that has settled, Continue, with the
# tool consent left granted so no agent start asks again, leads to the main screen. A third
# argument is JavaScript run on the settled setup screen before Continue (the builder's choices).
window_open_project() {
  local program=$1 project=$2 choices=${3:-}
  window_start "$program" "\"--path\",\"$project\""
  wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null || true
  wait_for "page ready" "return document.documentElement.dataset.ready || '';" "1" 120
  wait_for "setup settled" "var b = document.querySelector('.setup-screen__continue button'); return b && !b.disabled ? 'yes' : 'no';" "yes" 120
  [[ $(js "return document.querySelector('.setup-screen__consent input').checked ? 'yes' : 'no';") == yes ]] ||
    fail "the setup screen does not offer the tool consent granted"
  [[ -z $choices ]] || js "$choices return '';" >/dev/null
  js "document.querySelector('.setup-screen__continue button').click(); return '';" >/dev/null
  wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
}

# From here on every toast the page shows is kept in window.__toasts (window_test_exit shows them).
record_toasts() {
  js "window.__toasts = []; new MutationObserver(function () { document.querySelectorAll('.toast__message').forEach(function (t) { if (window.__toasts.indexOf(t.textContent) < 0) window.__toasts.push(t.textContent); }); }).observe(document.body, {childList: true, subtree: true}); return '';" >/dev/null
}

# For screens beside a stage agent that only has to run: a fresh project with an origin
# ($work/project, set as `project`), opened through the setup screen with an agent CLI whose stage
# agents print <line> and wait, toasts recorded.
window_open_project_with_waiting_agent() {
  agent_cli_on_path <<AGENT
echo "$1"
exec sleep 600
AGENT
  project=$work/project
  make_project "$project" "$work/origin.git"
  window_open_project "$program" "$project"
  record_toasts
}

# For screens that run no agent: a fresh project with an origin ($work/project, set as `project`),
# opened through the setup screen with an agent CLI that starts nothing, toasts recorded.
window_open_agentless_project() {
  agent_cli_on_path <<'AGENT'
exit 0
AGENT
  project=$work/project
  make_project "$project" "$work/origin.git"
  window_open_project "$program" "$project"
  record_toasts
}

# Fails on any error the page logged to its console, except lines matching the extended regular
# expression given (errors the test causes on purpose).
no_console_errors() {
  local expected=${1:-} errors
  errors=$(grep -E "CONSOLE ([A-Z]+ )?ERROR" "$work/driver.log" || true)
  [[ -z $expected || -z $errors ]] || errors=$(grep -v -E "$expected" <<<"$errors" || true)
  [[ -z $errors ]] || { printf '%s\n' "$errors" >&2; fail "the page logged console errors"; }
}

# Calls a backend command as the page does; prints its JSON answer, or "failed:<error>".
# backend_call <command> <arguments as a JavaScript object literal>
backend_call() {
  js_async "var done = arguments[arguments.length - 1]; window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: '$1', args: $2})).then(function (r) { done(typeof r === 'string' ? r : JSON.stringify(r)); }, function (e) { done('failed:' + String(e && e.message || e)); });"
}

# Opens an idle task's tab from the sidebar and starts its scope agent with the panel's button.
# start_scoping_from_sidebar <task id>
start_scoping_from_sidebar() {
  local row="document.querySelector('[data-task-id=\\\"$1\\\"]')"
  wait_for "task row" "var b = document.querySelector('button[aria-label=\\\"Expand Idle\\\"]'); if (b) b.click(); return $row ? 'yes' : 'no';" "yes" 30
  js "$row.click(); return '';" >/dev/null
  local start_button="Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.indexOf('Start Scoping') >= 0; })"
  wait_for "start button" "return $start_button ? 'yes' : 'no';" "yes" 30
  js "$start_button.click(); return '';" >/dev/null
}

# Creates an idle task through the backend; prints its id. create_task_via_backend <title> <context>
create_task_via_backend() {
  local reply id
  reply=$(backend_call create_task "{title: '$1', taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: '$2', images: null, baseBranchOverride: null}")
  id=$(printf '%s' "$reply" | jq -r '.id // empty' 2>/dev/null || true)
  [[ -n $id ]] || fail "creating the task '$1': $reply"
  printf '%s' "$id"
}

# Backend commands without a window, for a test's fixture before the window starts: the program's
# own command table behind a headless shell (the host built beside the program), in this test's
# environment. Reads one call a line on stdin as `<command> <arguments as JSON>`, each answered
# before the next is sent; fails on the first refused call; prints each answer's result as a line
# of JSON. Much quicker than the same calls through the page, which redraws after each.
#   backend_without_window <<'CALLS'
#   open_project {"path": "/some/repo"}
#   CALLS
backend_without_window() {
  local host cmd args reply id=0 to from pid
  host=$(dirname "$program")/sync_e2e_host
  [[ -x $host ]] || fail "no headless host beside the program ($host)"
  window_env
  coproc BACKEND_HOST { "$host" 2>>"$work/backend-host.log"; }
  # Kept apart: bash forgets the coprocess's names once it has ended.
  exec {to}>&"${BACKEND_HOST[1]}" {from}<&"${BACKEND_HOST[0]}"
  pid=$BACKEND_HOST_PID
  while read -r cmd args; do
    [[ -n $cmd ]] || continue
    id=$((id + 1))
    printf '{"id":%d,"cmd":"%s","args":%s}\n' "$id" "$cmd" "${args:-{\}}" >&"$to"
    # Answers are {"error"?,"id","ok","result"?} (keys sorted); events come between them.
    while :; do
      read -r reply <&"$from" || fail "the headless host ended before answering $cmd"
      if [[ $reply == *"\"id\":$id,\"ok\":true,\"result\":"* ]]; then
        reply=${reply#*\"result\":}
        printf '%s\n' "${reply%\}}"
        break
      fi
      [[ $reply != *"\"id\":$id,\"ok\":false"* ]] || fail "$cmd: $(jq -r .error <<<"$reply")"
    done
  done
  # Its input closed, the host runs the program's exit steps; what it says meanwhile is not read.
  exec {to}>&- {BACKEND_HOST[1]}>&-
  cat <&"$from" >/dev/null
  exec {from}<&-
  wait "$pid" || fail "the headless host failed on exit"
}
