/*
 * Exercises the on-disk record that lets a later run pick up a task operation that stopped half
 * way. A record is created by begin(), changed through step() and record(), written by save() and
 * deleted by finish(); an object destroyed without finish() leaves its file behind, and adopt()
 * hands that file to the next run. The tests share a fixture repository whose records lie under
 * .git/quorvel-journal, named after task id and operation, and check the files as well as the
 * returned values. Simulated interruptions rely on scope: the first object must be gone before
 * adoption can succeed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "worktree/git_repo_fixture.hpp"
#include "worktree/journal.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

class Journal : public quorvel::testing::GitRepoTest {
 protected:
  // The heads are made-up hashes that begin() accepts as they are, so a journal stores them
  // without looking them up in the repository. started_at stays unset for begin() to fill in.
  JournalRecord sample(JournalOperation operation = JournalOperation::CompleteTask) {
    JournalRecord r;
    r.operation = operation;
    r.id = "task-1";
    r.step = "merging";
    r.base_branch = "main";
    r.old_head = "1111111111111111111111111111111111111111";
    r.new_head = "2222222222222222222222222222222222222222";
    r.notes = {{"stash", "3333333333333333333333333333333333333333"}};
    return r;
  }

  // An empty result means either that no record exists or that a live run still holds it; neither
  // counts as an error. A real error fails the test here and then also comes back empty, which is
  // why the unreadable-journal test calls OperationJournal::adopt directly.
  std::optional<OperationJournal> adopt(const fs::path& checkout, JournalOperation operation) {
    auto adopted = OperationJournal::adopt(checkout, "task-1", operation);
    EXPECT_TRUE(adopted) << adopted.error();
    return adopted ? std::move(*adopted) : std::nullopt;
  }

  fs::path journals() { return repo / ".git/quorvel-journal"; }
};

TEST_F(Journal, AnInterruptedRunLeavesItsRecordForTheNextRun) {
  fs::path path;
  {
    auto journal = OperationJournal::begin(repo, sample());
    ASSERT_TRUE(journal) << journal.error();
    // Kept outside the block because the file's removal is checked after this journal object is
    // gone.
    path = journal->path();
    EXPECT_EQ(path, journals() / "task-1.complete_task.json");
    ASSERT_TRUE(journal->step("checkout"));
    // Editing the record changes it in memory; the save() that follows puts the note into the file
    // the adopting run reads.
    journal->record().notes["folded"] = "4444444444444444444444444444444444444444";
    ASSERT_TRUE(journal->save());
    // Destroyed without finish(): the run was interrupted.
  }
  auto adopted = adopt(repo, JournalOperation::CompleteTask);
  ASSERT_TRUE(adopted);
  const JournalRecord& r = adopted->record();
  EXPECT_EQ(r.operation, JournalOperation::CompleteTask);
  EXPECT_EQ(r.id, "task-1");
  EXPECT_EQ(r.step, "checkout");
  // sample() sets no start time, so a value here was supplied by begin().
  EXPECT_FALSE(r.started_at.empty());
  EXPECT_EQ(r.base_branch, "main");
  EXPECT_EQ(r.old_head, sample().old_head);
  EXPECT_EQ(r.new_head, sample().new_head);
  // One note from sample(), stash, and one added before the interruption, folded, make 2.
  EXPECT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes.at("folded"), "4444444444444444444444444444444444444444");

  ASSERT_TRUE(adopted->finish());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(adopt(repo, JournalOperation::CompleteTask));
}

// Ownership is held per task and operation for as long as the journal object lives. A competing
// adopt() quietly gets nothing, while a competing begin() gets an error naming the operation and
// the task.
TEST_F(Journal, ALiveRunIsNeverTakenOver) {
  auto live = OperationJournal::begin(repo, sample(JournalOperation::SyncFromBase));
  ASSERT_TRUE(live) << live.error();
  EXPECT_FALSE(adopt(repo, JournalOperation::SyncFromBase));

  auto second = OperationJournal::begin(repo, sample(JournalOperation::SyncFromBase), std::chrono::milliseconds(100));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Another sync_from_base of task-1 is still running");
  // Another operation on the same task has a journal of its own.
  auto other = OperationJournal::begin(repo, sample(JournalOperation::CreateWorktree), std::chrono::milliseconds(100));
  EXPECT_TRUE(other) << other.error();

  ASSERT_TRUE(live->finish());
  EXPECT_FALSE(adopt(repo, JournalOperation::SyncFromBase));
  // finish() frees the name, so the same id and operation can begin again.
  EXPECT_TRUE(OperationJournal::begin(repo, sample(JournalOperation::SyncFromBase)));
}

TEST_F(Journal, WorktreesShareTheRepositorysJournals) {
  const fs::path wt = root.path() / "wt";
  git_ok(repo, {"worktree", "add", "-q", wt.string(), "-b", "feature/task-1"});
  {
    // The journal is begun from the linked worktree but lands in the main repository's .git.
    // Leaving the block without finish() keeps the record, so that it can be listed and then
    // adopted from the main checkout.
    auto journal = OperationJournal::begin(wt, sample(JournalOperation::SyncFromBase));
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->path(), journals() / "task-1.sync_from_base.json");
  }
  write_file(journals() / "notes.txt", "not a journal\n");
  // The id itself contains a dot, so the operation has to be taken from the last part before
  // .json: build.v2 plus create_worktree. The body {} is no complete record, yet the entry is
  // listed, because listing goes by file name.
  write_file(journals() / "build.v2.create_worktree.json", "{}");
  write_file(journals() / "task-2.unknown_operation.json", "{}");
  auto listed = list_journals(repo);
  ASSERT_TRUE(listed) << listed.error();
  // The comparison depends on order: build.v2 comes before task-1 although its file was written
  // later. notes.txt and the file with an unknown operation are skipped without failing the
  // listing.
  EXPECT_EQ(*listed, (std::vector<JournalName>{{"build.v2", JournalOperation::CreateWorktree},
                                               {"task-1", JournalOperation::SyncFromBase}}));
  EXPECT_TRUE(adopt(repo, JournalOperation::SyncFromBase));
}

TEST_F(Journal, AnUnreadableJournalIsReportedAndKept) {
  struct Case {
    const char* text;
    // Searched for anywhere in the error, so it need not reach the end of the message.
    const char* error_tail;
  };
  // The cases cover cut-off text, wrong types, missing or repeated fields, and a valid operation
  // that disagrees with the file name. Columns count from 1 and point at the offending token: in
  // {"operation": 1 the digit is character 15, and a missing startedAt is reported at the closing
  // brace, character 58.
  for (const Case& c : {Case{"{\"operation\": \"complete_task\"", "EOF while parsing an object"},
                        Case{"{\"operation\": \"merge\", \"id\": \"task-1\", \"step\": \"\", \"startedAt\": \"\"}",
                             "unknown variant `merge`"},
                        Case{"{\"operation\": \"sync_from_base\", \"id\": \"task-1\", \"step\": \"\", \"startedAt\": \"\"}",
                             "it names sync_from_base of task-1"},
                        Case{"{\"operation\": \"complete_task\", \"id\": \"task-1\", \"step\": \"\"}",
                             ": missing field `startedAt` at line 1 column 58"},
                        Case{"{\"operation\": \"complete_task\", \"id\": \"task-1\", \"id\": \"task-1\"}",
                             ": duplicate field `id` at line 1 column 48"},
                        Case{"{\"operation\": 1, \"id\": \"task-1\", \"step\": \"\", \"startedAt\": \"\"}",
                             ": expected value at line 1 column 15"},
                        Case{"{\"operation\": \"complete_task\", \"id\": \"task-1\", \"step\": \"\", \"startedAt\": \"\", "
                             "\"notes\": {\"stash\": 3}}",
                             ": invalid type: integer `3`, expected a string at line 1 column 96"},
                        Case{"[\"complete_task\"]", ": invalid type: sequence, expected struct JournalRecord at line 1 column 1"}}) {
    SCOPED_TRACE(c.text);
    const fs::path path = journals() / "task-1.complete_task.json";
    write_file(path, c.text);
    auto adopted = OperationJournal::adopt(repo, "task-1", JournalOperation::CompleteTask);
    ASSERT_FALSE(adopted);
    EXPECT_TRUE(adopted.error().starts_with("Unreadable operation journal " + path.string() + ": "))
        << adopted.error();
    EXPECT_NE(adopted.error().find(c.error_tail), std::string::npos) << adopted.error();
    // The file must survive byte for byte, since it is the sole trace of the interrupted run.
    EXPECT_EQ(read_file(path), c.text);
  }
}

// Pins the file format: two-space indent, fixed field order and a final newline. The first text
// has the optional fields and the second omits them; omitted ones must stay omitted instead of
// coming back as empty values, and startedAt must not be refreshed by adoption.
TEST_F(Journal, AnAdoptedRecordIsWrittenBackAsItWasStored) {
  for (const std::string text : {
           "{\n  \"operation\": \"complete_task\",\n  \"id\": \"task-1\",\n  \"step\": \"merging\",\n"
           "  \"startedAt\": \"2026-03-01T09:05:00Z\",\n  \"baseBranch\": \"main\",\n  \"oldHead\": \"1111\",\n"
           "  \"newHead\": \"2222\",\n  \"notes\": {\n    \"stash\": \"3333\",\n    \"tag\": \"v1\"\n  }\n}\n",
           "{\n  \"operation\": \"complete_task\",\n  \"id\": \"task-1\",\n  \"step\": \"\",\n"
           "  \"startedAt\": \"2026-03-01T09:05:00Z\"\n}\n",
       }) {
    SCOPED_TRACE(text);
    const fs::path path = journals() / "task-1.complete_task.json";
    write_file(path, text);
    auto adopted = adopt(repo, JournalOperation::CompleteTask);
    ASSERT_TRUE(adopted);
    ASSERT_TRUE(adopted->save());
    EXPECT_EQ(read_file(path), text);
    // Ends this journal before the next round writes its own text to the same path.
    ASSERT_TRUE(adopted->finish());
  }
}

// The opening block leaves a finished-looking but unfinished-run record, because adoption needs a
// real journal beside the torn files.
TEST_F(Journal, TornWritesOfAnAdoptedJournalAreCleared) {
  { ASSERT_TRUE(OperationJournal::begin(repo, sample())); }
  const fs::path torn = journals() / ".task-1.complete_task.json.01HZY8W5K3A7XQ2N4D6F8G0J1M.tmp";
  // Differs from the torn file just in its task id; adoption of task-1 must leave it alone, as
  // another run may be writing it.
  const fs::path other = journals() / ".task-2.complete_task.json.01HZY8W5K3A7XQ2N4D6F8G0J1M.tmp";
  write_file(torn, "{\"oper");
  write_file(other, "{\"oper");
  ASSERT_TRUE(adopt(repo, JournalOperation::CompleteTask));
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_TRUE(fs::exists(other));
}

// The id becomes part of a file name, so a parent reference or a path separator is refused by
// begin() before a journal exists.
TEST_F(Journal, IdsThatCouldLeaveTheDirectoryAreRefused) {
  for (const char* id : {"", "..", "a/b"}) {
    JournalRecord r = sample();
    r.id = id;
    auto journal = OperationJournal::begin(repo, r);
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error(), "Invalid worktree id: " + std::string(id));
  }
}

}  // namespace
}  // namespace quorvel::worktree
