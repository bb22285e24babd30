#!/usr/bin/env bash
# The layer check. Fails, naming each place (file and line), when under the given source folder:
#   - a C++ file outside src/platform/ includes a GTK, GLib, WebKit or curl header, or calls fork,
#     vfork, exec*, posix_spawn, popen, system, kill or killpg itself (OS work stays in platform/);
#   - commands/ (the page's face) and mcp/ (the agents' face) include each other;
#   - a domain folder (any top-level folder but the two faces and app/, which starts them all)
#     includes a face;
#   - top-level folders include each other, directly or round a longer loop: every include that
#     closes such a loop is named. A lower layer that must tell a higher one something takes a
#     callback or emits an event the higher one registers; it does not include it.
# Files directly in src/ (main.cpp) are the composition root and belong to no folder.
#   scripts/layer_check.sh [SRC_DIR]     (default: src/ beside this script)
#   scripts/layer_check.sh --self-test   (shows that planted breaches of each rule are caught)
set -euo pipefail

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtk/|gdk/|glib/|glib\.h|gio/|webkit2?/|JavaScriptCore/|jsc/|curl/)'
# A free call, optionally qualified with :: or std:: (a member call such as child.kill() is not one).
names='fork|vfork|execl|execlp|execle|execv|execve|execvp|execvpe|fexecve|posix_spawnp?|popen|system|kill|killpg'
calls="(^|[^[:alnum:]_.>:])(::|std::)?($names)[[:space:]]*\\("
faces='commands mcp'
top_layer='app'

sources() { find "$1" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z; }

