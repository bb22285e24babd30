#!/usr/bin/env bash
# The window tests' own display at a restart: a test that ends its window and starts it again in
# the same work folder (a program killed and started again) must be given the display its new
# server serves, not the number of the server it stopped, which by then no server or another
# test's server serves. A busy machine can hold back the start of the new server; with strace at
# hand, each process's first opening of the file the server writes its number to is held back two
# seconds, so that start is always late.
#
#   display_restart.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/window.sh
source "$here/../lib/window.sh"
export WINDOW_LOG_NAME=display-restart

if [[ ${1:-} != --starts ]]; then
  command -v Xvfb >/dev/null || fail "Xvfb is not installed"
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-display-restart.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  held=(strace -f -o /dev/null --seccomp-bpf -e trace=openat -P "$work/display"
    -e inject=openat:delay_enter=2000000:when=1)
  if ! command -v strace >/dev/null || ! "${held[@]}" true 2>/dev/null; then
    log "no strace that can hold a start back here: the new server's start is not held back"
    held=()
  fi
  "${held[@]}" bash "$0" --starts "$work"
  exit
fi

work=$2
trap window_cleanup EXIT
for start in first restart; do
  window_display_start
  # The number the server itself wrote, once it has written the whole line.
  served=""
  for _ in $(seq 1 100); do
    read -r served <"$work/display" && break
    served=""
    sleep 0.1
  done
  [[ -n $served ]] || fail "$start: the server wrote no number"
  [[ $DISPLAY == ":$served" ]] || fail "$start: given display '$DISPLAY', its own server serves :$served"
  python3 -c 'import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
sys.exit(0 if x11.XOpenDisplay(None) else 1)' || fail "$start: display $DISPLAY does not open"
  log "ok: $start on $DISPLAY"
  window_cleanup
done
log "passed"
