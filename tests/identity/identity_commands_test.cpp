/*
 * Runs identity commands by name through the command table and checks the JSON or error that comes
 * back. The fixture adds a headless app to the temporary home and repository of its base, and
 * turns the callback's answer into a return value. A test sets the repository path on the app's
 * state when it wants the command to see a project.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/registry.hpp"
#include "identity/identity_test_env.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"

using quorvel::testing::IdentityEnv;
namespace commands = quorvel::commands;

namespace {

class IdentityCommands : public IdentityEnv {
 protected:
  // Calls a command as the page does and waits for its one answer.
  commands::Answer call(const char* name, nlohmann::json body) {
    // A promise can't be copied, so the callback holds a shared pointer to it. A second answer
    // would make set_value throw.
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answered = promise->get_future();
    commands::Context ctx{app_, app_->state()};
    EXPECT_TRUE(commands::dispatch(commands::command_table(), name, &body, ctx,
                                   [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answered.get();
  }

  // Created with the fixture object, before SetUp changes HOME.
  std::shared_ptr<quorvel::platform::shell::headless::HeadlessApp> app_ =
      quorvel::platform::shell::headless::HeadlessApp::create();
};

}  // namespace

TEST_F(IdentityCommands, BuilderIdentityAlwaysAnswersAllSixKeys) {
  auto answer = call("get_builder_identity", nlohmann::json::object());
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (auto& [k, v] : answer->items()) keys.push_back(k);
  // Order counts too: these keys aren't alphabetical, so the answer has to keep them as inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "login", "displayName", "email", "avatarUrl", "resolvedAt"}));
  EXPECT_EQ((*answer)["displayName"], "Local builder");
}

TEST_F(IdentityCommands, GithubIdentityIsNullWithoutAProjectAndTheHandleOtherwise) {
  fake_gh(R"({"login":"octo"})");
  EXPECT_EQ(call("resolve_github_identity", nlohmann::json::object())->dump(), "null");
  ASSERT_TRUE(app_->state().set_repo_path(repo_));
  // No handle is configured, so the login comes from the scripted gh.
  EXPECT_EQ(call("resolve_github_identity", nlohmann::json::object())->dump(), R"({"handle":"octo","source":"gh-api"})");
}

TEST_F(IdentityCommands, SetHandleDecodesItsArgumentAndAnswersTheStoredHandle) {
  config_handle("old");
  ASSERT_TRUE(app_->state().set_repo_path(repo_));
  auto missing = call("set_github_handle", nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `handle` for command `set_github_handle`: command set_github_handle "
                             "missing required key handle");
  // The blanks around the name are trimmed before it is stored and answered.
  EXPECT_EQ(call("set_github_handle", {{"handle", " octo "}})->dump(), "\"octo\"");
}
