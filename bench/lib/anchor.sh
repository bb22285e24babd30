# Helpers of the page benchmarks for the Chromium window beside the program's (Debian's chromium
# package), sourced after tests/e2e/lib/window.sh. The caller sets `work`.

anchor_py=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/anchor.py
anchor_server_pid=""
chromium_pid=""

anchor_check() {
  command -v chromium >/dev/null || fail "chromium is not installed (apt-get install chromium)"
  command -v python3 >/dev/null || fail "python3 is not installed"
}

# Every process below (and including) the given one.
tree_pids() {
  local queue=("$1") pid
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -d /proc/$pid ]] || continue
    echo "$pid"
    while read -r child; do [[ -n $child ]] && queue+=("$child"); done < <(pgrep -P "$pid" || true)
  done
}

pss_kib() { python3 "$anchor_py" pss "$@"; }

# anchor_serve <port> <answers file> [record]: the built page over HTTP, with the command bridge
# answered from the answers file, or (record) forwarded to the program's window and recorded.
anchor_serve() {
  local port=$1 answers=$2 mode=${3:-}
  local dist
  dist=$(cd "$(dirname "$anchor_py")/../../web/dist" && pwd)
  if [[ $mode == record ]]; then
    python3 "$anchor_py" serve "$dist" "$answers" "$port" record "$base" "$session" &
  else
    python3 "$anchor_py" serve "$dist" "$answers" "$port" &
  fi
  anchor_server_pid=$!
  for _ in $(seq 1 100); do
    curl -s -m 1 "http://127.0.0.1:$port/__shim.js" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the page server did not start"
}

anchor_stop_server() {
  if [[ -n $anchor_server_pid ]]; then kill "$anchor_server_pid" 2>/dev/null || true; wait "$anchor_server_pid" 2>/dev/null || true; fi
  anchor_server_pid=""
}

# chromium_start <url>: a Chromium app window of the page, 1280 x 800 at the top left, with a
# fresh profile. Root needs --no-sandbox; nothing else departs from the browser's defaults.
chromium_start() {
  local profile
  profile=$(mktemp -d "$work/chromium-profile.XXXXXX")
  chromium --app="$1" --user-data-dir="$profile" --no-sandbox --no-first-run --no-default-browser-check \
    --password-store=basic --window-size=1280,800 --window-position=0,0 >"$work/chromium.log" 2>&1 &
  chromium_pid=$!
}

chromium_stop() {
  if [[ -n $chromium_pid ]]; then
    local pids
    pids=$(tree_pids "$chromium_pid" | tr '\n' ' ')
    kill "$chromium_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$chromium_pid" 2>/dev/null || break; sleep 0.1; done
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null || true
    wait "$chromium_pid" 2>/dev/null || true
  fi
  chromium_pid=""
}

# The renderer of the page: Chromium's largest renderer process.
chromium_renderer_pid() {
  local best="" best_pss=0 pid p
  for pid in $(tree_pids "$chromium_pid"); do
    grep -q -- '--type=renderer' "/proc/$pid/cmdline" 2>/dev/null || continue
    p=$(pss_kib "$pid")
    if ((p > best_pss)); then best=$pid best_pss=$p; fi
  done
  echo "$best"
}

anchor_cleanup() {
  chromium_stop
  anchor_stop_server
}

# Ends a process a benchmark started in the background, if there is one.
stop_pid() {
  [[ -n ${1:-} ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
