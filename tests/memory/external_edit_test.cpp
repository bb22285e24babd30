// Edits made to the rendered files outside the program: detection and both resolutions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/external_edit.hpp"
#include "memory/meta.hpp"
#include "memory_fixture.hpp"
#include "support/builder_locale.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

class ExternalEdit : public MemoryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store::insert({}, repo(), "decision", 0.8f, "Use flock", "Locks survive crashes", "task-a"));
    ASSERT_TRUE(store::insert({}, repo(), "pattern", 0.6f, "Tables", "One per record", "task-a"));
    auto archived = store::insert({}, repo(), "decision", 0.2f, "Old", "Gone", "task-a");
    ASSERT_TRUE(archived && store::archive({}, repo(), archived->entry.id));
  }
  std::vector<std::string> detected() {
    auto found = external_edit::detect_pending(repo());
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> files;
    for (const auto& e : found.value_or(std::vector<meta::PendingExternalEdit>{})) files.push_back(e.file);
    return files;
  }
};

TEST_F(ExternalEdit, FilesWrittenByTheProgramAreClean) { EXPECT_TRUE(detected().empty()); }

TEST_F(ExternalEdit, WithoutRecordedHashesTheFirstDetectionTakesBaselines) {
  auto m = meta::read_project_json(repo());
  m.last_emit_hashes.reset();
  ASSERT_TRUE(meta::write_project_json(repo(), m));
  EXPECT_TRUE(detected().empty());
  EXPECT_EQ(meta::read_project_json(repo()).last_emit_hashes->size(), 5u);
  // A look that finds nothing new leaves the shared file alone: not even rewritten with its own
  // bytes (a rewrite replaces the file, so its inode would change).
  const std::string before = read("project.json");
  const auto inode = [&] {
    struct stat st {};
    return ::stat(mem("project.json").c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const auto first = inode();
  EXPECT_TRUE(detected().empty());
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(read("project.json"), before);
}

TEST_F(ExternalEdit, AnEditIsReportedUntilResolvedAndKeptOncePerFile) {
  write("decisions.md", read("decisions.md") + "- **By hand** -- typed in an editor\n");
  std::string text = read("workflows.md");
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
  write("workflows.md", text);  // line endings converted count as an edit
  std::filesystem::remove(mem("mistakes.md"));  // a deleted file does not

  EXPECT_EQ(detected(), (std::vector<std::string>{"decisions.md", "workflows.md"}));
  auto again = external_edit::detect_pending(repo());
  ASSERT_TRUE(again);
  const auto& first = (*again)[0];
  EXPECT_EQ(first.current_hash, external_edit::compute_hash(read("decisions.md")));
  EXPECT_EQ(first.last_known_hash, meta::read_project_json(repo()).last_emit_hashes->at("decisions.md"));
  EXPECT_EQ(meta::read_project_json(repo()).pending_external_edits->size(), 2u);

  ASSERT_TRUE(external_edit::resolve_pending(repo(), "workflows.md", external_edit::ExternalEditAction::Overwrite));
  EXPECT_EQ(read("workflows.md"), emitter::render_file(entries(), "workflows.md"));
  // Resolving one file leaves the other's record.
  auto pending = meta::read_project_json(repo()).pending_external_edits;
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].file, "decisions.md");
  EXPECT_EQ(detected(), (std::vector<std::string>{"decisions.md"}));
}

// A change stopped after it rendered a file and before it recorded that file's hash: the file is
// the program's own rendering of the store, not an outside edit to be reloaded (which would drop
// the file's archived entries), so it only becomes the new baseline.
TEST_F(ExternalEdit, AFileRenderedWhoseHashWasNotYetRecordedIsNoEdit) {
  const std::string hashes_before = read("project.json");
  ASSERT_TRUE(store::insert({}, repo(), "decision", 0.7f, "New", "Rendered, hash lost", "task-b"));
  write("project.json", hashes_before);  // as if stopped before the hashes were recorded
  ASSERT_NE(meta::read_project_json(repo()).last_emit_hashes->at("decisions.md"),
            external_edit::compute_hash(read("decisions.md")));

  EXPECT_TRUE(detected().empty());
  const auto m = meta::read_project_json(repo());
  EXPECT_EQ(m.last_emit_hashes->at("decisions.md"), external_edit::compute_hash(read("decisions.md")));
  EXPECT_TRUE(!m.pending_external_edits || m.pending_external_edits->empty());

  // An edit made afterwards is still one.
  write("decisions.md", read("decisions.md") + "- **By hand** -- typed in an editor\n");
  EXPECT_EQ(detected(), (std::vector<std::string>{"decisions.md"}));
}

