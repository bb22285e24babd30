#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_remote.hpp"
#include "support/scoped_env.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/remote_branches.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::testing::write_file;
using Deletion = RemoteBranchDeletion::Kind;
using Publish = BaseBranchPublish::Kind;

class RemoteBranches : public quorvel::testing::GitRepoTest {
 protected:
  bool on_origin(const std::string& branch) {
    return git_status(origin, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}) == 0;
  }
  std::shared_ptr<platform::shell::headless::HeadlessApp> app = platform::shell::headless::HeadlessApp::create();
};

TEST_F(RemoteBranches, DeletionOutcomes) {
  EXPECT_EQ(delete_feature_branch_on_remote(repo, "t1", DeleteRemote::No).kind, Deletion::NotRequested);
  EXPECT_EQ(delete_feature_branch_on_remote(repo, "t1", DeleteRemote::Yes).kind, Deletion::NoOrigin);
  add_origin();
  EXPECT_EQ(delete_feature_branch_on_remote(repo, "t1", DeleteRemote::Yes).kind, Deletion::NotOnRemote);

  git_ok(repo, {"push", "-q", "origin", "main:refs/heads/feature/t1"});
  EXPECT_EQ(delete_feature_branch_on_remote(repo, "t1", DeleteRemote::Yes).kind, Deletion::Deleted);
  EXPECT_FALSE(on_origin("feature/t1"));
}

TEST_F(RemoteBranches, AStaleTrackingRefLeadsToAFailedPush) {
  add_origin();
  git_ok(repo, {"push", "-q", "origin", "main:refs/heads/feature/t2"});
  git_ok(repo, {"fetch", "-q", "origin"});
  git_ok(origin, {"branch", "-D", "feature/t2"});  // gone behind our back
  auto deleted = delete_feature_branch_on_remote(repo, "t2", DeleteRemote::Yes);
  EXPECT_EQ(deleted.kind, Deletion::Failed);
  EXPECT_NE(deleted.detail.find("feature/t2"), std::string::npos) << deleted.detail;
}

TEST_F(RemoteBranches, PushFailuresNeverCarryCredentials) {
  add_origin();
  git_ok(repo, {"push", "-q", "origin", "main:refs/heads/feature/t3"});
  write_file(origin / "hooks/pre-receive",
             "#!/bin/sh\necho 'denied, see https://builder:s3cret@git.example.com/help' >&2\nexit 1\n");
  fs::permissions(origin / "hooks/pre-receive", fs::perms::owner_all);
  auto deleted = delete_feature_branch_on_remote(repo, "t3", DeleteRemote::Yes);
  ASSERT_EQ(deleted.kind, Deletion::Failed);
  EXPECT_NE(deleted.detail.find("https://<credentials-redacted>@git.example.com/help"), std::string::npos)
      << deleted.detail;
  EXPECT_EQ(deleted.detail.find("s3cret"), std::string::npos);

  git_ok(repo, {"branch", "develop"});
  publish_base_branch(app.get(), repo, "develop");
  const auto events = app->events_named("quorvel:base-branch-publish");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (nlohmann::json{{"status", "publishing"}, {"branch", "develop"}}));
  EXPECT_EQ(events[1]["status"], "failed");
  EXPECT_NE(events[1]["detail"].get<std::string>().find("<credentials-redacted>@git.example.com"), std::string::npos);
  EXPECT_EQ(events[1].dump().find("s3cret"), std::string::npos);
}

