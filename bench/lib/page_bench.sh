# The opening every page benchmark shares, sourced first by bench/page_*.sh:
#
#   source "$(dirname "$0")/lib/page_bench.sh"
#   page_bench_begin <log name> <path to quorvel> [cleanup function]
#
# sets `here` (bench/), `program`, `work` (a fresh scratch folder), sources the window helpers and
# the Chromium anchor's, and ends the anchor, the window and $work on exit (after the benchmark's
# own cleanup function, when it names one). Then, typically:
#
#   page_bench_agent "<shell script>"          # what a stage agent of the fake agent CLI runs
#   page_bench_project "$work/project" 1 "Title"   # sets task_id

page_bench_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

page_bench_begin() {
  WINDOW_LOG_NAME=$1
  program=$(readlink -f "$2")
  page_bench_cleanup_hook=${3:-}
  here=$(cd "$page_bench_lib/.." && pwd)
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-$1.XXXXXX")
  # shellcheck source=../../tests/e2e/lib/window.sh
  source "$here/../tests/e2e/lib/window.sh"
  # shellcheck source=anchor.sh
  source "$page_bench_lib/anchor.sh"
  trap page_bench_exit EXIT
}

page_bench_exit() {
  local status=$?
  [[ -z $page_bench_cleanup_hook ]] || "$page_bench_cleanup_hook" || true
  anchor_cleanup
  window_cleanup
  rm -rf "$work"
  exit "$status"
}

# The agent CLI on the builder's PATH (signed in, project setup's runs end at once) with a git
# identity; a stage agent runs the shell script given (none: it waits). Call before the window
# starts.
page_bench_agent() {
  printf '%s\n' "${1:-exec sleep 600}" | agent_cli_on_path
}

# A JavaScript prelude for js_async scripts: `done` answers, `call(command, args)` calls the
# backend as the page does and resolves to its JSON text.
page_bench_call_js="var done = arguments[arguments.length - 1]; var ipc = window.webkit.messageHandlers.ipc; var call = function (c, a) { return ipc.postMessage(JSON.stringify({cmd: c, args: a})); };"

# create_tasks_js <count> <title>: a js_async script creating <count> idle tasks titled
# "<title> <n>" through the page's bridge; it answers the first one's id (or "failed:<reason>").
create_tasks_js() {
  local count=$1 title=$2
  printf '%s' "$page_bench_call_js var first = null; var make = function (i) { if (i >= $count) return Promise.resolve(first); return call('create_task', {title: '$title ' + i, taskType: 'task', priority: null, source: null, sourceSystem: null, sourceId: null, sourceUrl: null, initialContext: '$title', images: null, baseBranchOverride: null}).then(function (r) { if (!first) first = JSON.parse(r).id; return make(i + 1); }); }; make(0).then(function (id) { done(id); }, function (e) { done('failed:' + String(e && e.message || e)); });"
}

# page_bench_project <project dir> <tasks> <title>: a new repository with an origin (so nothing
# offers to set up collaboration) opened in the program's window through the setup screen, then <tasks> tasks made in it and the page reloaded
# so it starts from the backend's records. Sets task_id to the first task's id. (Not in a command
# substitution: the window it starts must outlive it.)
page_bench_project() {
  local project=$1 count=$2 title=$3
  make_project "$project" "$project.origin.git"
  window_open_project "$program" "$project"
  # Scripts that wait on the backend may take a while in a debug build.
  wd POST "/session/$session/timeouts" '{"script":300000}' >/dev/null
  task_id=$(js_async "$(create_tasks_js "$count" "$title")")
  [[ $task_id != failed:* && -n $task_id ]] || fail "making $count tasks: $task_id"
  log "$count tasks; the first: $task_id"
  page_bench_reload
}

# page_bench_filler_tasks <count>: <count> more idle tasks in $work/project, written as files,
# copies of task $task_id under ids and titles of their own (as a clone of a busy project would
# bring them), which is far quicker than creating them one by one.
page_bench_filler_tasks() {
  python3 - "$work/project/.quorvel/tasks" "$task_id" "$1" <<'PY'
import os, re, sys
tasks, model, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = {name: open(os.path.join(tasks, model, name)).read() for name in ("task.md", "state.json")}
for n in range(count):
    new_id = "task-filler-task-%012x" % n
    os.makedirs(os.path.join(tasks, new_id))
    for name, text in files.items():
        text = text.replace(model, new_id)
        if name == "task.md":
            text = re.sub(r"^# .*$", "# Filler task %d" % n, text, count=1, flags=re.M)
        with open(os.path.join(tasks, new_id, name), "w") as f:
            f.write(text)
PY
}

page_bench_reload() {
  js "location.reload(); return '';" >/dev/null
  wait_for "page ready again" "return document.documentElement.dataset.ready || '';" "1" 60
  wait_for "main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 60
}

# Waits for the task's row in the sidebar (its group expanded, the sidebar scrolled down a screen at
# a time until the row is drawn: a long group draws only the rows near view); page_bench_open_task
# also opens it.
page_bench_task_row() {
  wait_for "task row" "document.querySelectorAll('button[aria-label^=\\\"Expand \\\"]').forEach(function (b) { b.click(); }); if (document.querySelector('[data-task-id=\\\"$1\\\"]')) return 'yes'; var s = document.querySelector('.sidebar__scroll'); if (s) s.scrollTop = s.scrollTop + s.clientHeight >= s.scrollHeight ? 0 : s.scrollTop + s.clientHeight; return 'no';" "yes" 60
}

page_bench_open_task() {
  page_bench_task_row "$1"
  js "document.querySelector('[data-task-id=\\\"$1\\\"]').click(); return '';" >/dev/null
}

# The floor under any page: builds bare_webview (a bare web view with the program's settings, or
# the engine's defaults with --defaults) into $work and writes the static page it shows,
# $work/static.html.
page_bench_bare_webview() {
  # shellcheck disable=SC2046
  cc -O2 -o "$work/bare_webview" "$page_bench_lib/bare_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
  printf '<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head><body style="background:#0c0c0f;color:#fafaf9;font-family:sans-serif"><h1>quorvel</h1><p>A static page.</p></body></html>\n' >"$work/static.html"
}

# Starts a second X display (Xvfb, with any further arguments); sets page_bench_xvfb2_pid and
# DISPLAY. Ended by page_bench_stop_display2.
page_bench_xvfb2_pid=""
page_bench_display2() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp "$@" 3>"$work/display2" 2>/dev/null &
  page_bench_xvfb2_pid=$!
  for _ in $(seq 1 100); do [[ -s $work/display2 ]] && break; sleep 0.1; done
  [[ -s $work/display2 ]] || fail "the second display did not start"
  export DISPLAY=":$(tr -d '\n' <"$work/display2")"
}

page_bench_stop_display2() {
  stop_pid "$page_bench_xvfb2_pid"
  page_bench_xvfb2_pid=""
}