// A change stopped after it replaced entries.jsonl and before it rendered any file leaves files
// that still say what the store said before, and that match their recorded hashes (so no edit is
// found). The next opening renders them again: the agents' prompts, which read these files, see
// the store as it is, and an edit the builder makes afterwards and reloads starts from the store's
// own text, so the reload does not undo what the stopped change did.
TEST_F(ExternalEdit, AChangeStoppedBeforeItRenderedTheFilesIsRenderedAtTheNextOpening) {
  auto active_decisions = [&] {
    std::vector<std::string> out;
    for (const auto& e : entries())
      if (e.category == "decision" && !e.archived) out.push_back(e.summary);
    return out;
  };
  auto holds = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<bool(const std::vector<std::string>&)> kept;  // on the active decisions after the reload
  };
  const std::vector<Case> cases = {
      {"an insertion", [&] { ASSERT_TRUE(store::insert({}, repo(), "decision", 0.5f, "Keep logs", "For a week", "task-c")); },
       [&](const std::vector<std::string>& active) { return holds(active, "Keep logs"); }},
      {"an archiving",
       [&] {
         const auto all = entries();
         auto flock = std::find_if(all.begin(), all.end(), [](const auto& e) { return e.summary == "Use flock" && !e.archived; });
         ASSERT_NE(flock, all.end());
         ASSERT_TRUE(store::archive({}, repo(), flock->id));
       },
       [&](const std::vector<std::string>& active) { return !holds(active, "Use flock"); }},
  };

  // Nothing stale: nothing is written.
  const std::string meta_before = read("project.json");
  ASSERT_TRUE(store::finish_interrupted_render(repo()));
  EXPECT_EQ(read("project.json"), meta_before);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> before;
    for (const MemoryFileInfo& f : kMemoryFiles) before.emplace_back(f.file, read(std::string(f.file)));
    before.emplace_back("project.json", read("project.json"));
    c.change();
    for (const auto& [file, text] : before) write(file, text);  // as a run killed after entries.jsonl leaves them

    ASSERT_TRUE(store::finish_interrupted_render(repo()));  // the next opening
    for (const MemoryFileInfo& f : kMemoryFiles)
      EXPECT_EQ(read(std::string(f.file)), emitter::render_file(entries(), f.file)) << f.file;
    EXPECT_TRUE(detected().empty());

    write("decisions.md", read("decisions.md") + "- **By hand after " + c.name + "** -- typed in an editor\n");
    ASSERT_TRUE(external_edit::resolve_pending(repo(), "decisions.md", external_edit::ExternalEditAction::Reload));
    const auto active = active_decisions();
    EXPECT_TRUE(holds(active, std::string("By hand after ") + c.name));
    EXPECT_TRUE(c.kept(active)) << ::testing::PrintToString(active);
  }

  // A file edited outside the program is the builder's to settle, not rendered over.
  write("workflows.md", "edited by hand\n");
  ASSERT_TRUE(store::finish_interrupted_render(repo()));
  EXPECT_EQ(read("workflows.md"), "edited by hand\n");
  EXPECT_EQ(detected(), (std::vector<std::string>{"workflows.md"}));
}

TEST_F(ExternalEdit, ReloadReplacesTheFilesEntriesByWhatItNowSays) {
  const auto before = entries();
  write("decisions.md", "# Past Decisions\n\n## Decisions\n\n- **By hand** -- typed in an editor [source: me, importance: 0.9]\n");
  ASSERT_TRUE(external_edit::resolve_pending(repo(), "decisions.md", external_edit::ExternalEditAction::Reload));
  auto after = entries();
  // The pattern keeps its place and values; all decisions, the archived one too, are replaced.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after[1].summary, "By hand");
  EXPECT_EQ(after[1].source_task_id, "me");
  EXPECT_EQ(after[1].use_count, 0u);
  EXPECT_EQ(read("decisions.md"), emitter::render_file(after, "decisions.md"));
  EXPECT_TRUE(detected().empty());

  write("decisions.md", "nothing here\n");
  ASSERT_TRUE(external_edit::resolve_pending(repo(), "decisions.md", external_edit::ExternalEditAction::Reload));
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(read("decisions.md"), "# Past Decisions\n\n## Decisions\n\n\n");
}

// A builder whose desktop writes a decimal comma hand-edits one line and has the file taken back:
// every other entry of it keeps its importance, its source and its text.
TEST_F(MemoryTest, ReloadUnderABuildersLocaleKeepsTheOtherEntries) {
  auto locale = quorvel::testing::BuilderLocale::enter("de_DE.UTF-8");
  if (!locale) GTEST_SKIP() << locale.error();
  ASSERT_TRUE(store::insert({}, repo(), "decision", 0.7f, "Use flock", "Locks survive crashes", "task-a"));
  EXPECT_NE(read("decisions.md").find("Locks survive crashes. [source: task-a, importance: 0.7]"), std::string::npos)
      << read("decisions.md");
  write("decisions.md", read("decisions.md") + "- **By hand** -- typed in an editor [source: me, importance: 0.6]\n");
  ASSERT_TRUE(external_edit::resolve_pending(repo(), "decisions.md", external_edit::ExternalEditAction::Reload));
  const auto after = entries();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].summary, "Use flock");
  EXPECT_EQ(after[0].content, "Locks survive crashes");
  EXPECT_EQ(after[0].source_task_id, "task-a");
  EXPECT_EQ(after[0].importance, 0.7f);
  EXPECT_EQ(after[1].importance, 0.6f);
}

TEST_F(ExternalEdit, ResolutionErrors) {
  const std::string before = read("entries.jsonl");
  for (const std::string name : {"notes.md", "Decisions.md", "../decisions.md"}) {
    auto r = external_edit::resolve_pending(repo(), name, external_edit::ExternalEditAction::Overwrite);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown memory filename: " + name);
  }
  std::filesystem::remove(mem("workflows.md"));
  auto missing = external_edit::resolve_pending(repo(), "workflows.md", external_edit::ExternalEditAction::Reload);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read workflows.md for reload: ")) << missing.error();
  EXPECT_EQ(read("entries.jsonl"), before);
  EXPECT_EQ(external_edit::parse_action("reload"), external_edit::ExternalEditAction::Reload);
  EXPECT_EQ(external_edit::parse_action("Overwrite"), std::nullopt);
}

TEST(MemoryHash, Sha256) {
  EXPECT_EQ(external_edit::compute_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(external_edit::compute_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quorvel::memory
