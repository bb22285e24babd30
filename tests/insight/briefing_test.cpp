// The morning briefing over a fixture history with a fixed "now": the 7-day floor, changed files
// with their overflow line and lock files, commits, and active tasks.

#include "insight/briefing.hpp"

#include <gtest/gtest.h>

#include "tasks/task_commands_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/signing_gitconfig.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::quote;
using testing::sh;
using testing::write_file;

util::SysTime g_now;
util::SysTime fixed_now() { return g_now; }

std::string iso(util::SysTime t) { return util::format_seconds(t); }

TEST(BriefingSince, OldTimestampsAreRaisedToTheFloorOthersPassUnchanged) {
  const util::SysTime now = *util::parse_rfc3339("2026-03-10T12:00:00.5Z");
  EXPECT_EQ(effective_since("2026-02-08T12:00:00Z", now), "2026-03-03T12:00:00.500+00:00");
  EXPECT_EQ(effective_since("2026-03-08T12:00:00Z", now), "2026-03-08T12:00:00Z");
  EXPECT_EQ(effective_since("2026-03-03T12:00:00.5Z", now), "2026-03-03T12:00:00.5Z") << "the floor itself passes";
  EXPECT_EQ(effective_since("2.weeks.ago", now), "2.weeks.ago");
}

class Briefing : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(repo());
    g_now = util::now();
  }
  fs::path repo() const { return dir_.path() / "repo"; }
  fs::path tasks() const { return repo() / ".quorvel/tasks"; }

  // Commits `files` (written with new content) dated `age` before now.
  void commit(const std::vector<std::string>& files, std::chrono::hours age, const std::string& subject) {
    static int n = 0;
    for (const auto& f : files) write_file(repo() / f, std::to_string(++n));
    const std::string when = iso(g_now - age);
    ASSERT_EQ(sh("cd " + quote(repo()) + " && git add -A && GIT_AUTHOR_DATE=" + when + " GIT_COMMITTER_DATE=" + when +
                 " git commit -q -m " + quote(subject)),
              0);
  }
  std::string head_short() {
    testing::TempDir out;
    sh("cd " + quote(repo()) + " && git rev-parse --short HEAD > " + quote(out / "h"));
    std::string h = testing::read_file(out / "h");
    return h.substr(0, h.find('\n'));
  }

  testing::ScopedHome home_;
  testing::TempDir dir_;
};

TEST_F(Briefing, FilesCommitsAndLockFilesSinceTheFloor) {
  commit({"old.txt"}, 24h * 30, "Too old");
  std::vector<std::string> files;
  for (int i = 0; i < 22; ++i) files.push_back("src/f" + std::to_string(i) + ".txt");
  files.push_back("web/package-lock.json");  // sorts last: beyond the first 20
  files.push_back("frontend/more/x.txt");
  files.push_back("Cargo.lock");
  commit(files, 48h, "Many files");
  commit({"src/f0.txt", ".quorvel/tasks/t/state.json"}, 24h, "Touch again");
  commit({".quorvel/only.json"}, 2h, "State only");
  const std::string last = head_short();

  auto b = get_morning_briefing(repo(), std::nullopt, iso(g_now - 24h * 60), fixed_now);
  std::vector<std::string> ids;
  for (const auto& f : b.findings) ids.push_back(f.id);
  // git lists newest first: src/f0.txt from the newest commit that changed files, then the rest.
  ASSERT_EQ(ids.size(), 20u + 1 + 2 + 3);
  EXPECT_EQ(ids[0], "modified-file-src-f0.txt");
  EXPECT_EQ(ids[20], "modified-file-overflow");
  EXPECT_EQ(b.findings[20].summary, "5 more files changed");
  EXPECT_EQ(b.findings[20].to_json().dump(),
            R"({"id":"modified-file-overflow","category":"modified-file","summary":"5 more files changed","detail":null,"target":null})");
  // Lock files anywhere in the list, beyond the first 20 too, in git's order.
  EXPECT_EQ(ids[21], "dependency-change-Cargo.lock");
  EXPECT_EQ(ids[22], "dependency-change-package-lock.json");
  EXPECT_EQ(b.findings[22].summary, "package-lock.json was updated \xE2\x80\x94 dependencies may have changed");
  EXPECT_EQ(b.findings[22].to_json()["target"].dump(), R"({"type":"file","id":null,"path":"web/package-lock.json"})");
  EXPECT_EQ(ids[23], "git-activity-" + last);
  EXPECT_EQ(b.findings[23].summary, last + " State only");
  EXPECT_EQ(b.findings[25].summary.substr(b.findings[25].summary.find(' ')), " Many files");
  for (const auto& f : b.findings) EXPECT_EQ(f.id.find(".quorvel"), std::string::npos) << f.id;
  EXPECT_TRUE(b.generated_at.ends_with("+00:00"));
  EXPECT_EQ(util::parse_rfc3339(b.generated_at), g_now);
}

