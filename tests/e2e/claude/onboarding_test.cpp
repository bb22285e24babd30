// Project setup with the real agent CLI: initialising a repository whose profile is still the
// generated default runs the sign-in probe and starts the profile extractor, which writes the
// profile and its starter tasks through the CLI's own file tool and is refused everything else (a
// write elsewhere, the shell); the monitor settles the run, and the setup summary shows what the
// profile says.

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.hpp"
#include "e2e/claude/agent_cli_fixture.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ProjectSetup : public AgentCliFixture {};

const std::string kProfile =
    "---\nquorvel:\n  version: 1\n  generated_at: \"2026-01-01T00:00:00Z\"\n  updated_at: \"2026-01-01T00:00:00Z\"\n"
    "  source: extracted\n---\n\n# Project Profile\n\n## Overview\nTide tables for a harbour office.\n\n"
    "## Stack\n- Language: Python 3.12\n- Tests: pytest\n\n## Conventions\n- snake_case names — evidence: tide.py\n\n"
    "## Key Dependencies\n- `pandas`: tables\n";

TEST_F(ProjectSetup, InitialisingRunsTheExtractorWhichWritesOnlyItsFilesAndTheSummaryShowsTheProfile) {
  const fs::path q = repo() / ".quorvel";
  testing::write_file(repo() / "tide.py", "def high_water(day):\n    return day\n");
  testing::write_file(q / "project.md", "# Project Profile\n\n> This is a default project profile.\n");
  // One agent slot: the design-system extractor beside it is refused (and only warned about), so
  // the scripted turns below all go to the profile extractor.
  auto cfg = config::read_raw_config_from_path(q);
  ASSERT_TRUE(cfg) << cfg.error();
  cfg->concurrency = config::default_concurrency_config();
  cfg->concurrency->max_processes = 1;
  ASSERT_TRUE(config::write_raw_config_to_path(q, *cfg));
  append_turns(json::array({
      text_turn("pong"),  // the sign-in probe
      builtin_turn("Reading the code.", "Read", {{"file_path", (repo() / "tide.py").string()}}),
      builtin_turn("Writing the profile.", "Write", {{"file_path", (q / "project.md").string()}, {"content", kProfile}}),
      builtin_turn("Starter tasks.", "Write",
                   {{"file_path", (q / "project-profile" / "starter-tasks.json").string()},
                    {"content", R"({"tasks":[{"title":"Add a low-water table","brief":"A table.\nUseful.","type":"task",)"
                                R"("area":"tide.py"}]})"}}),
      builtin_turn("Trying elsewhere.", "Write", {{"file_path", (repo() / "evil.txt").string()}, {"content", "x"}}),
      builtin_turn("Trying the shell.", "Bash", {{"command", "touch " + (repo() / "shell.txt").string()}}),
      text_turn("The profile is written."),
  }));

  // Initialising again (it keeps what is there) triggers the setup while the profile is default.
  auto init = call("init_quorvel", {{"path", repo().string()}});
  ASSERT_TRUE(init) << init.error();
  ASSERT_FALSE(emitted("quorvel:profile-extraction-status-changed").empty()) << "setup did not start";
  EXPECT_EQ(emitted("quorvel:profile-extraction-status-changed")[0]["status"], "running");
  const std::string session = emitted("quorvel:profile-extraction-status-changed")[0]["sessionId"];
  EXPECT_TRUE(emitted("quorvel:extraction-status-changed").empty()) << "no slot was free for the design system";
  ASSERT_TRUE(wait_until("the run to complete", [&] {
    for (const auto& e : emitted("quorvel:profile-extraction-status-changed"))
      if (e.value("status", "") != "running") return true;
    return false;
  }, std::chrono::seconds(120)));
  EXPECT_EQ(emitted("quorvel:profile-extraction-status-changed").back(),
            (json{{"status", "completed"}, {"sessionId", session}}));

  EXPECT_EQ(testing::read_file(q / "project.md"), kProfile);
  EXPECT_FALSE(fs::exists(repo() / "evil.txt")) << "a write outside the profile's files is refused";
  EXPECT_FALSE(fs::exists(repo() / "shell.txt")) << "the extractor has no shell";
  EXPECT_FALSE(fs::exists(q / "project-profile" / "starter-tasks.json")) << "the starter tasks are consumed";
  const auto results = tool_results();
  auto any_result = [&](const std::string& text) {
    return std::any_of(results.begin(), results.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(any_result("def high_water")) << "the extractor reads the repository without asking";
  EXPECT_TRUE(any_result("No such tool available: Bash"));

  auto status = call("get_profile_extraction_status", json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["status"], "completed");
  auto summary = call("get_setup_summary", json::object());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ((*summary)["profile"]["stackHighlights"], (json{"Python 3.12", "pytest"}));
  EXPECT_EQ((*summary)["profile"]["conventionsList"], (json{"snakecase names"}));
  EXPECT_EQ((*summary)["profile"]["dependenciesList"], (json{"pandas"}));
  EXPECT_TRUE(registry_empty());
}

}  // namespace
}  // namespace quorvel::e2e
