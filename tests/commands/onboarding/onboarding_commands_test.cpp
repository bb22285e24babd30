// The project-setup commands over the running program: a stand-in agent CLI on PATH answers the
// sign-in probe and plays both extractors, so the launch the program really makes (arguments,
// registry, events, monitor) is what is checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "backlog/starter.hpp"
#include "backlog/store.hpp"
#include "config/config.hpp"
#include "insight/script_on_path.hpp"
#include "onboarding/extraction_run.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProfileEvent = "quorvel:profile-extraction-status-changed";
constexpr const char* kDesignEvent = "quorvel:extraction-status-changed";

class OnboardingCommands : public testing::ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    previous_interval_ = onboarding::set_monitor_interval(20ms);
    testing::write_file(quorvel() / "project.md", "# Project Profile\n\n> This is a default project profile.\n");
    testing::write_file(quorvel() / "design-system" / "design-system.md",
                        "# Design System\n\n> This is a default template.\n");
    testing::write_file(repo() / ".gitignore", ".env\n");
    testing::write_file(repo() / ".env", "KEY=1\n");
  }
  void TearDown() override {
    // The monitors end once the registry no longer holds their sessions.
    EXPECT_TRUE(testing::eventually([&] { return state().pty_manager.lock()->active_count() == 0; }));
    onboarding::set_monitor_interval(previous_interval_);
  }

  // The stand-in CLI: `--version`, the sign-in probe (its exit status from `probe_exit`), and the
  // two extractors, each recording its arguments one per line and writing its output files.
  void install_cli(int probe_exit) {
    scripts_.add("claude", "case \"$1\" in --version) echo '2.1.120 (fake)'; exit 0 ;; esac\n"
                           "[ \"$2\" = ping ] && { echo 'Invalid API key'; exit " + std::to_string(probe_exit) + "; }\n"
                           "case \"$2\" in\n"
                           "  *'project profile'*) log=profile; mkdir -p .quorvel/project-profile;\n"
                           "    printf -- '---\\nquorvel:\\n  source: extracted\\n---\\n# Profile\\n' > .quorvel/project.md;\n"
                           "    printf '{\"tasks\":[{\"title\":\"Add a table\",\"brief\":\"b\"}]}' "
                           "> .quorvel/project-profile/starter-tasks.json ;;\n"
                           "  *) log=design; printf '# Design System\\n\\n## Overview\\nBlue.\\n' "
                           "> .quorvel/design-system/design-system.md ;;\n"
                           "esac\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (scripts_.scratch() / "").string() +
                           "$log.args\n");
  }
  std::vector<std::string> args_of(const std::string& which) {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(scripts_.scratch() / (which + ".args")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::string after(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? std::string("(absent)") : *(it + 1);
  }
  bool settled(const char* event) {
    for (const auto& e : app_->events_named(event))
      if (e.value("status", "") != "running") return true;
    return false;
  }

  testing::ScriptsOnPath scripts_;
  std::chrono::milliseconds previous_interval_{};
};

TEST_F(OnboardingCommands, SetupRunsBothExtractorsWithFileToolsOnlyAndSettlesThem) {
  install_cli(0);
  auto started = call("start_project_setup", json::object());
  ASSERT_TRUE(started) << started.error();
  const std::string session = (*started)["sessionId"];
  ASSERT_TRUE(testing::eventually([&] { return settled(kProfileEvent) && settled(kDesignEvent); }));

  EXPECT_EQ(app_->events_named(kProfileEvent),
            (std::vector<json>{{{"status", "running"}, {"sessionId", session}},
                               {{"status", "completed"}, {"sessionId", session}}}));
  EXPECT_EQ(app_->events_named(kDesignEvent).back()["status"], "completed");
  EXPECT_EQ((*call("get_profile_extraction_status", json::object()))["status"], "completed");
  EXPECT_EQ((*call("get_extraction_status", json::object()))["status"], "completed");

  // No shell, no web: the file tools only, and writes only to the run's own files.
  const auto profile = args_of("profile");
  EXPECT_EQ(after(profile, "--permission-mode"), "dontAsk");
  EXPECT_EQ(after(profile, "--tools"), "Read,Glob,Grep,Write,Edit");
  EXPECT_EQ(after(profile, "--allowedTools"),
            "Edit(.quorvel/project.md),Edit(.quorvel/project-profile/starter-tasks.json),"
            "Edit(.quorvel/project-profile/worktree-assets.json)");
  const auto design = args_of("design");
  EXPECT_EQ(after(design, "--tools"), "Read,Glob,Grep,Write,Edit");
  EXPECT_EQ(after(design, "--allowedTools"),
            "Edit(.quorvel/design-system/design-system.md),Edit(.quorvel/design-system/design-tokens.json)");

  // What the completed profile hands on: the detected local files into the configuration, and the
  // starter tasks consumed.
  EXPECT_EQ(config::read_raw_config_from_path(quorvel())->defaults->worktree_assets,
            (std::vector<std::string>{".env"}));
  EXPECT_FALSE(fs::exists(quorvel() / "project-profile" / "starter-tasks.json"));
}

// The program was killed while the profile agent ran, after it had written its files: at the next
// start the page's status read settles the run and makes the starter items it left.
TEST_F(OnboardingCommands, TheStatusReadAfterAKilledSetupMakesItsStarterItems) {
  testing::write_file(quorvel() / "project.md", "---\nquorvel:\n  source: extracted\n---\n# Profile\n");
  testing::write_file(quorvel() / "project-profile" / "starter-tasks.json", R"({"tasks":[{"title":"Add a table"}]})");
  testing::write_file(quorvel() / "project-profile" / "status.json", R"({"status":"running","sessionId":"gone"})");

  EXPECT_EQ((*call("get_profile_extraction_status", json::object()))["status"], "completed");
  std::vector<std::string> items;
  std::error_code ec;
  for (fs::directory_iterator it(quorvel() / "backlog", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    items.push_back(it->path().filename().string());
  EXPECT_EQ(items, std::vector<std::string>{"bli-add-a-table-1.md"});
  EXPECT_FALSE(app_->events_named("quorvel:backlog-changed").empty());
  EXPECT_FALSE(fs::exists(quorvel() / "project-profile" / "starter-tasks.json"));
}

// Killed part-way through making the starter items: the run is settled again at the next start,
// and the items already made are not made a second time.
TEST_F(OnboardingCommands, StarterItemsAKilledHandOnMadeAreNotMadeAgain) {
  testing::write_file(quorvel() / "project.md", "---\nquorvel:\n  source: extracted\n---\n# Profile\n");
  testing::write_file(quorvel() / "project-profile" / "starter-tasks.json",
                      R"({"tasks":[{"title":"Add a table","brief":"Rows."},{"title":"Add a table","brief":"Columns."}]})");
  testing::write_file(quorvel() / "project-profile" / "status.json", R"({"status":"running","sessionId":"gone"})");
  ASSERT_TRUE(backlog::create_starter_item_in_dir(quorvel() / "backlog", "Add a table", "Rows.", "task", std::nullopt));

  EXPECT_EQ((*call("get_profile_extraction_status", json::object()))["status"], "completed");
  std::vector<std::string> briefs;
  for (const auto& item : backlog::list_items_in_dir(quorvel() / "backlog")) briefs.push_back(item.raw_text);
  std::sort(briefs.begin(), briefs.end());
  EXPECT_EQ(briefs, (std::vector<std::string>{"Columns.", "Rows."}));
}

TEST_F(OnboardingCommands, AnAgentCliThatIsNotSignedInStartsNothing) {
  install_cli(1);
  auto started = call("start_project_setup", json::object());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "SIGNIN_UNCONFIRMED: sign-in not confirmed (unauthenticated)");
  EXPECT_EQ(app_->events_named(kProfileEvent),
            (std::vector<json>{{{"status", "failed"}, {"error", "signin_unconfirmed:unauthenticated"}}}));
  EXPECT_TRUE(app_->events_named(kDesignEvent).empty());
  EXPECT_FALSE(fs::exists(scripts_.scratch() / "profile.args"));
  EXPECT_EQ((*call("get_profile_extraction_status", json::object()))["error"], "signin_unconfirmed:unauthenticated");
  EXPECT_EQ(call("get_extraction_status", json::object())->dump(), R"({"status":"not_started"})");
}

TEST_F(OnboardingCommands, NoOpenProjectIsReported) {
  ASSERT_TRUE(state().clear_repo_path());
  for (const char* name : {"start_project_setup", "start_profile_extraction", "get_profile_extraction_status",
                           "start_design_extraction", "get_extraction_status"})
    EXPECT_EQ(call(name, json::object()).error(), "No repository path set. Open a repository first.") << name;
}

}  // namespace
}  // namespace quorvel::commands
