// Starter tasks from the extractor's file and worktree assets into the configuration.

#include "onboarding/starter_tasks.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/fixtures.hpp"

namespace quorvel::onboarding {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The tests here follow extractor output from raw JSON text to backlog items, and ignored files in
// a repository to the configuration's asset list. Parsing and area filtering are checked as plain
// calls. The Materialize fixture then runs the whole step against a temporary directory, with a
// recording callback in place of the real backlog writer, so a test can inspect what would have
// been created and which warnings were raised. The last fixture builds a real git repository and
// checks when detected assets may be written to config.yaml and when existing settings win.
std::vector<std::string> titles(const std::vector<StarterTaskSpec>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.title);
  return out;
}

TEST(StarterTasksFile, AcceptedFormsAndWhatCountsAsEmpty) {
  const std::string tasks = R"([{"title":"A","brief":"b","type":null,"extra":1},{"title":"B","area":"src"}])";
  for (const std::string& text : {R"({"tasks":)" + tasks + "}", R"({"starterTasks":)" + tasks + R"(,"note":"x"})",
                                  R"({"starter_tasks":)" + tasks + "}", tasks})
    EXPECT_EQ(titles(parse_starter_tasks(text)), (std::vector<std::string>{"A", "B"})) << text;
  // Each of these yields no tasks at all: an unknown wrapper key, two accepted wrapper keys
  // together, a repeated key inside a task, a title that is not a string, or a container of the
  // wrong shape.
  for (const std::string& text :
       {std::string("not json"), std::string(R"({"items":)") + tasks + "}",
        R"({"tasks":)" + tasks + R"(,"starterTasks":[]})", std::string(R"({"tasks":[{"title":"A","title":"B"}]})"),
        std::string(R"({"tasks":[{"title":3}]})"), std::string(R"({"tasks":[{"title":null}]})"),
        std::string(R"({"tasks":["A"]})"), std::string(R"({"tasks":{}})")})
    EXPECT_TRUE(parse_starter_tasks(text).empty()) << text;
  // A null type and a missing one both read as absent, while a missing brief becomes an empty
  // string.
  auto parsed = parse_starter_tasks(tasks);
  EXPECT_EQ(parsed[0].type, std::nullopt);
  EXPECT_EQ(parsed[1].brief, "");
  EXPECT_EQ(parsed[1].area, "src");
}

TEST(StarterTasksFile, AreasInsideTheStateDirectoryAreDropped) {
  // The area is normalised before the comparison: surrounding blanks, a leading "./" or slash, and
  // backslash separators do not hide the state directory.
  for (const char* area : {".quorvel", ".quorvel/tasks", "./.quorvel/x", " .quorvel ", "\\.quorvel\\x", "/.quorvel"})
    EXPECT_FALSE(area_outside_state_dir(std::string(area))) << area;
  // Only a whole first component with the exact case counts, so a nested .quorvel or a name that
  // merely starts with it is kept.
  for (const char* area : {"src/.quorvel", ".", "", ".quorvel-old", ".Quorvel"})
    EXPECT_TRUE(area_outside_state_dir(std::string(area))) << area;
  EXPECT_TRUE(area_outside_state_dir(std::nullopt));
}

class Materialize : public ::testing::Test {
 protected:
  struct Made {
    std::string title, brief, type;
    std::optional<std::string> area;
  };
  // The returned callback captures the fixture, so it must not outlive the test. A title of
  // "Fails" returns an error and leaves no record in made.
  CreateStarterItem writer() {
    return [this](const fs::path& dir, const std::string& title, const std::string& brief, const std::string& type,
                  const std::optional<std::string>& area) -> Status {
      EXPECT_EQ(dir, backlog());
      if (title == "Fails") return fail("disk full");
      made.push_back({title, brief, type, area});
      return ok();
    };
  }
  // The file is written anew on each call because the step under test deletes it. Both made and
  // warnings accumulate over several runs in one test.
  std::uint32_t run(bool create, const std::string& text) {
    write_file(profile() / "starter-tasks.json", text);
    return materialize_starter_tasks_in_dirs(profile(), backlog(), create, writer(),
                                             [this](const std::string& l) { warnings.push_back(l); });
  }
  fs::path profile() const { return q_.path() / "project-profile"; }
  fs::path backlog() const { return q_.path() / "backlog"; }

  testing::TempDir q_;
  std::vector<Made> made;
  std::vector<std::string> warnings;
};