TEST_F(RemoteBranches, PublishesALocalBaseBranchOnlyWhenOriginLacksIt) {
  auto none = ensure_base_branch_on_remote(repo, "main", app.get(), "main");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, Publish::NoOrigin);
  add_origin();
  const std::pair<const char*, Publish> quiet[] = {
      {"main", Publish::AlreadyOnRemote}, {"  ", Publish::NothingToPublish}, {"nope", Publish::NothingToPublish},
      {"-x", Publish::NothingToPublish}};
  for (const auto& [branch, kind] : quiet) {
    auto outcome = ensure_base_branch_on_remote(repo, branch, app.get(), branch);
    ASSERT_TRUE(outcome) << branch;
    EXPECT_EQ(outcome->kind, kind) << branch;
  }
  git_ok(origin, {"branch", "only-remote", "main"});
  publish_base_branch(app.get(), repo, "only-remote");
  EXPECT_TRUE(app->events_named("quorvel:base-branch-publish").empty());

  git_ok(repo, {"branch", "develop"});
  publish_base_branch(app.get(), repo, "develop");
  EXPECT_EQ(app->events_named("quorvel:base-branch-publish"),
            (std::vector<nlohmann::json>{{{"status", "publishing"}, {"branch", "develop"}},
                                         {{"status", "published"}, {"branch", "develop"}}}));
  EXPECT_TRUE(on_origin("develop"));
  EXPECT_EQ(git_ok(repo, {"rev-parse", "--abbrev-ref", "develop@{upstream}"}), "origin/develop");
}

// Publishing to an origin that wants a password, on a desktop whose session names a password
// dialog (SSH_ASKPASS): the push fails, saying why, and no dialog was opened.
TEST_F(RemoteBranches, AnOriginThatWantsAPasswordFailsWithoutAsking) {
  quorvel::testing::FakeHttpRemote server(quorvel::testing::FakeHttpRemote::Behaviour::WantsCredentials);
  const fs::path asked = root.path() / "asked";
  const fs::path askpass = root.path() / "askpass";
  write_file(askpass, "#!/bin/sh\necho \"$1\" >> '" + asked.string() + "'\necho secret\n");
  fs::permissions(askpass, fs::perms::owner_all);
  quorvel::testing::ScopedEnv dialog("SSH_ASKPASS", askpass.string());
  git_ok(repo, {"remote", "add", "origin", server.url("/r.git")});
  git_ok(repo, {"branch", "develop"});

  auto outcome = ensure_base_branch_on_remote(repo, "develop", app.get(), "develop");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, Publish::PushFailed);
  EXPECT_NE(outcome->detail.find("terminal prompts disabled"), std::string::npos) << outcome->detail;
  EXPECT_FALSE(fs::exists(asked)) << "asked for: " << quorvel::testing::read_file(asked);
}

TEST_F(RemoteBranches, PublishesWithoutTheLockWhenFlockIsUnavailable) {
  add_origin();
  git_ok(repo, {"branch", "develop"});
  ::setenv("QUORVEL_FORCE_FLOCK_FALLBACK", "1", 1);
  ::testing::internal::CaptureStderr();
  auto outcome = ensure_base_branch_on_remote(repo, "develop", nullptr, "develop");
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ::unsetenv("QUORVEL_FORCE_FLOCK_FALLBACK");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Publish::Published);
  EXPECT_NE(warnings.find("[quorvel] ensure_base_branch_on_remote: sync lock unavailable, proceeding without "
                          "serialisation: flock simulated unsupported: QUORVEL_FORCE_FLOCK_FALLBACK"),
            std::string::npos)
      << warnings;
}

class BaseBranchSetting : public quorvel::testing::WorktreeTaskFixture {};

TEST_F(BaseBranchSetting, SavingANewBaseBranchPublishesIt) {
  git_ok(root_.path(), {"init", "-q", "--bare", "-b", "main", (root_.path() / "origin.git").string()});
  git_ok(repo(), {"remote", "add", "origin", (root_.path() / "origin.git").string()});
  git_ok(repo(), {"push", "-q", "origin", "main"});
  git_ok(repo(), {"branch", "develop"});
  auto saved = call("write_config", {{"config", {{"version", "1.0"}, {"defaults", {{"baseBranch", " develop "}}}}}});
  ASSERT_TRUE(saved) << saved.error();
  // The push runs on a thread of its own: wait for its last event.
  for (int i = 0; i < 600 && app_->events_named("quorvel:base-branch-publish").size() < 2; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app_->events_named("quorvel:base-branch-publish").back(),
            (nlohmann::json{{"status", "published"}, {"branch", "develop"}}));
}

}  // namespace
}  // namespace quorvel::worktree
