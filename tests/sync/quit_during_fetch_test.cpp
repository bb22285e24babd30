// The program quits while its background sync waits on a remote that never answers: the git it
// started (and the helper that holds the connection) must end with it, not run on for ever.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "config/scaffold.hpp"
#include "support/fake_http_remote.hpp"
#include "support/host_process.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using nlohmann::json;
using quorvel::testing::FakeHttpRemote;
namespace fs = std::filesystem;

// The processes whose command line names `needle`, with their process groups.
std::vector<std::pair<int, int>> processes_naming(const std::string& needle) {
  std::vector<std::pair<int, int>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read fails the read (the stream's buffer throws): it is
    // not running, so it is passed over.
    std::string text;
    std::string line;
    try {
      std::ifstream cmdline(entry.path() / "cmdline");
      text.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
      if (text.find(needle) == std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::getline(stat, line);
    } catch (const std::ios_base::failure&) {
      continue;
    }
    const auto close = line.rfind(')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
      continue;
    if (state == 'Z' || state == 'X') continue;
    found.emplace_back(std::stoi(name), static_cast<int>(pgrp));
  }
  return found;
}

class QuitDuringFetch : public quorvel::testing::GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    ASSERT_TRUE(quorvel::config::scaffold_quorvel_dir(repo / ".quorvel"));
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "state directory"});
    add_origin();
    fs::create_directories(home);
  }
  void TearDown() override {
    // Whatever outlived the program is not left to run on after the test either.
    for (const auto& [pid, pgid] : processes_naming(remote.url("/")))
      ::kill(pid, SIGKILL);
  }

  FakeHttpRemote remote{FakeHttpRemote::Behaviour::NeverAnswers};
  fs::path home = root.path() / "home";
};

TEST_F(QuitDuringFetch, TheGitWaitingOnTheRemoteEndsWithTheProgram) {
  {
    quorvel::testing::HostProcess program(home);
    ASSERT_TRUE(program.call("open_project", {{"path", repo.string()}})["ok"]);
    // The project opened against a reachable origin; then the remote stops answering.
    git_ok(repo, {"remote", "set-url", "origin", remote.url("/r.git")});
    ASSERT_TRUE(program.call("trigger_pull")["ok"]);
    ASSERT_TRUE(quorvel::testing::eventually([&] {
      return remote.connections() > 0 && !processes_naming(remote.url("/")).empty();
    })) << "the sync never reached the remote";
    program.close_input();
  }  // the program has exited here
  EXPECT_TRUE(quorvel::testing::eventually([&] { return processes_naming(remote.url("/")).empty(); },
                                           std::chrono::seconds(10)))
      << "still running after the program quit: " << processes_naming(remote.url("/")).size() << " process(es)";
}

}  // namespace
