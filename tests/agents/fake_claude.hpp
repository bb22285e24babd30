#pragma once

// A fake agent CLI `claude` first on PATH, for tests of agent sessions. It answers "--version"
// with FAKE_CLAUDE_VERSION (default "2.1.346 (Claude Code)"); otherwise it records its argument
// vector, working directory and environment under the record directory (one numbered folder per
// run), prints FAKE_CLAUDE_OUTPUT, optionally ignores SIGTERM (FAKE_CLAUDE_IGNORE_TERM=1), waits
// while the file named by FAKE_CLAUDE_HOLD exists, and exits with the next code of the
// "exit-codes" file (one per line, consumed in order; the last repeats; default 0). With
// FAKE_CLAUDE_BACKGROUND set it first starts that shell command in the background, detached from
// the terminal's streams but still in its process group (as a tool's background job would be).

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::testing {

struct FakeRun {
  std::vector<std::string> argv;  // without the program name
  std::string cwd;
  std::vector<std::string> env;  // NAME=value lines
  int pid = 0;

  std::optional<std::string> env_value(const std::string& name) const {
    for (const auto& e : env)
      if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
    return std::nullopt;
  }
};

class FakeClaude {
 public:
  FakeClaude()
      : path_("PATH", (dir_.path() / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        record_("FAKE_CLAUDE_RECORD", (dir_.path() / "runs").string()),
        codes_("FAKE_CLAUDE_CODES", (dir_.path() / "exit-codes").string()),
        hold_("FAKE_CLAUDE_HOLD", (dir_.path() / "hold").string()) {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(dir_.path() / "runs");
    write_file(dir_.path() / "bin" / "claude", kScript);
    std::filesystem::permissions(dir_.path() / "bin" / "claude", std::filesystem::perms::owner_all);
  }

  // Exit codes of the next runs, in order (the last one repeats).
  void set_exit_codes(const std::vector<int>& codes) {
    std::string text;
    for (int c : codes) text += std::to_string(c) + "\n";
    write_file(dir_.path() / "exit-codes", text);
  }
  // While held, every run waits before it exits.
  void hold() { write_file(dir_.path() / "hold", "1"); }
  void release() { std::filesystem::remove(dir_.path() / "hold"); }
  void remove_from_path() { std::filesystem::remove(dir_.path() / "bin" / "claude"); }

  // Completed records of the runs so far, in start order.
  std::vector<FakeRun> runs() const {
    std::vector<FakeRun> out;
    for (int i = 1;; ++i) {
      auto d = dir_.path() / "runs" / std::to_string(i);
      if (!std::filesystem::exists(d / "done")) break;
      FakeRun run;
      run.argv = split(read_file(d / "argv"), '\0');
      run.cwd = read_file(d / "cwd");
      if (!run.cwd.empty() && run.cwd.back() == '\n') run.cwd.pop_back();
      run.env = split(read_file(d / "env"), '\0');
      run.pid = std::atoi(read_file(d / "pid").c_str());
      out.push_back(std::move(run));
    }
    return out;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  static std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
      if (c == sep) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
  }

  static constexpr const char* kScript = R"SH(#!/bin/sh
if [ "$1" = "--version" ]; then
  echo "${FAKE_CLAUDE_VERSION-2.1.346 (Claude Code)}"
  exit 0
fi
[ "$FAKE_CLAUDE_IGNORE_TERM" = "1" ] && trap '' TERM
n=1
while ! mkdir "$FAKE_CLAUDE_RECORD/$n" 2>/dev/null; do n=$((n+1)); done
d="$FAKE_CLAUDE_RECORD/$n"
for a in "$@"; do printf '%s\0' "$a"; done > "$d/argv"
pwd > "$d/cwd"
env -0 > "$d/env"
echo $$ > "$d/pid"
touch "$d/done"
[ -n "$FAKE_CLAUDE_BACKGROUND" ] && sh -c "$FAKE_CLAUDE_BACKGROUND" </dev/null >/dev/null 2>&1 &
[ -n "$FAKE_CLAUDE_OUTPUT" ] && printf '%s' "$FAKE_CLAUDE_OUTPUT"
while [ -e "$FAKE_CLAUDE_HOLD" ]; do sleep 0.02; done
code=0
if [ -s "$FAKE_CLAUDE_CODES" ]; then
  code=$(head -n 1 "$FAKE_CLAUDE_CODES")
  if [ "$(wc -l < "$FAKE_CLAUDE_CODES")" -gt 1 ]; then
    tail -n +2 "$FAKE_CLAUDE_CODES" > "$FAKE_CLAUDE_CODES.next" && mv "$FAKE_CLAUDE_CODES.next" "$FAKE_CLAUDE_CODES"
  fi
fi
exit "$code"
)SH";

  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv record_;
  ScopedEnv codes_;
  ScopedEnv hold_;
};

}  // namespace quorvel::testing