TEST_F(Briefing, ChangedFilesAreNamedAsTheyAre) {
  // Names git quotes or whose spaces a trimmed line loses: each is the file it names.
  commit({"caf\xC3\xA9.txt", " lead.txt", "quo\"te.txt"}, 2h, "Odd names");
  auto b = get_morning_briefing(repo(), std::nullopt, iso(g_now - 24h), fixed_now);
  std::vector<std::string> summaries;
  for (const auto& f : b.findings)
    if (f.category == "modified-file") summaries.push_back(f.summary + " | " + f.to_json()["target"]["path"].get<std::string>());
  EXPECT_EQ(summaries, (std::vector<std::string>{" lead.txt was modified |  lead.txt",
                                                 "caf\xC3\xA9.txt was modified | caf\xC3\xA9.txt",
                                                 "quo\"te.txt was modified | quo\"te.txt",
                                                 "README was modified | README"}));
}

TEST_F(Briefing, ActiveTasksInImplementationOrReviewAndNothingElseOutsideGit) {
  testing::write_fixture_task(tasks(), {.id = "in-review", .stage = "review"});
  testing::write_fixture_task(tasks(), {.id = "in-design", .stage = "design"});
  testing::write_fixture_task(tasks(), {.id = "paused", .status = "paused", .stage = "review"});
  write_file(tasks() / "broken" / "state.json", "{");
  // A copy of a task's folder under another name (a hand copy, a bad merge) is not a second task.
  fs::copy(tasks() / "in-review", tasks() / "in-review-copy", fs::copy_options::recursive);
  testing::TempDir plain;
  auto b = get_morning_briefing(plain.path(), tasks(), "yesterday", fixed_now);
  ASSERT_EQ(b.findings.size(), 1u);
  EXPECT_EQ(b.findings[0].to_json().dump(),
            R"({"id":"active-task-in-review","category":"active-task","summary":"Task \"in-review\" is in review stage","detail":null,"target":{"type":"task","id":"in-review","path":null}})");
}

// A builder's log settings do not reach the briefing: with commits signed and the signatures shown
// in the log (log.showSignature), or with colour always on (color.ui=always), the files and commits
// are still the files and commits, not signature lines or escape sequences.
class BriefingUnderBuildersSettings : public Briefing, public ::testing::WithParamInterface<std::string> {};

TEST_P(BriefingUnderBuildersSettings, FilesAndCommitsAreReadAsTheyAre) {
  write_file(home_.path() / ".gitconfig",
             GetParam() == "signing" ? testing::signing_gitconfig(dir_.path()) : "[color]\n\tui = always\n");
  ASSERT_EQ(sh("cd " + quote(repo()) + " && git config --unset commit.gpgsign"), 0);  // the fixture's own setting
  const std::string first = head_short();
  commit({"work.txt"}, 0h, "New work");
  const std::string last = head_short();

  auto b = get_morning_briefing(repo(), std::nullopt, iso(g_now - 24h), fixed_now);
  std::vector<std::string> summaries;
  for (const auto& f : b.findings) summaries.push_back(f.summary);
  EXPECT_EQ(summaries, (std::vector<std::string>{"work.txt was modified", "README was modified", last + " New work",
                                                 first + " init"}));
}

INSTANTIATE_TEST_SUITE_P(GlobalGitSetup, BriefingUnderBuildersSettings, ::testing::Values("signing", "colour"));

}  // namespace
}  // namespace quorvel::insight
