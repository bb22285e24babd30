// The whole kick-off prompt of each stage for one small follow-up task, compared byte for byte
// with the expected text in golden/<stage>.txt. Set QUORVEL_UPDATE_GOLDEN=1 to rewrite the files
// after a deliberate change, then read the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "agents/stage_prompt.hpp"
#include "config/agent_prompts.hpp"
#include "support/fixtures.hpp"
#include "sync/online_flag.hpp"

namespace quorvel::agents {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kSource = fs::path(QUORVEL_SOURCE_DIR) / "tests/agents";
constexpr const char* kTaskId = "task-tides-export-01hx";
constexpr const char* kParentId = "task-tides-base-01hw";

// A repository holding the fixture task, its parent, a project profile, a design system and two
// attachments (one image, one text file).
class PromptGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    sync::SYNC_ORCHESTRATOR_ONLINE = false;
    const fs::path fixture = kSource / "fixtures/prompt_task";
    const fs::path quorvel = repo_.path() / ".quorvel";
    const fs::path task = quorvel / "tasks" / kTaskId;
    const fs::path parent = quorvel / "tasks" / kParentId;
    write_file(quorvel / "project.md", read_file(fixture / "project.md"));
    write_file(quorvel / "design-system/design-system.md", read_file(fixture / "design-system/design-system.md"));
    write_file(quorvel / "design-system/design-tokens.json", read_file(fixture / "design-system/design-tokens.json"));
    write_file(task / "task.md", read_file(fixture / "task.md"));
    write_file(task / "state.json", read_file(fixture / "state.json"));
    write_file(task / "attachments/tide-chart.png", "png");
    write_file(task / "attachments/notes.txt", "notes");
    write_file(parent / "task.md", read_file(fixture / "parent/task.md"));
    write_file(parent / "state.json", read_file(fixture / "parent/state.json"));
  }

  // The prompt with the temporary repository's path replaced by "<REPO>".
  std::string portable(std::string text) const {
    const std::string root = fs::canonical(repo_.path()).string();
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at))
      text.replace(at, root.size(), "<REPO>");
    return text;
  }

  TempDir repo_;
};

struct GoldenCase {
  const char* stage;
  const char* mode;
  const char* agent;
};

TEST_F(PromptGolden, EveryStageMatchesItsExpectedPrompt) {
  const bool update = std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr;
  const GoldenCase cases[] = {
      {"scope", "start", "product-manager"},     {"design", "autonomous", "designer"},
      {"architecture", "approve_initial", "architect"}, {"implementation", "start", "implementer"},
      {"review", "start", "reviewer"},           {"release", "start", "release-manager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    auto prompts = assemble_stage_context(repo_.path(), kTaskId, c.stage, c.mode);
    ASSERT_TRUE(prompts.has_value()) << prompts.error();
    EXPECT_EQ(prompts->system_prompt, "## Agent Instructions\n" + std::string(*config::get_embedded_agent_prompt(c.agent)));
    const fs::path golden = kSource / "golden" / (std::string(c.stage) + ".txt");
    const std::string actual = portable(prompts->kickoff_prompt);
    if (update) write_file(golden, actual);
    EXPECT_EQ(actual, read_file(golden));
  }
}

}  // namespace
}  // namespace quorvel::agents
