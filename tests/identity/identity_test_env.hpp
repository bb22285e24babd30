/*
 * Gives each identity test its own directory tree and points the process environment at it, so
 * that the real git and a scripted gh see only what the test wrote. SetUp leaves gh failing; a
 * test then installs its own script or configuration, runs the code and can ask whether gh was
 * started. The environment isn't restored afterwards, so every test relies on SetUp to set it
 * again.
 */
#pragma once

// A temporary HOME with a git configuration, a repository, and a fake `gh` first on PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.hpp"

namespace quorvel::testing {

class IdentityEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "identity-env-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    repo_ = root_ / "repo";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(repo_);
    setenv("HOME", home_.c_str(), 1);
    // bin_ comes first so the script wins over an installed gh; the system directories stay for
    // git, sh, cat and sleep.
    setenv("PATH", (bin_.string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Either variable could lead git to a configuration other than the one in home_.
    unsetenv("GIT_CONFIG_GLOBAL");
    unsetenv("XDG_CONFIG_HOME");
    platform::ProcessSpec init{.program = "git", .args = {"init", "-q", repo_.string()}};
    auto ran = platform::run_process(init);
    ASSERT_TRUE(ran && ran->success());
    // Without a script, gh "is installed but not signed in".
    fake_gh("", 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // gh prints `output` and exits with `code`; it records its arguments and GIT_TERMINAL_PROMPT.
  void fake_gh(const std::string& output, int code = 0, bool hang = false) {
    auto path = bin_ / "gh";
    std::ofstream script(path, std::ios::binary | std::ios::trunc);
    script << "#!/bin/sh\n"
           << "echo \"$*\" > '" << (root_ / "gh-args").string() << "'\n"
           << "printf '%s' \"$GIT_TERMINAL_PROMPT\" > '" << (root_ / "gh-env").string() << "'\n";
    // exec replaces the shell, so ending the process ends the sleep itself and leaves no child
    // behind.
    if (hang) script << "exec sleep 60\n";
    // The quoted delimiter stops the shell from expanding anything in the output.
    script << "cat <<'QUORVEL_END'\n" << output << "\nQUORVEL_END\n" << "exit " << code << "\n";
    // Closed before it can be run, since Linux refuses to execute a file that is open for writing.
    script.close();
    ::chmod(path.c_str(), 0755);
    // Makes gh_ran speak only of runs since the latest fake_gh.
    std::filesystem::remove(root_ / "gh-args");
  }
  bool gh_ran() const { return std::filesystem::exists(root_ / "gh-args"); }

  void git_config(const std::string& text) { write(home_ / ".gitconfig", text); }

  void config_handle(const std::string& handle) {
    // Single quotes keep blanks around the handle, which the trimming tests need.
    write(repo_ / ".quorvel" / "config.yaml",
          "quorvel:\n  version: '1.0'\n  user:\n    github_handle: '" + handle + "'\n");
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path identity_path() const { return home_ / ".quorvel" / "identity.json"; }

  std::filesystem::path root_, home_, bin_, repo_;
};

}  // namespace quorvel::testing