TEST_F(Materialize, AtMostThreeTakenInOrderSkippingStateDirectoryTasks) {
  const std::string text = R"({"tasks":[
    {"title":"Inside","brief":"x","area":".quorvel/backlog"},
    {"title":"One","brief":"b1\nwhy","type":"BUG","area":"src/app"},
    {"title":"   ","brief":"blank title still takes a place"},
    {"title":"Fails","brief":"x"},
    {"title":"Four","brief":"x"},
    {"title":"Five","brief":"x"}]})";
  // "Inside" is dropped before counting, so the three places go to "One", the blank title and
  // "Fails". The blank one is skipped without a warning and "Fails" gives one, which leaves a
  // count of 1; "Four" and "Five" are not reached.
  EXPECT_EQ(run(true, text), 1u);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].title, "One");
  EXPECT_EQ(made[0].brief, "b1\nwhy");
  EXPECT_EQ(made[0].type, "BUG") << "the backlog decides what a type means";
  EXPECT_EQ(made[0].area, "src/app");
  EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: failed to create starter backlog item: disk full"}));
  EXPECT_FALSE(fs::exists(profile() / "starter-tasks.json"));
}

TEST_F(Materialize, TheFileIsConsumedWhateverItHeld) {
  EXPECT_EQ(run(false, R"({"tasks":[{"title":"A"}]})"), 0u);
  EXPECT_FALSE(fs::exists(profile() / "starter-tasks.json"));
  EXPECT_EQ(run(true, "not json"), 0u);
  EXPECT_FALSE(fs::exists(profile() / "starter-tasks.json"));
  EXPECT_EQ(run(true, R"({"tasks":[]})"), 0u);
  EXPECT_EQ(run(true, R"([{"title":"A"},{"title":"B","type":"improvement"}])"), 2u);
  // The earlier runs created nothing, so index 0 is "A" from the last run, whose missing type was
  // filled in.
  EXPECT_EQ(made[0].type, "task");
  EXPECT_TRUE(made.size() == 2u);
  EXPECT_EQ(materialize_starter_tasks_in_dirs(profile(), backlog(), true, writer(), {}), 0u) << "no file";
}

class WorktreeAssetsIntoConfig : public ::testing::Test {
 protected:
  // The asset must be both ignored by git and present on disk; the last test removes .env but
  // keeps the ignore rule, and nothing is detected.
  void SetUp() override {
    testing::init_git_repo(repo());
    write_file(repo() / ".gitignore", ".env\n");
    write_file(repo() / ".env", "K=V\n");
  }
  fs::path repo() const { return dir_.path() / "repo"; }
  fs::path q() const { return repo() / ".quorvel"; }
  bool run() { return materialize_worktree_assets_into_config(q(), repo(), [](const std::string&) {}); }

  testing::ScopedHome home_;
  testing::TempDir dir_;
};

TEST_F(WorktreeAssetsIntoConfig, FillsAConfigurationThatNamesNone) {
  fs::create_directories(q());
  EXPECT_TRUE(run()) << "no config.yaml: a default one with the list";
  EXPECT_EQ(config::effective_worktree_assets(q()), (std::vector<std::string>{".env"}));
  EXPECT_FALSE(run()) << "set now: left alone";

  auto cfg = *config::read_raw_config_from_path(q());
  cfg.defaults->worktree_assets.reset();
  ASSERT_TRUE(config::write_raw_config_to_path(q(), cfg));
  EXPECT_TRUE(run());
  // cfg is still the copy read before the last run, so writing it replaces the list that run
  // stored. An unset list gets filled, whereas a set but empty one does not.
  cfg.defaults->worktree_assets = std::vector<std::string>{};
  ASSERT_TRUE(config::write_raw_config_to_path(q(), cfg));
  EXPECT_FALSE(run()) << "an empty list is the builder's choice";
}

TEST_F(WorktreeAssetsIntoConfig, LeavesAnUnreadableConfigurationAndAnEmptyDetectionAlone) {
  fs::create_directories(q());
  write_file(q() / "config.yaml", "quorvel: [not, a, config\n");
  EXPECT_FALSE(run());
  EXPECT_EQ(testing::read_file(q() / "config.yaml"), "quorvel: [not, a, config\n");
  // With the broken file gone, the absence of assets is the only reason left to write nothing.
  fs::remove(q() / "config.yaml");
  fs::remove(repo() / ".env");
  EXPECT_FALSE(run());
  EXPECT_FALSE(fs::exists(q() / "config.yaml"));
}

}  // namespace
}  // namespace quorvel::onboarding