check_os() {
  local src=$1
  # One perl for the whole tree. Comments and string literals are not code, and
  # `std::string system(x)` declares a variable: the first two are dropped and the third renamed
  # before looking for calls.
  sources "$src" | HEADERS="$headers" NAMES="$names" SRC="$src" perl -0 -ne '
    BEGIN { $found = 0; $names = $ENV{NAMES}; $headers = $ENV{HEADERS}; $headers =~ s/\[\[:space:\]\]/\\s/g;
            $calls = qr/(^|[^[:alnum:]_.>:])(::|std::)?($names)\s*\(/; }
    chomp; my $file = $_; my $rel = substr($file, length($ENV{SRC}) + 1);
    next if $rel =~ m{^platform/};
    open(my $fh, "<", $file) or next;
    local $/ = "\n";
    while (my $line = <$fh>) {
      chomp $line;
      if ($line =~ /$headers/) { print "layer check: $rel:$.:$line\n"; $found = 1; }
      my $code = $line;
      $code =~ s{//.*$}{};
      $code =~ s{"([^"\\]|\\.)*"}{""}g;
      $code =~ s{(^|[^[:alnum:]_])return\s+}{$1return (}g;
      $code =~ s{([[:alnum:]_>])\s+($names)\s*\(}{$1 $2_declared(}g;
      if ($code =~ $calls) { print "layer check: $rel:$.:$code\n"; $found = 1; }
    }
    close $fh;
    END { exit($found ? 1 : 0) }
  ' && return 0
  echo "layer check: OS work (processes, signals, GTK, WebKit, curl) belongs in src/platform/" >&2
  return 1
}

# Lines "from to file:line" for every quoted include of another top-level folder's file (one grep
# and one awk for the whole tree).
folder_edges() {
  local src=$1
  (cd "$src" && grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' . || true) |
    awk -v src="$src" '
      {
        file = $0; sub(/^\.\//, "", file); sub(/:.*/, "", file)
        rest = $0; sub(/^[^:]*:/, "", rest); line = rest; sub(/:.*/, "", line)
        if (index(file, "/") == 0) next
        from = file; sub(/\/.*/, "", from)
        to = rest; sub(/^[^"]*"/, "", to); sub(/\/.*/, "", to)
        if (to == from) next
        if (!(to in isdir)) isdir[to] = (system("test -d \"" src "/" to "\"") == 0)
        if (isdir[to]) print from, to, file ":" line
      }' | sort -t' ' -k3,3V
}

check_folders() {
  local src=$1 edges
  edges=$(folder_edges "$src")
  [[ -z $edges ]] && return 0
  # awk: the rules on faces, then the loops (an edge a->b closes one when b reaches a).
  awk -v faces="$faces" -v top="$top_layer" '
    BEGIN { n = split(faces, f, " "); for (i = 1; i <= n; i++) face[f[i]] = 1 }
    {
      from = $1; to = $2; where[NR] = $3; src_of[NR] = from; dst_of[NR] = to
      node[from] = 1; node[to] = 1; reach[from, to] = 1
    }
    END {
      bad = 0
      for (e = 1; e <= NR; e++) {
        a = src_of[e]; b = dst_of[e]
        if ((a in face) && (b in face)) {
          printf "layer check: %s: %s/ and %s/ never include each other\n", where[e], a, b; bad = 1
        } else if ((b in face) && a != top) {
          printf "layer check: %s: %s/ includes the face %s/; domain folders include neither face\n", where[e], a, b; bad = 1
        }
      }
      for (k in node) for (i in node) if ((i, k) in reach) for (j in node) if ((k, j) in reach) reach[i, j] = 1
      for (e = 1; e <= NR; e++) {
        a = src_of[e]; b = dst_of[e]
        if ((b, a) in reach) {
          kind = b_direct(b, a) ? "include each other" : "are in an include loop"
          printf "layer check: %s: %s/ and %s/ %s\n", where[e], a, b, kind; bad = 1
        }
      }
      exit bad
    }
    function b_direct(x, y,   e) { for (e = 1; e <= NR; e++) if (src_of[e] == x && dst_of[e] == y) return 1; return 0 }
  ' <<<"$edges" || {
    echo "layer check: a lower layer tells a higher one through a callback or event it registers, not an include" >&2
    return 1
  }
}

check() {
  local status=0
  check_os "$1" || status=1
  check_folders "$1" || status=1
  return $status
}

if [[ ${1:-} == --self-test ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # Each case starts from the same clean tree, planted once and copied (process starts are what
  # this test spends its time on).
  plant() {
    local file="$tmp/${into:-src}/$1"
    mkdir -p "${file%/*}"
    printf '%s\n' "$2" >"$file"
  }
  into=clean
  plant platform/ok.cpp '#include <curl/curl.h>
void f() { ::killpg(1, 9); }'
  plant feature/clean.cpp '// kill(1) in a comment
#include "util/result.hpp"
#include "feature/clean.hpp"
void g() { child.kill(); auto s = "system(x)"; std::system_error e; }
const std::string system(name);'
  plant util/result.hpp '#pragma once'
  plant commands/feature_commands.cpp '#include "feature/clean.hpp"'
  plant mcp/tools/feature_tools.cpp '#include "feature/clean.hpp"'
  plant app/run.cpp '#include "commands/registry.hpp"
#include "mcp/server.hpp"
#include "feature/clean.hpp"'
  plant main.cpp '#include "app/run.hpp"'
  into=src
  reset() {
    rm -rf "$tmp/src"
    cp -R "$tmp/clean" "$tmp/src"
  }
  expect_caught() {  # $1 what the report must name, then file and text pairs to plant
    local want=$1 out
    shift
    reset
    while (($#)); do plant "$1" "$2"; shift 2; done
    if out=$(check "$tmp/src" 2>&1); then echo "self-test: not caught: $want" >&2; exit 1; fi
    if ! grep -qF "$want" <<<"$out"; then echo "self-test: report does not name $want:"$'\n'"$out" >&2; exit 1; fi
  }
  reset
  check "$tmp/src" >/dev/null || { echo "self-test: clean tree refused" >&2; check "$tmp/src" >&2; exit 1; }
  for bad in '#include <gtk/gtk.h>' '#include "curl/curl.h"' 'void h() { ::kill(1, 15); }' \
             'int p = fork();' 'void h() { std::system("ls"); }' 'void h() { execvp(a, b); }' \
             'FILE* f = popen("x", "r");' 'void h() { killpg(2, 9); }' 'int h() { return kill(1, 0); }' \
             'bool b = x && ::kill(1, 0) == 0;'; do
    expect_caught "feature/bad.cpp:1:" feature/bad.cpp "$bad"
  done
  expect_caught "commands/bad.cpp:2: commands/ and mcp/ never include each other" \
    commands/bad.cpp $'// the page\n#include "mcp/tools/call.hpp"'
  expect_caught "mcp/bad.cpp:1: mcp/ and commands/ never include each other" mcp/bad.cpp '#include "commands/dispatcher.hpp"'
  expect_caught "feature/bad.cpp:1: feature/ includes the face commands/" feature/bad.cpp '#include "commands/dispatcher.hpp"'
  expect_caught "feature/bad.hpp:1: feature/ includes the face mcp/" feature/bad.hpp '#include "mcp/tools/call.hpp"'
  # Both sides of a pair are named, and a longer loop is caught as well.
  expect_caught "util/bad.hpp:1: util/ and feature/ include each other" util/bad.hpp '#include "feature/clean.hpp"'
  expect_caught "feature/clean.cpp:2: feature/ and util/ include each other" util/bad.hpp '#include "feature/clean.hpp"'
  expect_caught "util/bad.hpp:1: util/ and other/ are in an include loop" \
    other/a.hpp '#include "feature/clean.hpp"' util/bad.hpp '#include "other/a.hpp"'
  echo "layer check self-test: passed"
  exit 0
fi

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
check "$src"
echo "layer check: passed"
