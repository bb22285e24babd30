#!/usr/bin/env bash
# The layer check: operating-system work stays in src/platform/. Fails, naming each place, when a
# C++ file elsewhere under the given source folder includes a GTK, GLib, WebKit or curl header, or
# calls fork, vfork, exec*, posix_spawn, popen, system, kill or killpg itself.
#   scripts/layer_check.sh [SRC_DIR]     (default: src/ beside this script)
#   scripts/layer_check.sh --self-test   (shows that a planted call and include are caught)
set -euo pipefail

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtk/|gdk/|glib/|glib\.h|gio/|webkit2?/|JavaScriptCore/|jsc/|curl/)'
# A free call, optionally qualified with :: or std:: (a member call such as child.kill() is not one).
names='fork|vfork|execl|execlp|execle|execv|execve|execvp|execvpe|fexecve|posix_spawnp?|popen|system|kill|killpg'
calls="(^|[^[:alnum:]_.>:])(::|std::)?($names)[[:space:]]*\\("

check() {
  local src=$1 found=0 file
  while IFS= read -r -d '' file; do
    case $file in "$src"/platform/*) continue ;; esac
    # Comments and string literals are not code, and `std::string system(x)` declares a variable:
    # drop the first two and rename the third before looking for calls.
    local hits
    hits=$( { grep -nE "$headers" "$file" || true; } ;
            { sed -E 's#//.*$##; s#"([^"\\]|\\.)*"#""#g; s#(^|[^[:alnum:]_])return[[:space:]]+#\1return (#g' "$file" |
                sed -E "s#([[:alnum:]_>])[[:space:]]+($names)[[:space:]]*\\(#\\1 \\2_declared(#g" |
                grep -nE "$calls" || true; } )
    if [[ -n $hits ]]; then
      found=1
      while IFS= read -r line; do echo "layer check: ${file#"$src"/}:$line"; done <<<"$hits"
    fi
  done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z)
  if ((found)); then
    echo "layer check: OS work (processes, signals, GTK, WebKit, curl) belongs in src/platform/" >&2
    return 1
  fi
  return 0
}

if [[ ${1:-} == --self-test ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/src/platform" "$tmp/src/feature"
  printf '#include <curl/curl.h>\nvoid f() { ::killpg(1, 9); }\n' >"$tmp/src/platform/ok.cpp"
  printf '// kill(1) in a comment\nvoid g() { child.kill(); auto s = "system(x)"; std::system_error e; }\nconst std::string system(name);\n' >"$tmp/src/feature/clean.cpp"
  check "$tmp/src" >/dev/null || { echo "self-test: clean tree refused" >&2; exit 1; }
  for bad in '#include <gtk/gtk.h>' '#include "curl/curl.h"' 'void h() { ::kill(1, 15); }' \
             'int p = fork();' 'void h() { std::system("ls"); }' 'void h() { execvp(a, b); }' \
             'FILE* f = popen("x", "r");' 'void h() { killpg(2, 9); }' 'int h() { return kill(1, 0); }' \
             'bool b = x && ::kill(1, 0) == 0;'; do
    printf '%s\n' "$bad" >"$tmp/src/feature/bad.cpp"
    if check "$tmp/src" >/dev/null 2>&1; then echo "self-test: not caught: $bad" >&2; exit 1; fi
  done
  echo "layer check self-test: passed"
  exit 0
fi

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
check "$src"
echo "layer check: passed"
